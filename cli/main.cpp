// korvalune-solve: one search of a field and its pieces with the program's own core, without a
// window. It writes the same report and solutions files as a search in the window.

#include "headless_host.h"

#include "core/field/field_record.h"
#include "core/pieces/piece_file.h"
#include "core/search/search_session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef KV_VERSION
#define KV_VERSION "unknown"
#endif

namespace {

using namespace kv;

enum ExitCode {
    kExitDone = 0,
    kExitUsage = 1,
    kExitInput = 2,
    kExitOutput = 3,
};

const char* const kUsage = "Usage: korvalune-solve FIELD.kvf [PIECES.kvp] [options]\n";

const char* const kHelp
    = "Searches every exact cover of the field's free cells by the pieces and writes the\n"
      "report korvaluneWWHH.opl and the solutions file korvaluneWWHH.opb, as the program\n"
      "does. Without PIECES.kvp the piece file named in the field is read (a relative name\n"
      "is taken from the field file's directory).\n"
      "\n"
      "Options:\n"
      "  --output-dir DIR     write the files into DIR instead of the working directory\n"
      "  --count-only         count the solutions only; write no files\n"
      "  --max-solutions N    stop, as interrupted, after N solutions\n"
      "  --quiet              no progress line and no closing message\n"
      "  --json               print the summary as one JSON object\n"
      "  --help               show this text\n"
      "  --version            show the version\n"
      "\n"
      "Ctrl-C interrupts the search like Escape in the window.\n"
      "Exit status: 0 search done or interrupted, 1 usage, 2 unreadable or rejected input,\n"
      "3 the search's files could not be written.\n";

struct Arguments
{
    std::string field;
    std::string pieces;
    std::string outputDir;
    bool countOnly = false;
    bool quiet = false;
    bool json = false;
    std::int64_t maxSolutions = -1;
};

int UsageError(const std::string& problem)
{
    std::fprintf(
        stderr, "korvalune-solve: %s\n%sTry 'korvalune-solve --help'.\n", problem.c_str(), kUsage);
    return kExitUsage;
}

// Messages of the piece file reader: printed, and counted as a rejection.
class PrintingSink final : public MessageSink
{
public:
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon) override
    {
        std::string shown = text;
        while (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), shown.c_str());
        ++count;
    }
    int count = 0;
};

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The piece file a field names, taken from the field file's directory when it is relative.
std::string ResolvePieceFile(const std::string& fieldFile, const std::string& named)
{
    const std::filesystem::path path(named);
    if (path.is_absolute())
        return named;
    const std::filesystem::path directory = std::filesystem::path(fieldFile).parent_path();
    return directory.empty() ? named : (directory / path).string();
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return kExitDone;
        } else if (arg == "--version") {
            std::printf("korvalune-solve %s\n", KV_VERSION);
            return kExitDone;
        } else if (arg == "--count-only") {
            args.countOnly = true;
        } else if (arg == "--quiet") {
            args.quiet = true;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--output-dir") {
            const char* dir = value();
            if (dir == nullptr || *dir == '\0')
                return UsageError("--output-dir needs a directory");
            args.outputDir = dir;
        } else if (arg == "--max-solutions") {
            const char* number = value();
            char* end = nullptr;
            errno = 0;
            const long long n = number ? std::strtoll(number, &end, 10) : 0;
            if (number == nullptr || *number == '\0' || *end != '\0' || errno != 0 || n < 1)
                return UsageError("--max-solutions needs a whole number of at least 1");
            args.maxSolutions = n;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty())
        return UsageError("no field file given");
    if (positional.size() > 2)
        return UsageError("too many files given");
    args.field = positional[0];
    if (positional.size() == 2)
        args.pieces = positional[1];

    FieldRecord field;
    std::string error;
    if (!ReadFieldFile(args.field, field, error)) {
        std::fprintf(stderr, "korvalune-solve: %s\n", error.c_str());
        return kExitInput;
    }

    PieceTable table {};
    std::int32_t solutionCount = 0;
    PrintingSink pieceMessages;
    if (!args.pieces.empty()) {
        LoadPieceFile(
            args.pieces, field, table, solutionCount, pieceMessages, PieceFileOrigin::Chosen);
    } else {
        const std::string named = PieceFilePath(field);
        if (named.empty()) {
            std::fprintf(
                stderr, "korvalune-solve: %s names no piece file; give one\n", args.field.c_str());
            return kExitInput;
        }
        LoadPieceFile(ResolvePieceFile(args.field, named), field, table, solutionCount,
            pieceMessages, PieceFileOrigin::OpenedField);
    }
    if (pieceMessages.count > 0)
        return kExitInput;

    SearchSession session;
    std::int32_t mode = ModeEditing;
    session.mode = &mode;
    session.WaitAtSolution = 0;
    session.BeepOnSolution = 0;
    const bool progress = !args.quiet && isatty(STDERR_FILENO) != 0;
    cli::HeadlessHost host(session, args.quiet, progress);
    cli::InstallInterruptHandler();

    SearchOptions options;
    options.directory = args.outputDir;
    options.writeFiles = !args.countOnly;
    options.maxSolutions = args.maxSolutions;
    const SearchOutcome outcome = session.StartSearch(field, table, host, options);
    host.EndProgress();
    if (outcome == SearchOutcome::NotStarted)
        return kExitOutput;

    const SearchStats stats = session.Stats();
    const std::string word = outcome == SearchOutcome::Interrupted ? "Onderbroken" : "Klaar";
    const double wall = host.WallSeconds();
    if (args.json) {
        std::printf("{\"solutions\":%llu,\"nodes\":%llu,\"updates\":%llu,\"seconds\":%lld,"
                    "\"wallSeconds\":%.3f,\"result\":%s,\"placements\":%d,\"freeCells\":%d,"
                    "\"reportFile\":%s,\"solutionsFile\":%s}\n",
            static_cast<unsigned long long>(stats.solutions),
            static_cast<unsigned long long>(stats.nodes),
            static_cast<unsigned long long>(stats.updates),
            static_cast<long long>(session.ElapsedSeconds()), wall, JsonString(word).c_str(),
            stats.placements, stats.freeCells, JsonString(session.ReportFileName).c_str(),
            JsonString(session.SolutionsFileName).c_str());
    } else {
        std::printf("%s: %llu solutions, %llu nodes, %lld s (%.3f s wall, %.0f nodes/s), "
                    "%d placements, %d free cells\n",
            word.c_str(), static_cast<unsigned long long>(stats.solutions),
            static_cast<unsigned long long>(stats.nodes),
            static_cast<long long>(session.ElapsedSeconds()), wall,
            wall > 0 ? static_cast<double>(stats.nodes) / wall : 0.0, stats.placements,
            stats.freeCells);
    }
    return host.Failures() > 0 ? kExitOutput : kExitDone;
}
