// The parallel search's scaling table: one counting run of an instance with the single-thread
// engine, then counting runs of the parallel search at 1, 2, 4 and all cores, each timed from
// the plan to the last worker's end, with the speedup over the single-thread engine and the
// efficiency (speedup / threads). Every run must find the engine's solutions and nodes; with
// --repeat the runs take turns and each configuration keeps its best.
//
// With --files every configuration also runs delivering every solution in search order to a
// consumer that keeps nothing, and writing the report and the solutions file (into a temporary
// directory, $TMPDIR or /tmp, through the writer the program uses); the table gives these runs'
// times against the counting run's at the same threads: what the ordered delivery costs, and
// what the files cost on top of it, with each run's CPU time (the whole process) and how long
// the files still took once the search was over. Each files run writes new files. Then the
// writer alone: the solutions, found beforehand, handed to it as fast as it takes them, into new
// files and over those of the run before (on ext4 a file truncated to nothing has all its data
// written out at its close), with the CPU time of its own threads.
//
//   bench_scaling [--instance NAME] [--threads N,N,...] [--repeat N] [--files] [--list]
//
// The default instance is the largest of the search benchmark's suite that a single thread
// counts in minutes (polyhexes of one to four hexagons in a 5 x 8 parallelogram). Run on
// request; it is never part of the test suite.

#include "core/search/engine/search_engine.h"
#include "core/search/files/search_files.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"
#include "tests/support/bench_options.h"
#include "tests/support/puzzles.h"
#include "tests/support/records_consumer.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv;
using test::Puzzle;
using Clock = std::chrono::steady_clock;

struct Instance
{
    std::string name;
    std::function<Puzzle()> make;
};

// The larger instances of the search benchmark's suite, built the same way.
std::vector<Instance> Instances()
{
    return {
        { "polyhexes-1-4-parallelogram-5x8",
            [] {
                return test::PolyhexPuzzle(test::Parallelogram(5, 8), { 1, 2, 3, 4 });
            } },
        { "tri-tetrahexes-hexagon-4",
            [] {
                return test::PolyhexPuzzle(test::Hexagon(4, 3, 7), { 3, 4 });
            } },
        { "pentahexes-field-32x4",
            [] {
                return test::PolyhexPuzzle(
                    test::AllCellsBut(32, 4, { { 0, 0 }, { 31, 5 } }), { 5 });
            } },
    };
}

using test::AllCores;

double CpuSeconds(int who)
{
    rusage usage {};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Timing
{
    double seconds = 0;
    double cpu = 0; // of the whole process
    double finishing = 0; // files: from the search's end until the files are closed
    std::uint64_t solutions = 0;
    std::uint64_t nodes = 0;
    std::uint64_t handedOn = 0;
    std::size_t subtrees = 0;
};

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Timing TimeEngine(const PlacementModel& model, const SearchStart& start)
{
    CoverEngine<CountingEvents> engine(model);
    CountingEvents events;
    SearchCounters counters;
    const auto t0 = Clock::now();
    engine.Run(events, start, counters);
    return Timing { Since(t0), 0, 0, events.solutions, counters.nodes, 0, 0 };
}

class Tally : public ParallelConsumer
{
public:
    bool Solution(int, const std::int32_t*) override { return true; }
};

// Where the files of --files go: a directory made for the run, removed at its end.
struct Scratch
{
    std::string directory;
    Scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_scaling.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            directory = pattern;
    }
    ~Scratch()
    {
        if (directory.empty())
            return;
        RemoveFiles(directory);
        ::rmdir(directory.c_str());
    }
    // Each run of the files writes new files, as into a directory without them, unless it is to
    // replace those of the run before.
    static void RemoveFiles(const std::string& directory)
    {
        ::unlink((directory + "/report").c_str());
        ::unlink((directory + "/solutions").c_str());
    }
};

// What a parallel run does with the solutions.
enum class Mode { Counting, Delivering, Files };

