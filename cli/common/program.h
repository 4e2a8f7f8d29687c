#pragma once

// What every command-line program here does alike: its exit codes, its messages on stderr as
// "program: text", the usage error, the piece reader's messages, and the check that standard
// output got everything.

#include "core/field/app_state.h"
#include "core/puzzle/puzzle_input.h"

#include <string>

namespace kv::cli {

enum ExitCode {
    kExitDone = 0,
    kExitUsage = 1,
    kExitInput = 2,
    kExitOutput = 3,
    kExitSaved = 4, // a signal stopped a run that keeps a checkpoint, and it was saved
    // Ctrl-C interrupted a run that keeps no checkpoint: the files hold the first part of the
    // search, not all of it
    kExitInterrupted = 5,
};

// The program's name, put before its messages, and its usage lines, printed with a usage
// error. Set once, first thing in main.
void SetProgram(const char* name, const char* usage);
const char* ProgramName();
const char* ProgramUsage();

// An error on stderr as "program: text". The last one is kept (LastError) for a program that
// reports it once more, as korvalune-solve's JSON error object does.
void PrintError(const std::string& text);
const std::string& LastError();

// Where the program writes its files, named in messages about them (empty: the working
// directory).
void SetOutputDirectory(const std::string& directory);

// A message of the program (a box in the window) on stderr in English (TerminalMessage),
// naming the file and the reason; the closing box of a search is not printed.
void PrintMessage(const std::string& caption, const std::string& text);

// Prints "program: problem", the usage lines and "Try 'program --help'." on stderr; returns
// kExitUsage.
int UsageError(const std::string& problem);

// Everything on standard output must have reached it: a run whose output was lost (a full
// disk, a closed output) does not end as a success. Returns `code`, or kExitOutput for a
// success whose output was lost (said on stderr).
int FinishStandardOutput(int code);

// The piece file reader's messages: printed (PrintMessage), and counted as rejections.
class PrintingSink final : public MessageSink
{
public:
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon) override;
    int Count() const { return count_; }

private:
    int count_ = 0;
};

// Reads a text puzzle or a field file with its pieces (ReadPuzzleInput): false, with the error
// or the piece reader's messages printed, when it cannot be used. What is odd about it is left
// in `input.warnings`.
bool LoadPuzzleInput(const std::string& path, const std::string& piecesPath, PuzzleInput& input);

} // namespace kv::cli
