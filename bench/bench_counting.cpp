// Counting without enumerating: the memoised count against the enumeration, on the same
// instances in the same run, as a table of times and ratios.
//
//   bench_counting [--enumeration-seconds S] [--threads N] [--stretch SECONDS] [--paths]
//                  [--memory-cap] [--choice N [--seed S] [--unique]]
//                  [--memo-threads N,N,... [--repeat R]] [NAME-FILTER ...]
//
// Per instance: the count, the memoised count's time on one thread with its rule and the
// times of both sweep orders, on N threads (default: all cores) with the threads' efficiency
// (the one-thread time over N times the N-thread time), the distinct subproblems and
// cache hits, and the enumeration (the engine with a counting policy, the cheapest enumeration
// the program has) stopped after S seconds (default 20): its time and the ratio, or the time it
// gave up after and the ratio as a lower bound.
//
// --paths times a count by enumeration on 22 dihexes in the triangle of side 9: the engine or
// the parallel search counting on their own, against the window's session searching the same
// on one thread (every solution drawn and written to the files).
//
// --memory-cap runs memo counts of the side-4 hexagon with budgets of 3, 50 and 100 MB, each
// in a child process, and prints the resident memory each added against its budget.
//
// --choice N times the method a count chooses against both methods on N random puzzles (seed S,
// default 23), one thread, each method stopped after the enumeration's S seconds, in processor
// time (the ratio in wall time beside it); times below 10 ms count as 10 ms in the ratio. With
// --unique the classes are counted, on fields with symmetries.
//
// --memo-threads times the memoised count alone on each of the thread counts given, each the
// best of R runs (default 3, taking turns): its wall time, the processor time of the whole
// process, the efficiency (the one-thread time over N times the N-thread time, against the
// first count given when it is not 1), the processor time against one thread's, and the
// subproblems counted by branching (what one thread counts, plus the work threads repeat),
// stored, answered by the cache and evicted, and the cache's largest size. The node counts and
// the processor times say what a loaded machine's wall times cannot. The two counts with two
// copies of each piece take several seconds on one thread: the threads' efficiency on counts long
// enough to matter.
//
// --stretch also counts the 22 pentahexes on the 10 x 11 parallelogram, for at most SECONDS.
// Run on request; it is never part of the test suite.

#include "core/search/count/count_method.h"
#include "core/search/count/memo_count.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/tree_estimate.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"
#include "core/search/search_session.h"
#include "tests/support/bench_options.h"
#include "tests/support/puzzles.h"
#include "tests/support/silent_host.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv;
using test::Puzzle;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

using test::AllCores;

// Dihexes on a shape: by default enough copies for a tiling, so that only tilings count;
// with fewer copies than that the search also counts the covers that leave cells free.
Puzzle Dihexes(const test::Shape& shape, int copies = -1)
{
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    test::SetPieces(puzzle,
        { test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } },
            copies >= 0 ? copies : static_cast<int>((shape.size() + 1) / 2)) });
    return puzzle;
}

struct Instance
{
    std::string name;
    std::function<Puzzle()> make;
    std::string expected; // empty when not known here
};