Timing TimeParallel(const PlacementModel& model, const SearchStart& start, int threads,
    Mode mode = Mode::Counting, const Puzzle* files = nullptr,
    const std::string& directory = std::string())
{
    if (mode == Mode::Files)
        Scratch::RemoveFiles(directory);
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const auto t0 = Clock::now();
    const auto engine = MakeCoverSubtreeEngine(model);
    PlanOptions planOptions;
    planOptions.subtrees = SubtreesForThreads(threads);
    const SearchPlan plan = BuildSearchPlan(model, start, *engine, planOptions);
    ParallelOptions options;
    options.threads = threads;
    options.countOnly = mode == Mode::Counting;
    Tally tally;
    ParallelResult result;
    auto searched = Clock::now();
    if (mode != Mode::Files) {
        result = RunParallelSearch(
            model, start, plan, ShareRange { 0, plan.items.size() }, options, tally);
    } else {
        SolutionFilesWriter writer(files->field, files->table, model.FreeCellCount());
        if (!writer.Open(directory + "/report", directory + "/solutions")) {
            std::fprintf(stderr, "bench_scaling: cannot write into %s\n", directory.c_str());
            std::exit(2);
        }
        writer.Header(0);
        test::RecordsConsumer<SolutionFilesWriter> consumer(model, writer);
        result = RunParallelSearch(
            model, start, plan, ShareRange { 0, plan.items.size() }, options, consumer);
        searched = Clock::now();
        if (!writer.Finish(false, 0, 0)) {
            std::fprintf(stderr, "bench_scaling: the files could not be written\n");
            std::exit(2);
        }
    }
    Timing timing { Since(t0), CpuSeconds(RUSAGE_SELF) - cpu0, 0, result.solutions,
        result.counters.nodes + plan.counters.nodes, result.handedOn, plan.SubtreeCount() };
    if (mode == Mode::Files)
        timing.finishing = Since(searched);
    return timing;
}

// Keeps every solution delivered, as the placement records the files writer takes.
class Keeper : public ParallelConsumer
{
public:
    explicit Keeper(const PlacementModel& model)
        : model_(model)
    { }
    bool Solution(int d, const std::int32_t* chosen) override
    {
        sizes.push_back(d);
        for (int j = 0; j < d; ++j)
            records.push_back(model_.table.records[static_cast<std::size_t>(chosen[j])]);
        return true;
    }
    std::vector<int> sizes;
    std::vector<PlacementRecord> records;

private:
    const PlacementModel& model_;
};

// The files writer alone: the solutions, found beforehand, handed to it as fast as it takes them.
struct WriterTiming
{
    double seconds = 0; // from the first solution handed on to the files closed
    double writerCpu = 0; // the CPU time of the writer's own threads
    double handingCpu = 0; // the CPU time of the thread that hands the solutions on
};

WriterTiming TimeWriter(const Keeper& kept, const Puzzle& puzzle, int freeCells,
    const std::string& directory, bool replace)
{
    if (!replace)
        Scratch::RemoveFiles(directory);
    SolutionFilesWriter writer(puzzle.field, puzzle.table, freeCells);
    if (!writer.Open(directory + "/report", directory + "/solutions")) {
        std::fprintf(stderr, "bench_scaling: cannot write into %s\n", directory.c_str());
        std::exit(2);
    }
    writer.Header(0);
    const double process0 = CpuSeconds(RUSAGE_SELF);
    const double thread0 = CpuSeconds(RUSAGE_THREAD);
    const auto t0 = Clock::now();
    const PlacementRecord* records = kept.records.data();
    for (const int d : kept.sizes) {
        writer.Add(records, d);
        records += d;
    }
    if (!writer.Finish(false, 0, 0)) {
        std::fprintf(stderr, "bench_scaling: the files could not be written\n");
        std::exit(2);
    }
    WriterTiming timing;
    timing.seconds = Since(t0);
    timing.handingCpu = CpuSeconds(RUSAGE_THREAD) - thread0;
    timing.writerCpu = CpuSeconds(RUSAGE_SELF) - process0 - timing.handingCpu;
    return timing;
}

} // namespace

