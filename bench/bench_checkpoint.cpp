// What checkpoints cost: korvalune-solve runs the same search without a checkpoint, with one at
// the default interval (60 s), and with one after every item of its work (--checkpoint-every
// 0), each the best of --repeat runs, in a temporary directory. It prints the times, the ratio
// of the default run to the plain one, and from the run with a checkpoint after every item the
// cost of one checkpoint (its extra time over the default run, divided by its extra
// checkpoints) and what one checkpoint a minute costs of a run's time. Every run must write the
// same files (or give the same count) as the plain one.
//
//   bench_checkpoint [--instance NAME] [--threads N] [--repeat N] [--list]
//
// The instances: the example hexagon of side 4 searched with its files (78 MB of them, so the
// checkpoints sync real amounts of data) on one thread and on every core, a share of it, and a
// count by enumeration of the polyhexes of one to four cells in a 5 x 8 parallelogram on every
// core (seconds of search, no files). Run on request; it is never part of the test suite.

#include "core/field/field_record.h"
#include "core/field/file_io.h"
#include "core/pieces/piece_file.h"
#include "examples/example_puzzles.h"
#include "tests/support/bench_options.h"
#include "tests/support/puzzles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

struct Instance
{
    std::string name;
    // Writes the input into the directory; returns the field file's name.
    std::function<std::string(const std::string& dir)> write;
    std::vector<std::string> arguments; // beyond the field and --threads
    bool allCores = true;
    std::vector<std::string> outputs; // the files the run writes, compared with the plain run's
};

std::string WriteExample(const std::string& dir, const std::string& fieldFile)
{
    for (const examples::ExampleFile& file : examples::ExampleFiles()) {
        std::string error;
        const std::string_view bytes(
            reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
        if (!ReplaceFile(dir + "/" + file.name, bytes, error)) {
            std::fprintf(stderr, "bench_checkpoint: %s\n", error.c_str());
            std::exit(1);
        }
    }
    return fieldFile;
}

std::string WritePuzzle(const std::string& dir, const test::Puzzle& puzzle)
{
    const auto field = EncodeFieldRecord(puzzle.field);
    std::string pieces;
    for (int p = 0; p < puzzle.field.PieceCount; ++p)
        pieces += FormatPieceLine(puzzle.table[static_cast<std::size_t>(p)]) + "\n";
    std::string error;
    if (!ReplaceFile(dir + "/puzzle.kvf",
            std::string_view(reinterpret_cast<const char*>(field.data()), field.size()), error)
        || !ReplaceFile(dir + "/" + PieceFilePath(puzzle.field), pieces, error)) {
        std::fprintf(stderr, "bench_checkpoint: %s\n", error.c_str());
        std::exit(1);
    }
    return "puzzle.kvf";
}

std::vector<Instance> Instances()
{
    const auto hexagon = [](const std::string& dir) {
        return WriteExample(dir, "trihexes-tetrahexes-hexagon4.kvf");
    };
    const std::vector<std::string> files = { "korvalune0708.opl", "korvalune0708.opb" };
    return {
        { "hexagon4-files-1-thread", hexagon, {}, false, files },
        { "hexagon4-files", hexagon, {}, true, files },
        { "hexagon4-share-2-of-3", hexagon, { "--part", "2/3" }, true,
            { "korvalune0708.part-2-of-3.opl", "korvalune0708.part-2-of-3.kvpart" } },
        { "polyhexes-1-4-parallelogram-5x8-count",
            [](const std::string& dir) {
                return WritePuzzle(
                    dir, test::PolyhexPuzzle(test::Parallelogram(5, 8), { 1, 2, 3, 4 }));
            },
            { "--count-only", "--max-solutions", "1000000000000" }, true, {} },
    };
}

struct Run
{
    double seconds = 0;
    std::string summary; // the JSON summary
};

// Runs korvalune-solve with `arguments` in `dir`, its summary into a file; exits on a failure.
Run Solve(const std::string& dir, const std::vector<std::string>& arguments)
{
    std::vector<std::string> all = { KV_SOLVE_PATH };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string summaryPath = dir + "/summary.json";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 1, summaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto start = Clock::now();
    pid_t pid = 0;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_checkpoint: korvalune-solve failed\n");
        std::exit(1);
    }
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.summary = test::ReadFileBytes(summaryPath);
    return run;
}