std::vector<Instance> Suite()
{
    std::vector<Instance> suite;
    suite.push_back({ "polyhexes-1-4-parallelogram-5x8",
        [] {
            return test::PolyhexPuzzle(test::Parallelogram(5, 8), { 1, 2, 3, 4 });
        },
        "30353640" });
    suite.push_back({ "polyhexes-1-4-parallelogram-4x10",
        [] {
            return test::PolyhexPuzzle(test::Parallelogram(4, 10), { 1, 2, 3, 4 });
        },
        "14809060" });
    suite.push_back({ "tri-tetrahexes-hexagon-4",
        [] {
            return test::PolyhexPuzzle(test::Hexagon(4, 3, 7), { 3, 4 });
        },
        "147480" });
    // The 1-4-hexagon polyhexes with copies enough never to run out: only the frontier binds.
    const auto ample = [](const test::Shape& shape) {
        Puzzle puzzle;
        puzzle.field = test::FieldFor(shape);
        test::SetPieces(puzzle, test::PolyhexSet({ 1, 2, 3, 4 }, static_cast<int>(shape.size())));
        return puzzle;
    };
    suite.push_back({ "polyhexes-1-4-ample-parallelogram-4x10",
        [ample] { return ample(test::Parallelogram(4, 10)); }, "" });
    suite.push_back({ "polyhexes-1-4-ample-parallelogram-5x8",
        [ample] { return ample(test::Parallelogram(5, 8)); }, "" });
    suite.push_back({ "polyhexes-1-4-ample-parallelogram-6x6",
        [ample] { return ample(test::Parallelogram(6, 6)); }, "" });
    suite.push_back(
        { "polyhexes-1-4-ample-hexagon-4", [ample] { return ample(test::Hexagon(4, 3, 7)); }, "" });
    // The 1-4-hexagon polyhexes with two copies each, on fields they cannot fill twice over:
    // counts of several seconds, for the threads' efficiency on long counts.
    const auto twice = [](const test::Shape& shape) {
        Puzzle puzzle;
        puzzle.field = test::FieldFor(shape);
        test::SetPieces(puzzle, test::PolyhexSet({ 1, 2, 3, 4 }, 2));
        return puzzle;
    };
    for (const auto& [w, h] : std::vector<std::pair<int, int>> { { 4, 8 }, { 5, 6 } })
        suite.push_back(
            { "polyhexes-1-4-twice-parallelogram-" + std::to_string(w) + "x" + std::to_string(h),
                [twice, w, h] { return twice(test::Parallelogram(w, h)); }, "" });
    // OEIS A309117 (4 x n parallelogram) and A178446 (triangle of side n), dihex tilings.
    for (int n = 2; n <= 19; ++n)
        suite.push_back({ "dihexes-parallelogram-4x" + std::to_string(n),
            [n] { return Dihexes(test::Parallelogram(4, n)); }, n == 10 ? "141997" : "" });
    for (int n = 2; n <= 12; ++n)
        suite.push_back({ "dihexes-triangle-" + std::to_string(n),
            [n] { return Dihexes(test::Triangle(n)); }, n == 8 ? "37004" : "" });
    // The triangle of side 10 (55 cells) with 27 dihexes: the search counts its covers that
    // leave one cell free, by its own cell choice (47,666,317, as the enumeration finds).
    suite.push_back(
        { "dihexes-27-triangle-10", [] { return Dihexes(test::Triangle(10), 27); }, "47666317" });
    return suite;
}

using test::Prepare;
using test::Prepared;

using test::Enumerate;
using test::Enumerated;

struct Memoised
{
    MemoCountResult result;
    double seconds = 0;
};

Memoised Memo(const Prepared& prepared, int threads, SweepOrder order = SweepOrder::Automatic,
    double limitSeconds = 0)
{
    MemoCountOptions options;
    options.threads = threads;
    options.order = order;
    options.memoryBytes = std::size_t { 4 } << 30;
    const auto t0 = Clock::now();
    const test::StopAfter stop(limitSeconds > 0 ? limitSeconds : -1);
    options.stop = stop.Flag();
    if (limitSeconds > 60) {
        options.progressMilliseconds = 10000;
        options.progress = [](const MemoProgress& p) {
            std::printf("  ... %zu/%zu top-level subproblems after %.0f s\n", p.itemsDone,
                p.itemsTotal, p.seconds);
            std::fflush(stdout);
        };
    }
    Memoised memo;
    memo.result = CountByMemo(prepared.model, prepared.start, options);
    memo.seconds = Since(t0);
    return memo;
}

std::string Shown(const MemoCountResult& result)
{
    if (result.overflow)
        return ">2^128";
    return CountDecimal(result.count) + (result.complete ? "" : " (incomplete)");
}