int main(int argc, char** argv)
{
    std::string name = Instances().front().name;
    std::vector<int> threadCounts;
    int repeat = 1;
    bool files = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--instance") == 0 && i + 1 < argc) {
            name = argv[++i];
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            std::stringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                threadCounts.push_back(std::max(1, std::atoi(item.c_str())));
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--files") == 0) {
            files = true;
        } else if (std::strcmp(argv[i], "--list") == 0) {
            for (const Instance& instance : Instances())
                std::printf("%s\n", instance.name.c_str());
            return 0;
        } else {
            std::fprintf(stderr,
                "usage: bench_scaling [--instance NAME] [--threads N,N,...] [--repeat N] "
                "[--files] [--list]\n");
            return 2;
        }
    }
    const int cores = AllCores();
    if (threadCounts.empty())
        threadCounts = { 1, 2, 4, cores };
    std::sort(threadCounts.begin(), threadCounts.end());
    threadCounts.erase(std::unique(threadCounts.begin(), threadCounts.end()), threadCounts.end());

    const std::vector<Instance> instances = Instances();
    const auto it = std::find_if(instances.begin(), instances.end(),
        [&](const Instance& instance) { return instance.name == name; });
    if (it == instances.end()) {
        std::fprintf(stderr, "bench_scaling: no instance %s (see --list)\n", name.c_str());
        return 2;
    }
    const Puzzle puzzle = it->make();
    const PlacementModel model = BuildPlacementModel(
        PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
    const SearchStart start = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);

    std::printf("instance %s: %d free cells, %d placements; %d cores (nproc)\n", name.c_str(),
        model.FreeCellCount(), model.PlacementCount(), cores);
    std::fflush(stdout);
    // The rounds take turns, so that a slower or busier spell of the machine falls on every
    // configuration alike; each keeps its best round.
    const Scratch scratch;
    if (files && scratch.directory.empty()) {
        std::fprintf(stderr, "bench_scaling: no temporary directory for the files\n");
        return 2;
    }
    Keeper kept(model);
    if (files) {
        const auto engine = MakeCoverSubtreeEngine(model);
        PlanOptions planOptions;
        planOptions.subtrees = SubtreesForThreads(cores);
        const SearchPlan plan = BuildSearchPlan(model, start, *engine, planOptions);
        ParallelOptions options;
        options.threads = cores;
        RunParallelSearch(model, start, plan, ShareRange { 0, plan.items.size() }, options, kept);
    }
    WriterTiming alone;
    WriterTiming replacing;
    Timing engine;
    std::vector<Timing> parallel(threadCounts.size());
    std::vector<Timing> delivering(threadCounts.size());
    std::vector<Timing> writing(threadCounts.size());
    for (int round = 0; round < repeat; ++round) {
        const Timing e = TimeEngine(model, start);
        if (round == 0 || e.seconds < engine.seconds)
            engine = e;
        if (files) {
            const WriterTiming a
                = TimeWriter(kept, puzzle, model.FreeCellCount(), scratch.directory, false);
            if (round == 0 || a.seconds < alone.seconds)
                alone = a;
            const WriterTiming r
                = TimeWriter(kept, puzzle, model.FreeCellCount(), scratch.directory, true);
            if (round == 0 || r.seconds < replacing.seconds)
                replacing = r;
        }
        for (std::size_t i = 0; i < threadCounts.size(); ++i) {
            const Timing t = TimeParallel(model, start, threadCounts[i]);
            if (round == 0 || t.seconds < parallel[i].seconds)
                parallel[i] = t;
            if (!files)
                continue;
            const Timing d = TimeParallel(model, start, threadCounts[i], Mode::Delivering);
            if (round == 0 || d.seconds < delivering[i].seconds)
                delivering[i] = d;
            const Timing w = TimeParallel(
                model, start, threadCounts[i], Mode::Files, &puzzle, scratch.directory);
            if (round == 0 || w.seconds < writing[i].seconds)
                writing[i] = w;
        }
    }
    std::printf("single-thread engine: %.2f s, %llu solutions, %llu nodes\n\n", engine.seconds,
        static_cast<unsigned long long>(engine.solutions),
        static_cast<unsigned long long>(engine.nodes));
    std::printf("| threads | wall time (s) | speedup | efficiency | subtrees | handed on |\n");
    std::printf("|--------:|--------------:|--------:|-----------:|---------:|----------:|\n");

    bool agree = true;
    double oneThread = 0;
    for (std::size_t i = 0; i < threadCounts.size(); ++i) {
        const int threads = threadCounts[i];
        const Timing& t = parallel[i];
        const double speedup = t.seconds > 0 ? engine.seconds / t.seconds : 0;
        const bool same = t.solutions == engine.solutions && t.nodes == engine.nodes;
        std::printf("| %7d | %13.2f | %7.2f | %10.2f | %8zu | %9llu |%s\n", threads, t.seconds,
            speedup, speedup / threads, t.subtrees, static_cast<unsigned long long>(t.handedOn),
            same ? "" : "  MISMATCH");
        agree = agree && same;
        if (threads == 1)
            oneThread = t.seconds;
    }
    if (oneThread > 0)
        std::printf("\n1-thread parallel run against the single-thread engine: %+.1f%%\n",
            100.0 * (oneThread - engine.seconds) / engine.seconds);
    if (files) {
        std::printf("\nWriting the report and the solutions file:\n\n");
        std::printf("| threads | counting (s) | delivering (s) | files (s) | delivering / counting "
                    "| files / counting | speedup with files | CPU counting (s) | CPU delivering "
                    "(s) | CPU files (s) | files closed after the search (s) |\n");
        std::printf(
            "|--------:|-------------:|---------------:|----------:|----------------------:"
            "|-----------------:|-------------------:|-----------------:|-------------------:"
            "|--------------:|----------------------------------:|\n");
        for (std::size_t i = 0; i < threadCounts.size(); ++i) {
            const Timing& t = parallel[i];
            const Timing& d = delivering[i];
            const Timing& w = writing[i];
            const bool same = w.solutions == engine.solutions && w.nodes == engine.nodes
                && d.solutions == engine.solutions && d.nodes == engine.nodes;
            std::printf("| %7d | %12.2f | %14.2f | %9.2f | %21.2f | %16.2f | %18.2f | %16.2f | "
                        "%18.2f | %13.2f | %33.2f |%s\n",
                threadCounts[i], t.seconds, d.seconds, w.seconds,
                t.seconds > 0 ? d.seconds / t.seconds : 0,
                t.seconds > 0 ? w.seconds / t.seconds : 0,
                w.seconds > 0 ? engine.seconds / w.seconds : 0, t.cpu, d.cpu, w.cpu, w.finishing,
                same ? "" : "  MISMATCH");
            agree = agree && same;
        }
        std::printf("\nThe files writer alone, handed the %zu solutions as fast as it takes them "
                    "(files in %s):\n\n",
            kept.sizes.size(), scratch.directory.c_str());
        std::printf("| files | wall time (s) | CPU of its threads (s) | CPU handing on (s) |\n");
        std::printf("|-------|--------------:|-----------------------:|-------------------:|\n");
        std::printf("| new | %13.3f | %22.3f | %18.3f |\n", alone.seconds, alone.writerCpu,
            alone.handingCpu);
        std::printf("| replacing the last run's | %13.3f | %22.3f | %18.3f |\n", replacing.seconds,
            replacing.writerCpu, replacing.handingCpu);
    }
    return agree ? 0 : 1;
}