// A number member of the JSON summary, -1 when it is not there.
double Member(const std::string& json, const std::string& name)
{
    const std::size_t at = json.find("\"" + name + "\":");
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + name.size() + 3);
}

std::string Files(const std::string& dir, const std::vector<std::string>& names)
{
    std::string bytes;
    for (const std::string& name : names) {
        std::string file = test::ReadFileBytes(dir + "/" + name);
        // The report's times are the only bytes that may differ.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".opl") == 0) {
            file.erase(0, file.find('\n'));
            file.erase(file.rfind("Duur:"));
        }
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".kvpart") == 0)
            file.erase(0, file.find("data\n"));
        bytes += file;
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> filters;
    int threads = test::AllCores();
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--instance" && i + 1 < argc) {
            filters.push_back(argv[++i]);
        } else if (arg == "--threads" && i + 1 < argc) {
            threads = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--list") {
            for (const Instance& instance : Instances())
                std::printf("%s\n", instance.name.c_str());
            return 0;
        } else {
            std::fprintf(stderr,
                "usage: bench_checkpoint [--instance NAME] [--threads N] [--repeat N] [--list]\n");
            return 2;
        }
    }

    std::printf("%-40s %7s %9s %9s %9s %7s %11s %9s %10s\n", "instance", "threads", "plain s",
        "ckpt s", "every0 s", "ratio", "checkpoints", "each ms", "per minute");
    for (const Instance& instance : Instances()) {
        if (!test::MatchesFilters(instance.name, filters))
            continue;
        test::TempDir dir;
        const std::string field = instance.write(dir.path());
        const int t = instance.allCores ? threads : 1;
        std::vector<std::string> base
            = { field, "--threads", std::to_string(t), "--json", "--quiet", "--output-dir", "out" };
        base.insert(base.end(), instance.arguments.begin(), instance.arguments.end());
        std::filesystem::create_directories(dir.File("out"));
        std::vector<std::string> checkpointed = base;
        checkpointed.insert(checkpointed.end(), { "--checkpoint", "run.kvc" });
        std::vector<std::string> everyItem = checkpointed;
        everyItem.insert(everyItem.end(), { "--checkpoint-every", "0" });

        Run plain;
        Run withCheckpoint;
        Run withEvery;
        std::string plainFiles;
        const auto best = [](Run& kept, const Run& run) {
            if (kept.summary.empty() || run.seconds < kept.seconds)
                kept = run;
        };
        for (int k = 0; k < repeat; ++k) {
            // The runs take turns, so that a slower phase of the machine hits each alike.
            const Run a = Solve(dir.path(), base);
            if (plainFiles.empty())
                plainFiles = Files(dir.File("out"), instance.outputs);
            best(plain, a);
            const Run b = Solve(dir.path(), checkpointed);
            const Run c = Solve(dir.path(), everyItem);
            if (Files(dir.File("out"), instance.outputs) != plainFiles
                || Member(b.summary, "solutions") != Member(a.summary, "solutions")
                || Member(c.summary, "solutions") != Member(a.summary, "solutions")) {
                std::fprintf(
                    stderr, "bench_checkpoint: %s: the runs differ\n", instance.name.c_str());
                return 1;
            }
            best(withCheckpoint, b);
            best(withEvery, c);
        }
        const double checkpoints = Member(withEvery.summary, "checkpoints");
        const double extra = checkpoints - Member(withCheckpoint.summary, "checkpoints");
        const double each = extra > 0 ? (withEvery.seconds - withCheckpoint.seconds) / extra : 0;
        std::printf("%-40s %7d %9.3f %9.3f %9.3f %7.3f %11.0f %9.3f %9.4f%%\n",
            instance.name.c_str(), t, plain.seconds, withCheckpoint.seconds, withEvery.seconds,
            withCheckpoint.seconds / plain.seconds, checkpoints, 1000 * each,
            100 * std::max(each, 0.0) / 60);
        std::fflush(stdout);
    }
    std::printf("ratio: with a checkpoint at the default interval / without; each: the cost of one "
                "checkpoint;\nper minute: one checkpoint a minute as a share of the run's time\n");
    return 0;
}