double TimeSession(Puzzle puzzle, std::uint64_t& solutions)
{
    test::TempDir directory;
    SearchSession session;
    session.SetBeepOnSolution(false);
    test::SilentHost host;
    SearchOptions options;
    options.directory = directory.path();
    const auto t0 = Clock::now();
    session.StartSearch(puzzle.field, puzzle.table, host, options);
    solutions = session.Stats().solutions;
    return Since(t0);
}

class Tally final : public ParallelConsumer
{
public:
    bool Solution(int, const std::int32_t*) override { return true; }
};

double TimeParallelCount(const Prepared& prepared, int threads, std::uint64_t& solutions)
{
    const auto t0 = Clock::now();
    const auto engine = MakeCoverSubtreeEngine(prepared.model);
    PlanOptions planOptions;
    planOptions.subtrees = SubtreesForThreads(threads);
    const SearchPlan plan = BuildSearchPlan(prepared.model, prepared.start, *engine, planOptions);
    ParallelOptions options;
    options.threads = threads;
    options.countOnly = true;
    Tally tally;
    const ParallelResult result = RunParallelSearch(
        prepared.model, prepared.start, plan, ShareRange { 0, plan.items.size() }, options, tally);
    solutions = result.solutions;
    return Since(t0);
}

int Paths(int threads)
{
    const Puzzle puzzle = Dihexes(test::Triangle(9), 22);
    const Prepared prepared = Prepare(puzzle);
    std::printf("22 dihexes on the triangle of side 9, counted by enumeration\n\n");
    std::printf("| path | threads | solutions | seconds | ratio |\n");
    std::printf("|------|--------:|----------:|--------:|------:|\n");
    bool agree = true;
    std::uint64_t before = 0;
    const double old = TimeSession(puzzle, before);
    std::printf("| session (every solution written) | 1 | %llu | %.2f | 1.0 |\n",
        static_cast<unsigned long long>(before), old);
    for (const int t : { 1, threads }) {
        std::uint64_t now = 0;
        double fresh = 0;
        if (t == 1) {
            const Enumerated e = Enumerate(prepared, 1e9);
            now = e.solutions;
            fresh = e.seconds;
        } else {
            fresh = TimeParallelCount(prepared, t, now);
        }
        std::printf("| %s | %d | %llu | %.2f | %.1fx |\n",
            t == 1 ? "engine, counting policy" : "parallel search, tallies", t,
            static_cast<unsigned long long>(now), fresh, fresh > 0 ? old / fresh : 0.0);
        agree = agree && before == now;
        if (t == threads)
            break;
    }
    return agree ? 0 : 1;
}

// A random puzzle for the choice of method: the test suite's random puzzles (small fields, all
// kinds of pieces), pentahexes in one or two copies on a larger parallelogram (few solutions
// among many states), or the 1-4-hexagon polyhexes in a few copies (many solutions). For a count
// of classes (`symmetric`) only fields with symmetries: the parallelograms, and the tri- and
// tetrahexes in a few copies on a hexagon or a triangle.
Puzzle ChoicePuzzle(std::mt19937& random, bool symmetric)
{
    const auto uniform
        = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int kind = symmetric ? uniform(1, 3) : uniform(0, 2);
    if (kind == 0) {
        Puzzle puzzle = test::RandomPuzzle(random, 10);
        return puzzle;
    }
    std::vector<PieceRecord> pieces;
    test::Shape shape;
    if (kind == 1) {
        std::vector<PieceRecord> all = test::PolyhexSet({ 5 });
        std::shuffle(all.begin(), all.end(), random);
        const int a = uniform(5, 8);
        const int b = uniform(6, 10);
        shape = test::Parallelogram(a, b);
        int hexagons = 0;
        for (PieceRecord& piece : all) {
            if (hexagons + 5 > a * b)
                break;
            piece.copies = hexagons + 10 <= a * b ? uniform(1, 2) : 1;
            hexagons += 5 * piece.copies;
            pieces.push_back(piece);
        }
    } else if (kind == 2) {
        pieces = test::PolyhexSet({ 1, 2, 3, 4 });
        for (PieceRecord& piece : pieces)
            piece.copies = uniform(0, 3);
        shape = test::Parallelogram(uniform(3, 5), uniform(5, 9));
    } else {
        pieces = test::PolyhexSet({ 3, 4 });
        for (PieceRecord& piece : pieces)
            piece.copies = uniform(0, 2);
        const test::Shape shapes[]
            = { test::Hexagon(3, 2, 4), test::Hexagon(4, 3, 7), test::Triangle(8) };
        shape = shapes[uniform(0, 2)];
    }
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    test::SetPieces(puzzle, pieces);
    std::ostringstream description;
    const char* const names[] = { "", "pentahexes", "polyhexes 1-4", "polyhexes 3-4" };
    description << names[kind] << ", " << shape.size() << " cells";
    puzzle.description = description.str();
    return puzzle;
}

double ProcessSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct ThreadRow
{
    int threads = 1;
    double seconds = 1e300;
    double cpu = 0;
    MemoCountResult result;
};

int MemoThreads(const std::vector<int>& counts, int repeat, const std::vector<std::string>& filters)
{
    std::printf("| instance | count | threads | wall (s) | CPU (s) | efficiency | CPU / 1 thread "
                "| nodes | nodes / 1 thread | stored | hits | evicted | items | cache (MB) |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    bool agree = true;
    for (const Instance& instance : Suite()) {
        if (!test::MatchesFilters(instance.name, filters))
            continue;
        const Prepared prepared = Prepare(instance.make());
        std::vector<ThreadRow> rows;
        for (const int t : counts)
            rows.push_back(ThreadRow { t, 1e300, 0, {} });
        for (int r = 0; r < repeat; ++r) {
            for (ThreadRow& row : rows) {
                const double cpu0 = ProcessSeconds();
                const Memoised m = Memo(prepared, row.threads);
                const double cpu = ProcessSeconds() - cpu0;
                if (m.seconds < row.seconds) {
                    row.seconds = m.seconds;
                    row.cpu = cpu;
                    row.result = m.result;
                }
            }
        }
        const ThreadRow& base = rows.front();
        for (const ThreadRow& row : rows) {
            const std::string count = Shown(row.result);
            const bool same = count == Shown(base.result)
                && (instance.expected.empty() || count == instance.expected);
            agree = agree && same;
            const double efficiency = base.seconds * base.threads / row.seconds / row.threads;
            std::printf("| %s | %s | %d | %.3f | %.3f | %.2f | %.2f | %llu | %.2f | %llu | %llu | "
                        "%llu | %zu | %.0f |%s\n",
                instance.name.c_str(), count.c_str(), row.threads, row.seconds, row.cpu, efficiency,
                row.cpu / base.cpu, static_cast<unsigned long long>(row.result.nodes),
                static_cast<double>(row.result.nodes) / static_cast<double>(base.result.nodes),
                static_cast<unsigned long long>(row.result.stored),
                static_cast<unsigned long long>(row.result.hits),
                static_cast<unsigned long long>(row.result.evicted), row.result.items,
                static_cast<double>(row.result.peakBytes) / (1 << 20), same ? "" : "  MISMATCH");
            std::fflush(stdout);
        }
    }
    return agree ? 0 : 1;
}

// The method a count without a limit chooses (count_method.h), on one thread, against both
// methods: per random puzzle the processor time of the chosen way (choosing included, and a
// memo that gives way followed by the enumeration) against the faster method's.
int Choice(int puzzles, unsigned seed, double limitSeconds, bool unique)
{
    std::mt19937 random(seed);
    std::printf("| puzzle | cells | %scount | estimated nodes | estimated solutions | memo (s) | "
                "enumeration (s) | chosen "
                "| choosing (s) | chosen (s) | chosen / faster | wall: chosen / faster |\n",
        unique ? "symmetries | " : "");
    std::printf("|---|--:|%s--:|--:|--:|--:|--:|---|--:|--:|--:|--:|\n", unique ? "--:|" : "");
    double worst = 0;
    double worstWall = 0;
    bool agree = true;
    for (int shown = 0, tried = 0; shown < puzzles && tried < puzzles * 20; ++tried) {
        const Puzzle puzzle = ChoicePuzzle(random, unique);
        Prepared prepared = Prepare(puzzle);
        if (unique) {
            prepared.start.symmetry
                = MakeEstimatedSymmetryReduction(prepared.model, prepared.start);
            if (prepared.start.symmetry == nullptr || prepared.start.symmetry->GroupSize() < 2)
                continue; // nothing to reduce
        }
        double cpu = ProcessSeconds();
        const Enumerated e = Enumerate(prepared, limitSeconds);
        const double enumerationCpu = ProcessSeconds() - cpu;
        cpu = ProcessSeconds();
        const Memoised memo = Memo(prepared, 1, SweepOrder::Automatic, limitSeconds);
        const double memoCpu = ProcessSeconds() - cpu;
        if (std::max(e.seconds, memo.seconds) < 0.05)
            continue; // both trivial
        if (!e.complete && !memo.result.complete)
            continue; // neither known
        const auto t0 = Clock::now();
        cpu = ProcessSeconds();
        const CountChoice choice = ChooseCountMethod(prepared.model, prepared.start);
        const double choosing = ProcessSeconds() - cpu;
        std::string chosen = "enumeration";
        double seconds = choosing;
        double wall = Since(t0);
        if (choice.method == CountMethod::Enumeration) {
            seconds += enumerationCpu;
            wall += e.seconds;
        } else {
            MemoCountOptions options;
            options.memoryBytes = std::size_t { 4 } << 30;
            const auto t1 = Clock::now();
            const double cpu1 = ProcessSeconds();
            const test::StopAfter stop(limitSeconds);
            options.stop = stop.Flag();
            options.giveWay = MemoGiveWay(choice);
            const MemoCountResult result = CountByMemo(prepared.model, prepared.start, options);
            seconds += ProcessSeconds() - cpu1;
            wall += Since(t1);
            chosen = "memo";
            if (result.gaveWay) {
                chosen = "memo, gave way";
                seconds += enumerationCpu;
                wall += e.seconds;
            }
        }
        const double faster
            = std::min(e.complete ? enumerationCpu : 1e300, memo.result.complete ? memoCpu : 1e300);
        const double fasterWall
            = std::min(e.complete ? e.seconds : 1e300, memo.result.complete ? memo.seconds : 1e300);
        // Times below 10 ms are too short to tell methods apart: they count as 10 ms.
        const double ratio = std::max(seconds, 0.01) / std::max(faster, 0.01);
        const double wallRatio = std::max(wall, 0.01) / std::max(fasterWall, 0.01);
        worst = std::max(worst, ratio);
        worstWall = std::max(worstWall, wallRatio);
        const std::string count
            = e.complete ? std::to_string(e.solutions) : CountDecimal(memo.result.count);
        if (e.complete && memo.result.complete)
            agree = agree && count == CountDecimal(memo.result.count);
        const std::string symmetries
            = unique ? std::to_string(prepared.start.symmetry->GroupSize()) + " | " : "";
        std::printf(
            "| %s | %d | %s%s | %llu | %llu | %s%.3f | %s%.3f | %s | %.4f | %.3f | %.2f | %.2f |\n",
            puzzle.description.c_str(), prepared.model.FreeCellCount(), symmetries.c_str(),
            count.c_str(), static_cast<unsigned long long>(choice.estimatedNodes),
            static_cast<unsigned long long>(choice.estimatedSolutions),
            memo.result.complete ? "" : ">", memoCpu, e.complete ? "" : ">", enumerationCpu,
            chosen.c_str(), choosing, seconds, ratio, wallRatio);
        std::fflush(stdout);
        ++shown;
    }
    std::printf("\nworst chosen / faster: %.2f in processor time, %.2f in wall time (goal: at most "
                "2)\n",
        worst, worstWall);
    return agree ? 0 : 1;
}

// A number of kB from /proc/self/status ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
long StatusKilobytes(const char* name)
{
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::strncmp(line, name, length) == 0)
            value = std::atol(line + length);
    std::fclose(file);
    return value;
}

