/*
 * Keeps the running program's name, usage lines, last error and output directory in file-wide
 * variables and writes its messages from them. PrintMessage and UsageError both go through
 * PrintError, so LastError holds whichever came last. SetProgram has to run first, or messages
 * carry the default name and no usage.
 */
#include "program.h"

#include "core/search/files/terminal_text.h"

#include <cstdio>

namespace kv::cli {

namespace {

const char* gName = "korvalune";
const char* gUsage = "";
std::string gLastError;
std::string gOutputDirectory;

} // namespace

void SetProgram(const char* name, const char* usage)
{
    // The pointers are kept, not the text, so both strings must outlive every message.
    gName = name;
    gUsage = usage;
}

const char* ProgramName()
{
    return gName;
}

const char* ProgramUsage()
{
    return gUsage;
}

void PrintError(const std::string& text)
{
    gLastError = text;
    std::fprintf(stderr, "%s: %s\n", gName, text.c_str());
}

const std::string& LastError()
{
    return gLastError;
}

void SetOutputDirectory(const std::string& directory)
{
    gOutputDirectory = directory;
}

void PrintMessage(const std::string& caption, const std::string& text)
{
    const std::string line = TerminalMessage(caption, text, gOutputDirectory);
    if (!line.empty())
        PrintError(line);
}

int UsageError(const std::string& problem)
{
    PrintError(problem);
    std::fprintf(stderr, "%sTry '%s --help'.\n", gUsage, gName);
    return kExitUsage;
}

int FinishStandardOutput(int code)
{
    // Buffered output can fail as late as the flush, so that comes first; ferror then also catches
    // an earlier failed write.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return code;
    PrintError("cannot write the standard output");
    return code == kExitDone ? kExitOutput : code;
}

void PrintingSink::ShowMessage(const std::string& text, const std::string& caption, MessageIcon)
{
    PrintMessage(caption, text);
    ++count_;
}

bool LoadPuzzleInput(const std::string& path, const std::string& piecesPath, PuzzleInput& input)
{
    std::string error;
    PrintingSink pieceMessages;
    if (ReadPuzzleInput(path, piecesPath, input, pieceMessages, error))
        return true;
    if (!error.empty())
        PrintError(error);
    return false;
}

} // namespace kv::cli
