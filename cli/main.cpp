// korvalune-solve: one search of a field and its pieces with the program's own core, without a
// window. It writes the same report and solutions files as a search in the window.

#include "arguments.h"
#include "merge.h"
#include "signals.h"
#include "solve_common.h"
#include "solve_run.h"

#include "cli/common/options.h"

#include "core/search/engine/search_thread.h"
#include "core/search/parallel/job_resources.h"
#include "core/search/parallel/share.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef KV_VERSION
#define KV_VERSION "unknown"
#endif

namespace {

using namespace kv;
using namespace kv::cli;

const char* const kUsage
    = "Usage: korvalune-solve [options] [--] FIELD.kvf [PIECES.kvp] | PUZZLE.kvt\n"
      "       korvalune-solve --merge [options] [--] PART-FILE|DIR...\n";

const char* const kHelp
    = "Searches every exact cover of the field's free cells by the pieces and writes the\n"
      "report korvaluneWWHH.opl and the solutions file korvaluneWWHH.opb, as the program\n"
      "does. Without PIECES.kvp the piece file named in the field is read (a relative name\n"
      "is taken from the field file's directory; the report names it as the field does).\n"
      "A text puzzle (korvalune-puzzle --help), known by its content, holds its pieces,\n"
      "copies and excluded rotations itself.\n"
      "\n"
      "Options:\n"
      "  --output-dir DIR     write the files into DIR instead of the working directory\n"
      "                       (DIR and its parents are made when they are missing)\n"
      "  --count-only         count the solutions only; write no files at all. Without\n"
      "                       --max-solutions the count is exact at any size, found by\n"
      "                       memoised search without enumerating the solutions\n"
      "  --max-solutions N    stop, as interrupted, after N solutions\n"
      "  --unique             one solution of every symmetry class: solutions that a turn\n"
      "                       or mirror image of the field maps onto each other count once\n"
      "                       (with --count-only the classes are counted; with --merge the\n"
      "                       part files must come from --unique shares)\n"
      "  --memory MB          the memoised count's cache holds at most MB megabytes\n"
      "                       (default: a quarter of the machine's memory, or of the\n"
      "                       job's: cgroup memory.max, Slurm's memory per node or CPU)\n"
      "  --threads N          search on N threads (default: one per CPU the job may use:\n"
      "                       the affinity mask, cgroup cpu.max, SLURM_CPUS_PER_TASK);\n"
      "                       1 searches on this thread alone. The files are the same\n"
      "                       either way\n"
      "  --part K/N           search only share K of N of the search, the same shares on\n"
      "                       every machine, and write korvaluneWWHH.part-K-of-N.kvpart\n"
      "                       and its report korvaluneWWHH.part-K-of-N.opl (counting:\n"
      "                       the part file alone, holding the count)\n"
      "  --merge              join the part files of all N shares into the report and\n"
      "                       solutions files that one search writes (into --output-dir);\n"
      "                       a directory stands for the part files (*.kvpart) in it\n"
      "  --checkpoint FILE    save the run's progress in FILE, so that the same command\n"
      "                       goes on where it was stopped or killed (no FILE there:\n"
      "                       it starts afresh); the files come out as from one run.\n"
      "                       FILE is removed when the run has ended\n"
      "  --checkpoint-every SECONDS\n"
      "                       save this often, however long a part of the search takes\n"
      "                       (default 60; 0: as often as it can, ten times a second)\n"
      "  --quiet              no progress line and no notes (the summary and the errors\n"
      "                       are still printed)\n"
      "  --json               print the summary as one JSON object (its members are listed\n"
      "                       in the README; \"format\" is their version), or on failure\n"
      "                       {\"format\":1,\"error\":...,\"exitStatus\":N}; a byte of a file\n"
      "                       name that is not part of UTF-8 text is written as \\u00XX,\n"
      "                       XX being the byte's value\n"
      "  -h, --help           show this text\n"
      "  --version            show the version\n"
      "  --                   end of the options: every argument after it is a file\n"
      "\n"
      "Ctrl-C interrupts the search at any stage like Escape in the window; the solutions\n"
      "written until then are kept, in the order of the search. A second Ctrl-C is ignored.\n"
      "With --checkpoint, Ctrl-C, SIGTERM and SIGHUP stop the run and save it (\"stopped and\n"
      "saved\"), and the same command goes on from there.\n"
      "Exit status: 0 search done (or stopped at --max-solutions), 1 usage, 2 unreadable or\n"
      "rejected input (a checkpoint too: damaged, of another version, or of another search\n"
      "or split), 3 the search's files, the checkpoint or the standard output could not be\n"
      "written, or memory ran out, 4 stopped by a signal and saved in the checkpoint,\n"
      "5 interrupted by Ctrl-C without a checkpoint: the files hold the first part of the\n"
      "search, not all of it.\n";

constexpr int kMaxThreads = 4096;
constexpr long long kMaxMemoryMegabytes = 1LL << 30;

// One thread per CPU the job may use (job_resources.h), or per core of the machine.
int DefaultThreads()
{
    const int cpus = CurrentJobResources().cpus;
    return cpus > 0 ? std::min(cpus, kMaxThreads)
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Reads the options and files into `args`. An exit code when the program ends here: --help,
// --version, or a usage error (printed).
std::optional<int> ParseArguments(int argc, char** argv, Arguments& args)
{
    const auto text = [](std::string& target) {
        return [&target](const std::string& value) {
            target = value;
            return !value.empty();
        };
    };
    OptionTable options(kHelp, std::string("korvalune-solve ") + KV_VERSION);
    options.Flag("--count-only", [&] { args.countOnly = true; })
        .Flag("--quiet", [&] { args.quiet = true; })
        .Flag("--json", [&] { args.json = true; })
        .Flag("--unique", [&] { args.unique = true; })
        .Flag("--merge", [&] { args.merge = true; })
        .Value("--output-dir", "needs a directory", text(args.outputDir))
        .Number("--max-solutions", 1, std::numeric_limits<long long>::max(),
            "needs a whole number of at least 1", [&](long long n) { args.maxSolutions = n; })
        .Number("--memory", 1, kMaxMemoryMegabytes,
            "needs a whole number of megabytes from 1 to " + std::to_string(kMaxMemoryMegabytes),
            [&](long long n) { args.memoryBytes = static_cast<std::size_t>(n) << 20; })
        .Number("--threads", 1, kMaxThreads,
            "needs a whole number from 1 to " + std::to_string(kMaxThreads),
            [&](long long n) { args.threads = static_cast<int>(n); })
        .Value("--checkpoint", "needs a file", text(args.checkpoint.path))
        .Number("--checkpoint-every", 0, kMaxCheckpointSeconds,
            "needs a whole number of seconds from 0 to " + std::to_string(kMaxCheckpointSeconds),
            [&](long long n) {
                args.checkpoint.seconds = static_cast<int>(n);
                args.checkpointEvery = true;
            })
        .Value("--part", "needs K/N with 1 <= K <= N <= " + std::to_string(kMaxShares),
            [&](const std::string& value) {
                const std::size_t slash = value.find('/');
                long long k = 0;
                long long n = 0;
                if (slash == std::string::npos
                    || !ParseWholeNumber(value.substr(0, slash), 1, kMaxShares, k)
                    || !ParseWholeNumber(value.substr(slash + 1), 1, kMaxShares, n) || k > n)
                    return false;
                args.share = static_cast<int>(k);
                args.shares = static_cast<int>(n);
                return true;
            });
    return options.Parse(argc, argv, 1, args.positional);
}

// What follows from the options, worked out once: the field and piece files, the thread count
// (one per CPU the job may use when none was given) and whether a progress line is shown.
void CompleteArguments(Arguments& args)
{
    args.field = args.positional[0];
    if (args.positional.size() == 2)
        args.pieces = args.positional[1];
    args.fitThreadsToMemory = args.threads == 0;
    if (args.threads == 0)
        args.threads = DefaultThreads();
    args.progress = !args.quiet && isatty(STDERR_FILENO) != 0;
}

// The command: its options read and checked, then the merge of part files or the run on a
// field and its pieces.
int SolveCommand(int argc, char** argv)
{
    Arguments args;
    if (const std::optional<int> code = ParseArguments(argc, argv, args))
        return *code;
    const std::vector<std::string>& positional = args.positional;
    if (args.checkpointEvery && args.checkpoint.path.empty())
        return UsageError("--checkpoint-every needs --checkpoint");
    // SIGTERM ends a run that keeps no checkpoint by the system's action, as always; one that
    // came already does so now.
    if (args.checkpoint.path.empty() || args.merge)
        RestoreTerminateAction();
    if (args.merge) {
        if (args.share != 0)
            return UsageError("--merge and --part do not go together");
        if (!args.checkpoint.path.empty())
            return UsageError("--merge keeps no checkpoint");
        if (positional.empty())
            return UsageError("--merge needs the part files");
        SetOutputDirectory(args.outputDir);
        if (!MakeOutputDirectory(args.outputDir))
            return kExitOutput;
        return MergeParts(args);
    }
    if (positional.empty())
        return UsageError("no field file given");
    if (positional.size() > 2)
        return UsageError("too many files given");
    CompleteArguments(args);
    return SolveInput(args);
}

} // namespace

// Before anything else, as the first code of the program that runs (before the static objects
// of the program are made): a signal in the first moments is seen by the run. A file size limit
// (ulimit -f) makes a write fail, which the run reports, instead of ending it.
__attribute__((constructor(101))) void InstallSignalHandlersFirst()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGTERM and SIGHUP ask to save and stop; Ctrl-C interrupts until a run that keeps a
    // checkpoint makes it save and stop too.
    kv::cli::InstallTerminateHandler();
    kv::cli::InstallInterruptHandler();
}

int main(int argc, char** argv)
{
    SetProgram("korvalune-solve", kUsage);
    // --json among the options (before any "--") asks for the error as JSON too, even when the
    // options themselves are wrong.
    bool json = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        json = json || std::strcmp(argv[i], "--json") == 0;
    // The whole run on a stack the search sized for itself, whatever `ulimit -s` says.
    int code = kExitOutput;
    try {
        kv::RunOnSearchStack([&] { code = SolveCommand(argc, argv); });
    } catch (const std::system_error&) {
        code = SolveCommand(argc, argv);
    }
    if (json && code != kExitDone && !SummaryPrinted())
        PrintJsonError(code);
    return FinishStandardOutput(code);
}