// The resident memory a count adds, against its budget: each count runs in a child process
// whose peak is reset just before it, so the peak less the resident memory at its start is what
// the count itself held.
int MemoryCap(int threads)
{
    const Prepared prepared = Prepare(test::PolyhexPuzzle(test::Hexagon(4, 3, 7), { 3, 4 }));
    std::printf("memory of a memo count against its budget: tri- and tetrahexes on the hexagon of "
                "side 4\n\n");
    std::printf("| budget (MB) | threads | peak added (MB) | peak / budget |\n");
    std::printf("|--:|--:|--:|--:|\n");
    std::fflush(stdout);
    bool within = true;
    for (const std::size_t megabytes : { 3, 50, 100 }) {
        for (const int t : { 1, threads }) {
            int pipe[2];
            if (::pipe(pipe) != 0)
                return 1;
            const pid_t child = fork();
            if (child == 0) {
                ::close(pipe[0]);
                if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
                    std::fputs("5", clear);
                    std::fclose(clear);
                }
                const long before = StatusKilobytes("VmRSS:");
                MemoCountOptions options;
                options.threads = t;
                options.memoryBytes = megabytes << 20;
                CountByMemo(prepared.model, prepared.start, options);
                const long added = StatusKilobytes("VmHWM:") - before;
                if (::write(pipe[1], &added, sizeof added) != static_cast<ssize_t>(sizeof added))
                    _exit(1);
                _exit(0);
            }
            ::close(pipe[1]);
            long added = -1;
            if (::read(pipe[0], &added, sizeof added) != static_cast<ssize_t>(sizeof added))
                added = -1;
            ::close(pipe[0]);
            int status = 0;
            waitpid(child, &status, 0);
            const double ratio
                = static_cast<double>(added) / 1024.0 / static_cast<double>(megabytes);
            std::printf("| %zu | %d | %.1f | %.2f |\n", megabytes, t,
                static_cast<double>(added) / 1024.0, ratio);
            std::fflush(stdout);
            within = within && added >= 0;
            if (t == threads)
                break;
        }
    }
    return within ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    double enumerationSeconds = 20;
    double stretch = 0;
    int threads = AllCores();
    bool paths = false;
    bool memoryCap = false;
    int choice = 0;
    unsigned seed = 23;
    bool unique = false;
    double memoOnly = 0;
    std::vector<int> memoThreads;
    int repeat = 3;
    std::vector<std::string> filters;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--enumeration-seconds") == 0 && i + 1 < argc)
            enumerationSeconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--stretch") == 0 && i + 1 < argc)
            stretch = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--memo-only") == 0 && i + 1 < argc)
            memoOnly = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--memo-threads") == 0 && i + 1 < argc) {
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                memoThreads.push_back(std::max(1, std::atoi(item.c_str())));
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--paths") == 0)
            paths = true;
        else if (std::strcmp(argv[i], "--memory-cap") == 0)
            memoryCap = true;
        else if (std::strcmp(argv[i], "--choice") == 0 && i + 1 < argc)
            choice = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--unique") == 0)
            unique = true;
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = static_cast<unsigned>(std::atol(argv[++i]));
        else
            filters.emplace_back(argv[i]);
    }
    if (paths)
        return Paths(threads);
    if (memoryCap)
        return MemoryCap(threads);
    if (choice > 0)
        return Choice(choice, seed, enumerationSeconds, unique);
    if (!memoThreads.empty())
        return MemoThreads(memoThreads, repeat, filters);

    std::printf("| instance | cells | count | memo 1 thread (s) | rule | columns (s) | rows (s) "
                "| memo %d threads (s) | efficiency | subproblems | cache hits | enumeration (s) "
                "| ratio |\n",
        threads);
    std::printf("|---|--:|--:|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    bool agree = true;
    for (const Instance& instance : Suite()) {
        if (!test::MatchesFilters(instance.name, filters))
            continue;
        const Prepared prepared = Prepare(instance.make());
        if (memoOnly > 0) {
            const Memoised m = Memo(prepared, threads, SweepOrder::Automatic, memoOnly);
            std::printf(
                "%s: %s in %.3f s, rule %s, reach columns %d rows %d slants %d, %llu nodes, %llu "
                "stored, %llu hits, %llu evicted, %zu items\n",
                instance.name.c_str(), Shown(m.result).c_str(), m.seconds,
                CountRuleName(m.result.rule), SweepReach(prepared.model, SweepOrder::Columns),
                SweepReach(prepared.model, SweepOrder::Rows),
                SweepReach(prepared.model, SweepOrder::Slants),
                static_cast<unsigned long long>(m.result.nodes),
                static_cast<unsigned long long>(m.result.stored),
                static_cast<unsigned long long>(m.result.hits),
                static_cast<unsigned long long>(m.result.evicted), m.result.items);
            continue;
        }
        const Memoised memo = Memo(prepared, 1);
        // The fixed orders can be far slower than the chosen one: stopped like the enumeration.
        const Memoised columns = Memo(prepared, 1, SweepOrder::Columns, enumerationSeconds);
        const Memoised rows = Memo(prepared, 1, SweepOrder::Rows, enumerationSeconds);
        const Memoised many = Memo(prepared, threads);
        const Enumerated e = Enumerate(prepared, enumerationSeconds);
        const std::string count = Shown(memo.result);
        const auto agrees
            = [&](const Memoised& m) { return !m.result.complete || Shown(m.result) == count; };
        bool same = agrees(columns) && agrees(rows) && count == Shown(many.result);
        if (e.complete)
            same = same && count == std::to_string(e.solutions);
        if (!instance.expected.empty())
            same = same && count == instance.expected;
        const double ratio = memo.seconds > 0 ? e.seconds / memo.seconds : 0;
        // The threads' efficiency: the one-thread time over the threads' time, per thread.
        const double efficiency
            = many.seconds > 0 ? memo.seconds / many.seconds / static_cast<double>(threads) : 0;
        std::printf("| %s | %d | %s | %.3f | %s | %s%.3f | %s%.3f | %.3f | %.2f | %llu | %llu | "
                    "%s%.2f | %s%.0fx |%s\n",
            instance.name.c_str(), prepared.model.FreeCellCount(), count.c_str(), memo.seconds,
            CountRuleName(memo.result.rule), columns.result.complete ? "" : ">", columns.seconds,
            rows.result.complete ? "" : ">", rows.seconds, many.seconds, efficiency,
            static_cast<unsigned long long>(memo.result.stored),
            static_cast<unsigned long long>(memo.result.hits), e.complete ? "" : ">", e.seconds,
            e.complete ? "" : ">", ratio, same ? "" : "  MISMATCH");
        std::fflush(stdout);
        agree = agree && same;
    }
    if (stretch > 0) {
        const Prepared prepared = Prepare(test::PolyhexPuzzle(test::Parallelogram(10, 11), { 5 }));
        std::printf("\nstretch: 22 pentahexes on the 10 x 11 parallelogram, %d threads, at most "
                    "%.0f s\n",
            threads, stretch);
        std::fflush(stdout);
        const Memoised memo = Memo(prepared, threads, SweepOrder::Automatic, stretch);
        std::printf("count %s after %.1f s, rule %s, %llu subproblems stored, %llu hits, %llu "
                    "evicted, peak %.1f MB, %zu top-level subproblems\n",
            Shown(memo.result).c_str(), memo.seconds, CountRuleName(memo.result.rule),
            static_cast<unsigned long long>(memo.result.stored),
            static_cast<unsigned long long>(memo.result.hits),
            static_cast<unsigned long long>(memo.result.evicted),
            static_cast<double>(memo.result.peakBytes) / 1e6, memo.result.items);
    }
    return agree ? 0 : 1;
}
