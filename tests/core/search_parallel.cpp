// The search split into subtrees and run on several threads: the plan and its shares, the
// estimates, and the parallel run's solutions and counters against the single-thread engine's,
// whole, interrupted, limited and counted.

#include "core/search/engine/search_engine.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"
#include "tests/support/puzzles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <thread>

namespace kv {
namespace {

using test::Puzzle;
using Solutions = std::vector<std::vector<std::int32_t>>;

using test::Prepare;
using test::Prepared;

Puzzle PolyhexPuzzle(const test::Shape& shape, const std::vector<int>& sizes)
{
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    SetPieces(puzzle, test::PolyhexSet(sizes));
    return puzzle;
}

// The single-thread engine's solutions, stopped after `pumpBudget` pump points when given.
struct Recorder : CountingEvents
{
    Solutions solutions;
    int pumps = 0;
    int pumpBudget = 0;
    void Solution(int d, const std::int32_t* chosen) { solutions.emplace_back(chosen, chosen + d); }
    void Pump()
    {
        if (pumpBudget > 0 && ++pumps >= pumpBudget)
            interrupted = true;
    }
};

struct Whole
{
    Solutions solutions;
    SearchCounters counters;
    bool complete = true;
};

Whole SearchWhole(const Prepared& prepared, int pumpBudget = 0)
{
    CoverEngine<Recorder> engine(prepared.model);
    Recorder events;
    events.pumpBudget = pumpBudget;
    Whole whole;
    engine.Run(events, prepared.start, whole.counters);
    whole.solutions = std::move(events.solutions);
    whole.complete = !events.interrupted;
    return whole;
}

class Collector : public ParallelConsumer
{
public:
    Solutions solutions;
    std::uint64_t counted = 0;
    std::vector<int> countedSizes;
    int progressReports = 0;
    // The search's stop flag (ParallelOptions::stop), requested once `stopWhen`, asked after
    // every solution and every progress report, says so.
    StopFlag stop;
    std::function<bool(const Collector&)> stopWhen;
    std::function<bool(const Collector&)> refuse;

    bool Solution(int d, const std::int32_t* chosen) override
    {
        solutions.emplace_back(chosen, chosen + d);
        AskStop();
        return !refuse || !refuse(*this);
    }
    void Progress(const ParallelProgress&) override
    {
        ++progressReports;
        AskStop();
    }
    void AskStop()
    {
        if (stopWhen && stopWhen(*this))
            stop.Request();
    }
    bool Counted(std::uint64_t count, int d) override
    {
        counted += count;
        countedSizes.push_back(d);
        return true;
    }
};

SearchPlan Plan(const Prepared& prepared, std::size_t subtrees)
{
    const auto engine = MakeCoverSubtreeEngine(prepared.model);
    PlanOptions options;
    options.subtrees = subtrees;
    return BuildSearchPlan(prepared.model, prepared.start, *engine, options);
}

ParallelResult RunAll(
    const Prepared& prepared, const SearchPlan& plan, ParallelOptions options, Collector& collector)
{
    return RunParallelSearch(prepared.model, prepared.start, plan,
        ShareRange { 0, plan.items.size() }, options, collector);
}

bool IsSubsequence(const Solutions& part, const Solutions& whole)
{
    std::size_t at = 0;
    for (const auto& solution : part) {
        while (at < whole.size() && whole[at] != solution)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

// Random puzzles small enough to search whole in a test, with the single-thread result.
struct Case
{
    Puzzle puzzle;
    Prepared prepared;
    Whole whole;
};

std::vector<Case> RandomCases(unsigned seed, int wanted)
{
    std::mt19937 random(seed);
    std::vector<Case> cases;
    for (int round = 0; round < 400 && static_cast<int>(cases.size()) < wanted; ++round) {
        Puzzle puzzle = test::RandomPuzzle(random, 5);
        Prepared prepared = Prepare(puzzle);
        Whole whole = SearchWhole(prepared, 400);
        if (!whole.complete)
            continue;
        cases.push_back(Case { std::move(puzzle), std::move(prepared), std::move(whole) });
    }
    return cases;
}

TEST(ParallelSearch, RandomPuzzlesGiveTheSingleThreadSolutionsAndCounters)
{
    const std::vector<Case> cases = RandomCases(7, 40);
    ASSERT_GE(cases.size(), 20u);
    int withSolutions = 0;
    for (const Case& c : cases) {
        withSolutions += c.whole.solutions.empty() ? 0 : 1;
        for (const std::size_t subtrees :
            { std::size_t { 1 }, std::size_t { 9 }, std::size_t { 200 } }) {
            const SearchPlan plan = Plan(c.prepared, subtrees);
            ASSERT_TRUE(plan.valid) << c.puzzle.description;
            for (const int threads : { 2, 3, 8 }) {
                ParallelOptions options;
                options.threads = threads;
                options.memoryLimit
                    = threads == 3 ? 0 : kDefaultSpoolLimit; // 3: every chunk spooled
                Collector collector;
                const ParallelResult result = RunAll(c.prepared, plan, options, collector);
                ASSERT_EQ(result.end, ParallelEnd::Done);
                ASSERT_TRUE(result.valid);
                ASSERT_EQ(collector.solutions, c.whole.solutions)
                    << c.puzzle.description << " threads " << threads << " subtrees " << subtrees;
                EXPECT_EQ(result.counters.nodes + plan.counters.nodes, c.whole.counters.nodes)
                    << c.puzzle.description;
                EXPECT_EQ(result.counters.updates + plan.counters.updates, c.whole.counters.updates)
                    << c.puzzle.description;
                EXPECT_EQ(result.solutions, c.whole.solutions.size());
            }
        }
    }
    EXPECT_GT(withSolutions, 5);
}

// One subtree and many idle threads: the running search hands its rest on again and again.
TEST(ParallelSearch, HandsWorkOnToIdleThreadsAndKeepsTheOrder)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const Whole whole = SearchWhole(prepared);
    ASSERT_EQ(whole.solutions.size(), 18u);
    SearchPlan plan = Plan(prepared, 1);
    ASSERT_EQ(plan.SubtreeCount(), 1u);
    for (const std::size_t limit : { std::size_t { 0 }, kDefaultSpoolLimit }) {
        ParallelOptions options;
        options.threads = 8;
        options.memoryLimit = limit;
        Collector collector;
        const ParallelResult result = RunAll(prepared, plan, options, collector);
        EXPECT_EQ(collector.solutions, whole.solutions);
        EXPECT_EQ(result.counters.nodes + plan.counters.nodes, whole.counters.nodes);
        EXPECT_EQ(result.counters.updates + plan.counters.updates, whole.counters.updates);
        EXPECT_EQ(result.runs, 1 + result.handedOn);
        if (limit == 0) {
            EXPECT_GT(result.spooledBytes, 0u);
        }
    }
}

TEST(ParallelSearch, CountsWithoutKeepingSolutions)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const SearchPlan plan = Plan(prepared, 6);
    ParallelOptions options;
    options.threads = 4;
    options.countOnly = true;
    Collector collector;
    const ParallelResult result = RunAll(prepared, plan, options, collector);
    EXPECT_TRUE(collector.solutions.empty());
    EXPECT_EQ(collector.counted, 18u);
    EXPECT_EQ(result.solutions, 18u);
    EXPECT_EQ(result.lastSolutionSize, 7);
    EXPECT_EQ(result.spooledBytes, 0u);
}

struct LimitCase
{
    bool countOnly;
    std::int64_t limit;
    std::uint64_t expected;
    ParallelEnd end;
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << (c.countOnly ? "counting" : "files") << ", limit " << c.limit;
}

class SolutionLimits : public testing::TestWithParam<LimitCase>
{ };

// The first solutions in search order, as the single-thread search with the same limit.
TEST_P(SolutionLimits, DeliverTheFirstSolutionsInOrder)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const Whole whole = SearchWhole(prepared);
    const SearchPlan plan = Plan(prepared, 12);
    ParallelOptions options;
    options.threads = 3;
    options.countOnly = GetParam().countOnly;
    options.maxSolutions = GetParam().limit;
    Collector collector;
    const ParallelResult result = RunAll(prepared, plan, options, collector);
    EXPECT_EQ(result.end, GetParam().end);
    EXPECT_EQ(result.solutions, GetParam().expected);
    if (GetParam().countOnly) {
        EXPECT_EQ(collector.counted, GetParam().expected);
    } else {
        const Solutions first(whole.solutions.begin(),
            whole.solutions.begin() + static_cast<std::ptrdiff_t>(GetParam().expected));
        EXPECT_EQ(collector.solutions, first);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, SolutionLimits,
    testing::Values(LimitCase { false, 5, 5, ParallelEnd::Limit },
        LimitCase { false, 18, 18, ParallelEnd::Limit },
        LimitCase { false, 19, 18, ParallelEnd::Done },
        LimitCase { true, 7, 7, ParallelEnd::Limit },
        LimitCase { true, 40, 18, ParallelEnd::Done }));

TEST(ParallelSearch, RefusedSolutionEndsDelivery)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const Whole whole = SearchWhole(prepared);
    Collector collector;
    collector.refuse = [](const Collector& c) { return c.solutions.size() == 3; };
    ParallelOptions options;
    options.threads = 2;
    const ParallelResult result = RunAll(prepared, Plan(prepared, 8), options, collector);
    EXPECT_EQ(result.end, ParallelEnd::Refused);
    EXPECT_EQ(collector.solutions, Solutions(whole.solutions.begin(), whole.solutions.begin() + 3));
}

// An interrupt keeps every solution found, in search order: a subsequence of the whole search.
TEST(ParallelSearch, InterruptDeliversOnlySolutionsOfTheWholeSearchInOrder)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(5, 8), { 1, 2, 3, 4 }));
    const Whole prefixOfWhole = SearchWhole(prepared, 3000);
    ASSERT_FALSE(prefixOfWhole.complete);
    const SearchPlan plan = Plan(prepared, 40);
    for (const int threads : { 2, 8 }) {
        Collector collector;
        collector.stopWhen
            = [](const Collector& c) { return c.progressReports > 4 || c.solutions.size() > 50; };
        ParallelOptions options;
        options.threads = threads;
        options.stop = &collector.stop;
        options.progressMilliseconds = 50;
        const ParallelResult result = RunAll(prepared, plan, options, collector);
        EXPECT_EQ(result.end, ParallelEnd::Interrupted);
        // Every delivered solution is a cover the whole search finds; the order is checked on
        // the solutions of the first subtrees, which the single-thread cut reaches.
        Solutions early;
        for (const auto& solution : collector.solutions) {
            if (!prefixOfWhole.solutions.empty() && solution <= prefixOfWhole.solutions.back())
                early.push_back(solution);
        }
        EXPECT_TRUE(std::is_sorted(collector.solutions.begin(), collector.solutions.end()));
        EXPECT_TRUE(IsSubsequence(early, prefixOfWhole.solutions));
    }
}

// A worker's engine that runs out of memory on the chosen run (counted over all workers).
std::atomic<int> gRunsBeforeFailure { 0 };

class FailingEngine final : public SubtreeEngine
{
public:
    explicit FailingEngine(const PlacementModel& model)
        : engine_(MakeCoverSubtreeEngine(model))
    { }
    bool Run(SubtreeEvents& events, const SearchStart& start, SearchCounters& counters,
        std::span<const std::int32_t> prefix) override
    {
        if (gRunsBeforeFailure.fetch_sub(1) == 1)
            throw std::bad_alloc();
        return engine_->Run(events, start, counters, prefix);
    }

private:
    std::unique_ptr<SubtreeEngine> engine_;
};

std::unique_ptr<SubtreeEngine> MakeFailingEngine(const PlacementModel& model)
{
    return std::make_unique<FailingEngine>(model);
}

// Memory running out in a worker, or on the calling thread while it delivers, stops the whole
// search like an interrupt (what was delivered is a prefix of the whole search: a subtree that
// was lost leaves no gap) and says so; it never escapes a thread, which would abort the program.
TEST(ParallelSearch, MemoryRunningOutStopsTheSearchInsteadOfAborting)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const Whole whole = SearchWhole(prepared);
    const SearchPlan plan = Plan(prepared, 24);
    ASSERT_GT(plan.SubtreeCount(), 6u);
    for (const int failingRun : { 1, 5 }) {
        for (const int threads : { 1, 4 }) {
            gRunsBeforeFailure = failingRun;
            ParallelOptions options;
            options.threads = threads;
            options.engine = &MakeFailingEngine;
            Collector collector;
            const ParallelResult result = RunAll(prepared, plan, options, collector);
            EXPECT_EQ(result.end, ParallelEnd::MemoryExhausted) << failingRun << " " << threads;
            ASSERT_LE(collector.solutions.size(), whole.solutions.size());
            EXPECT_EQ(collector.solutions,
                Solutions(whole.solutions.begin(),
                    whole.solutions.begin()
                        + static_cast<std::ptrdiff_t>(collector.solutions.size())))
                << failingRun << " " << threads;
            // On one thread the runs follow the plan, so the lost subtree is a known one with
            // solutions in and after it; on several, which run fails depends on the schedule.
            if (threads == 1) {
                EXPECT_LT(collector.solutions.size(), whole.solutions.size());
            }
        }
    }
    gRunsBeforeFailure = 0;

    Collector collector;
    collector.refuse = [](const Collector& c) -> bool {
        if (c.solutions.size() == 2)
            throw std::bad_alloc();
        return false;
    };
    ParallelOptions options;
    options.threads = 4;
    const ParallelResult result = RunAll(prepared, plan, options, collector);
    EXPECT_EQ(result.end, ParallelEnd::MemoryExhausted);
    EXPECT_EQ(collector.solutions, Solutions(whole.solutions.begin(), whole.solutions.begin() + 2));
}

// The thread count fits the engines into half the available memory, never below one thread.
TEST(ParallelSearch, ThreadsAreCappedByTheMemoryTheEnginesNeed)
{
    struct Row
    {
        int requested;
        std::uint64_t engineBytes;
        std::uint64_t available;
        int threads;
    };
    for (const Row& row :
        std::initializer_list<Row> { { 16, 100, 0, 16 }, { 16, 0, 1000, 16 }, { 16, 100, 1000, 5 },
            { 16, 100, 100, 1 }, { 16, 1000, 10, 1 }, { 4, 100, 1u << 20, 4 }, { 0, 100, 1000, 1 },
            { 128, std::uint64_t { 186 } << 20, std::uint64_t { 23 } << 30, 63 } }) {
        EXPECT_EQ(ThreadsWithinMemory(row.requested, row.engineBytes, row.available), row.threads)
            << row.requested << " " << row.engineBytes << " " << row.available;
    }

    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const Whole whole = SearchWhole(prepared);
    const SearchPlan plan = Plan(prepared, 8);
    const std::uint64_t engine = CoverEngineBytes(prepared.model);
    for (const auto& [available, threads] : std::initializer_list<std::pair<std::uint64_t, int>> {
             { 1, 1 }, { 6 * engine, 3 }, { 1000 * engine, 8 } }) {
        ParallelOptions options;
        options.threads = 8;
        options.fitThreadsToMemory = true;
        options.availableMemory = available;
        Collector collector;
        const ParallelResult result = RunAll(prepared, plan, options, collector);
        EXPECT_EQ(result.threads, threads);
        EXPECT_EQ(collector.solutions, whole.solutions);
    }
    EXPECT_GT(AvailableMemoryBytes(), 0u);
}

// Once the interrupt is seen nothing more is delivered: the workers may have found many more
// solutions than were delivered, and that backlog is dropped rather than written out first.
TEST(ParallelSearch, InterruptEndsDeliveryAtOnce)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(5, 8), { 1, 2, 3, 4 }));
    const Whole whole = SearchWhole(prepared, 3000);
    ASSERT_GE(whole.solutions.size(), 20u);
    const SearchPlan plan = Plan(prepared, 40);
    for (const int threads : { 2, 8 }) {
        Collector collector;
        std::size_t atInterrupt = 0;
        // The stop is read before every solution delivered: none comes after it.
        collector.stopWhen = [&](const Collector& c) {
            if (c.solutions.size() < 20)
                return false;
            if (atInterrupt == 0)
                atInterrupt = c.solutions.size();
            return true;
        };
        // Slow delivery, so that the workers run far ahead of it.
        collector.refuse = [](const Collector&) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return false;
        };
        ParallelOptions options;
        options.threads = threads;
        options.stop = &collector.stop;
        const ParallelResult result = RunAll(prepared, plan, options, collector);
        EXPECT_EQ(result.end, ParallelEnd::Interrupted);
        ASSERT_GT(atInterrupt, 0u);
        EXPECT_EQ(collector.solutions.size(), atInterrupt);
        ASSERT_LE(atInterrupt, whole.solutions.size());
        EXPECT_EQ(collector.solutions,
            Solutions(whole.solutions.begin(),
                whole.solutions.begin() + static_cast<std::ptrdiff_t>(atInterrupt)));
    }
}

// The head of the search: the first solutions in search order, found on one engine within its
// budget, searched as a plan that needs no subtree; a tree that holds fewer is searched whole, with
// the whole search's counters, and a budget spent before the solutions are found asks for a plan.
TEST(ParallelPlan, TheHeadOfTheSearchIsItsFirstSolutions)
{
    const std::vector<Case> cases = RandomCases(11, 30);
    ASSERT_GE(cases.size(), 15u);
    int cut = 0;
    for (const Case& c : cases) {
        const std::uint64_t total = c.whole.solutions.size();
        for (const std::uint64_t wanted : { std::uint64_t { 1 }, std::uint64_t { 3 }, total + 1 }) {
            const auto engine = MakeCoverSubtreeEngine(c.prepared.model);
            SearchPlan plan;
            ASSERT_TRUE(PlanHeadOfSearch(
                c.prepared.start, *engine, wanted, c.whole.counters.nodes + kEntriesPerPump, plan))
                << c.puzzle.description;
            const std::size_t kept = static_cast<std::size_t>(std::min(wanted, total));
            ASSERT_EQ(plan.items.size(), kept) << c.puzzle.description;
            EXPECT_EQ(plan.SubtreeCount(), 0u);
            if (wanted > total) {
                EXPECT_EQ(plan.counters.nodes, c.whole.counters.nodes) << c.puzzle.description;
                EXPECT_EQ(plan.counters.updates, c.whole.counters.updates);
            } else {
                EXPECT_LE(plan.counters.nodes, c.whole.counters.nodes);
            }
            ParallelOptions options;
            options.threads = 4;
            options.maxSolutions = static_cast<std::int64_t>(wanted);
            Collector collector;
            const ParallelResult result = RunAll(c.prepared, plan, options, collector);
            EXPECT_EQ(result.end, wanted > total ? ParallelEnd::Done : ParallelEnd::Limit);
            EXPECT_EQ(result.threads, 0); // nothing left for a worker
            EXPECT_EQ(collector.solutions,
                Solutions(c.whole.solutions.begin(),
                    c.whole.solutions.begin() + static_cast<std::ptrdiff_t>(kept)))
                << c.puzzle.description << " wanted " << wanted;

            // One pump point's worth of nodes does not reach the end of a larger tree.
            if (c.whole.counters.nodes > 2 * kEntriesPerPump) {
                SearchPlan untouched;
                untouched.counters.nodes = 7;
                if (!PlanHeadOfSearch(c.prepared.start, *engine, total + 1, 1, untouched)) {
                    ++cut;
                    EXPECT_EQ(untouched.counters.nodes, 7u);
                    EXPECT_TRUE(untouched.items.empty());
                }
            }
        }
    }
    EXPECT_GT(cut, 0);
}

// A planner's engine that requests the stop flag during its `stopAt`-th run, a split.
class StoppingEngine final : public SubtreeEngine
{
public:
    StoppingEngine(const PlacementModel& model, StopFlag& stop, int stopAt)
        : engine_(MakeCoverSubtreeEngine(model))
        , stop_(stop)
        , stopAt_(stopAt)
    { }
    bool Run(SubtreeEvents& events, const SearchStart& start, SearchCounters& counters,
        std::span<const std::int32_t> prefix) override
    {
        if (++runs == stopAt_)
            stop_.Request();
        return engine_->Run(events, start, counters, prefix);
    }
    int runs = 0;

private:
    std::unique_ptr<SubtreeEngine> engine_;
    StopFlag& stop_;
    int stopAt_;
};

// A stop while planning leaves a plan that still covers the whole search, in fewer subtrees:
// the split during which it came is the last.
TEST(ParallelPlan, AStopEndsThePlanningWithAPlanOfTheWholeSearch)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const Whole whole = SearchWhole(prepared);
    ASSERT_TRUE(whole.complete);
    StopFlag stop;
    StoppingEngine engine(prepared.model, stop, 3);
    PlanOptions planOptions;
    planOptions.subtrees = 100;
    planOptions.stop = &stop;
    const SearchPlan plan = BuildSearchPlan(prepared.model, prepared.start, engine, planOptions);
    EXPECT_TRUE(plan.stopped);
    EXPECT_EQ(engine.runs, 3);
    EXPECT_LT(plan.items.size(), 100u);
    Collector collector;
    ParallelOptions options;
    options.threads = 3;
    const ParallelResult result = RunAll(prepared, plan, options, collector);
    EXPECT_EQ(result.end, ParallelEnd::Done);
    EXPECT_EQ(collector.solutions, whole.solutions);
}

struct EdgeCase
{
    const char* name;
    std::function<Puzzle()> make;
    std::size_t solutions;
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParallelEdges : public testing::TestWithParam<EdgeCase>
{ };

TEST_P(ParallelEdges, MatchTheSingleThreadSearch)
{
    const Puzzle puzzle = GetParam().make();
    const Prepared prepared = Prepare(puzzle);
    const Whole whole = SearchWhole(prepared);
    ASSERT_EQ(whole.solutions.size(), GetParam().solutions);
    for (const std::size_t subtrees : { std::size_t { 1 }, std::size_t { 64 } }) {
        const SearchPlan plan = Plan(prepared, subtrees);
        for (const int threads : { 1, 16 }) {
            ParallelOptions options;
            options.threads = threads;
            Collector collector;
            const ParallelResult result = RunAll(prepared, plan, options, collector);
            EXPECT_EQ(result.end, ParallelEnd::Done);
            EXPECT_EQ(collector.solutions, whole.solutions);
            EXPECT_EQ(result.counters.nodes + plan.counters.nodes, whole.counters.nodes);
        }
    }
}

Puzzle NoFreeCells()
{
    Puzzle puzzle = PolyhexPuzzle(test::Parallelogram(2, 2), { 1 });
    ForEachCell(puzzle.field.width, puzzle.field.height,
        [&](int c, int r) { puzzle.field.Cell(c, r) = CELL_BLOCKED_BASE; });
    return puzzle;
}

Puzzle NoCopies()
{
    Puzzle puzzle = PolyhexPuzzle(test::Parallelogram(2, 2), { 1, 2 });
    for (PieceRecord& piece : puzzle.table)
        piece.copies = 0;
    return puzzle;
}

INSTANTIATE_TEST_SUITE_P(Trees, ParallelEdges,
    testing::Values(
        // The root is a dead end: a free cell no piece covers.
        EdgeCase { "EmptyTree",
            [] {
                return PolyhexPuzzle(test::Shape { HexCoord { 0, 0 } }, { 2 });
            },
            0 },
        // A solution at depth 0.
        EdgeCase { "NoFreeCells", NoFreeCells, 1 }, EdgeCase { "NoCopies", NoCopies, 1 },
        // One placement fits: one subtree below the root, whatever the plan asks for.
        EdgeCase {
            "OneSubtree", [] { return PolyhexPuzzle(test::Parallelogram(1, 1), { 1 }); }, 1 },
        EdgeCase {
            "FewSubtrees", [] { return PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }); }, 18 }),
    [](const testing::TestParamInfo<EdgeCase>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------

// A run that is asked for work midway: what it found, then the rest of its subtree as subtrees.
// Running each of those the same way, in place, gives the whole search, counters included.
class Splitting : public SubtreeOutput
{
public:
    Splitting(const Prepared& prepared, CoverEngine<SubtreeEvents>& engine)
        : prepared_(prepared)
        , engine_(engine)
    { }
    Solutions solutions;
    SearchCounters total;
    int runs = 0;
    int handedOn = 0;

    void Search(std::vector<std::int32_t> prefix)
    {
        ++runs;
        std::atomic<int> idle { 1 };
        std::atomic<bool> claim { false };
        SubtreeSignals signals;
        signals.idleWorkers = &idle;
        signals.handOnClaim = &claim;
        SearchCounters counters;
        std::vector<std::vector<std::int32_t>> subtrees;
        pending_ = &subtrees;
        SubtreeEvents events(*this, signals, counters, static_cast<int>(prefix.size()));
        ASSERT_TRUE(engine_.Run(events, prepared_.start, counters, prefix));
        EXPECT_EQ(events.Claimed(), claim.load());
        EXPECT_EQ(events.HandedOn(), subtrees.size());
        total.nodes += events.OwnNodes();
        total.updates += events.OwnUpdates();
        handedOn += static_cast<int>(subtrees.size());
        // Replay this run's output in order: its solutions were recorded as they came, and the
        // marker of each subtree stands where it was handed on.
        std::vector<Entry> entries = std::move(entries_);
        entries_.clear();
        for (const Entry& entry : entries) {
            if (entry.subtree < 0)
                solutions.push_back(entry.solution);
            else
                Search(subtrees[static_cast<std::size_t>(entry.subtree)]);
        }
    }

    void AddSolution(int d, const std::int32_t* chosen) override
    {
        entries_.push_back(Entry { std::vector<std::int32_t>(chosen, chosen + d), -1 });
    }
    void AddSubtree(const std::int32_t* prefix, int length) override
    {
        pending_->emplace_back(prefix, prefix + length);
        entries_.push_back(Entry { {}, static_cast<int>(pending_->size()) - 1 });
    }

private:
    struct Entry
    {
        std::vector<std::int32_t> solution;
        int subtree = -1;
    };
    const Prepared& prepared_;
    CoverEngine<SubtreeEvents>& engine_;
    std::vector<Entry> entries_;
    std::vector<std::vector<std::int32_t>>* pending_ = nullptr;
};

TEST(SubtreeEvents, HandingOnMidwayKeepsTheWholeSearch)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Hexagon(3, 2, 6), { 3, 4 }));
    const Whole whole = SearchWhole(prepared);
    ASSERT_GT(whole.counters.nodes, 20 * kNodesBeforeHandOn);
    ASSERT_FALSE(whole.solutions.empty());
    CoverEngine<SubtreeEvents> engine(prepared.model);
    Splitting splitting(prepared, engine);
    splitting.Search({});
    EXPECT_GT(splitting.handedOn, 20);
    EXPECT_EQ(splitting.solutions, whole.solutions);
    EXPECT_EQ(splitting.total.nodes, whole.counters.nodes);
    EXPECT_EQ(splitting.total.updates, whole.counters.updates);
}

TEST(SearchPlan, ItemsInOrderMakeUpTheWholeSearch)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    const Whole whole = SearchWhole(prepared);
    for (const std::size_t subtrees :
        { std::size_t { 1 }, std::size_t { 5 }, std::size_t { 50 }, std::size_t { 5000 } }) {
        const SearchPlan plan = Plan(prepared, subtrees);
        ASSERT_TRUE(plan.valid);
        if (subtrees <= 50) {
            EXPECT_GE(plan.SubtreeCount(), subtrees);
        }
        Solutions solutions;
        SearchCounters total = plan.counters;
        CoverEngine<SubtreeEvents> engine(prepared.model);
        for (const PlanItem& item : plan.items) {
            if (item.solution) {
                solutions.push_back(item.path);
                continue;
            }
            struct Out : SubtreeOutput
            {
                Solutions* solutions = nullptr;
                void AddSolution(int d, const std::int32_t* chosen) override
                {
                    solutions->emplace_back(chosen, chosen + d);
                }
                void AddSubtree(const std::int32_t*, int) override { ADD_FAILURE(); }
            } out;
            out.solutions = &solutions;
            SearchCounters counters;
            const SubtreeSignals signals;
            SubtreeEvents events(out, signals, counters, static_cast<int>(item.path.size()));
            ASSERT_TRUE(engine.Run(events, prepared.start, counters, item.path));
            total.nodes += events.OwnNodes();
            total.updates += events.OwnUpdates();
        }
        EXPECT_EQ(solutions, whole.solutions) << subtrees;
        EXPECT_EQ(total.nodes, whole.counters.nodes) << subtrees;
        EXPECT_EQ(total.updates, whole.counters.updates) << subtrees;
    }
}

TEST(SearchPlan, IsTheSameEveryTime)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Hexagon(3, 2, 6), { 3, 4 }));
    const SearchPlan a = Plan(prepared, 100);
    const SearchPlan b = Plan(prepared, 100);
    ASSERT_EQ(a.items.size(), b.items.size());
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        EXPECT_EQ(a.items[i].path, b.items[i].path);
        EXPECT_EQ(a.items[i].estimate, b.items[i].estimate);
    }
}

TEST(SearchPlan, SharesCoverEveryItemOnceInOrder)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(5, 8), { 1, 2, 3, 4 }));
    for (const int n : { 1, 2, 5, 7, 40 }) {
        const SearchPlan plan = Plan(prepared, SubtreesForShares(n));
        std::size_t next = 0;
        std::uint64_t total = 0;
        std::uint64_t largest = 0;
        for (const PlanItem& item : plan.items)
            total += item.estimate;
        for (int k = 1; k <= n; ++k) {
            const ShareRange share = PlanShare(plan, k, n);
            EXPECT_EQ(share.first, next) << k << "/" << n;
            EXPECT_LE(share.first, share.end);
            next = share.end;
            std::uint64_t cost = 0;
            for (std::size_t i = share.first; i < share.end; ++i)
                cost += plan.items[i].estimate;
            largest = std::max(largest, cost);
        }
        EXPECT_EQ(next, plan.items.size()) << n;
        if (n <= 7) {
            EXPECT_LE(largest, 2 * total / static_cast<std::uint64_t>(n)) << n;
        }
    }
    const SearchPlan plan = Plan(prepared, 10);
    EXPECT_EQ(PlanShare(plan, 0, 3).end, 0u);
    EXPECT_EQ(PlanShare(plan, 4, 3).end, 0u);
}

TEST(SubtreeEstimator, IsExactOnALeafAndRejectsAPathTheSearchDoesNotTake)
{
    const Prepared prepared = Prepare(PolyhexPuzzle(test::Parallelogram(4, 7), { 4 }));
    SubtreeEstimator estimator(prepared.model, prepared.start);
    const Whole whole = SearchWhole(prepared);
    EXPECT_EQ(estimator.Estimate(whole.solutions.front(), 4, 1), 1u);
    const std::int32_t impossible[1] = { prepared.model.PlacementCount() - 1 };
    EXPECT_EQ(estimator.Estimate(impossible, 4, 1), 0u);
    // Many probes of the whole tree come within a small factor of its size.
    const std::uint64_t estimate = estimator.Estimate({}, 2000, 3);
    EXPECT_GT(estimate, whole.counters.nodes / 3);
    EXPECT_LT(estimate, whole.counters.nodes * 3);
}

// With one solution per symmetry class the search places the restricted piece first over its
// representatives: the estimates follow that tree (a subtree below a representative is a path
// the search takes) and come as close to its size as the plain tree's do.
TEST(SubtreeEstimator, FollowsTheReducedTreeOfAUniqueSearch)
{
    Prepared prepared = Prepare(PolyhexPuzzle(test::Hexagon(4, 3, 7), { 3, 4 }));
    prepared.start.symmetry = MakeSymmetryReduction(prepared.model, prepared.start.copies);
    ASSERT_TRUE(prepared.start.symmetry->PlaceFirst());
    const Whole whole = SearchWhole(prepared);
    ASSERT_EQ(whole.solutions.size(), 12290u);
    SubtreeEstimator estimator(prepared.model, prepared.start);
    const std::uint64_t estimate = estimator.Estimate({}, 2000, 3);
    EXPECT_GT(estimate, whole.counters.nodes / 3);
    EXPECT_LT(estimate, whole.counters.nodes * 3);
    EXPECT_EQ(estimator.Estimate(whole.solutions.front(), 4, 1), 1u);
    // A placement of the piece that is no representative is no path of the reduced search.
    const SymmetryReduction& reduction = *prepared.start.symmetry;
    std::int32_t other = reduction.FirstBegin();
    while (((reduction.RootMask()[static_cast<std::size_t>(other) / 64] >> (other % 64)) & 1u) != 0)
        ++other;
    const std::int32_t notRepresentative[1] = { other };
    EXPECT_EQ(estimator.Estimate(notRepresentative, 4, 1), 0u);
    const SearchPlan plan = Plan(prepared, 64);
    std::uint64_t total = 0;
    for (const PlanItem& item : plan.items) {
        if (!item.solution) {
            EXPECT_GT(estimator.Estimate(item.path, 4, 1), 0u);
        }
        total += item.estimate;
    }
    // The shares of the plan are balanced by estimates of the reduced tree.
    for (int k = 1; k <= 4; ++k) {
        const ShareRange share = PlanShare(plan, k, 4);
        std::uint64_t cost = 0;
        for (std::size_t i = share.first; i < share.end; ++i)
            cost += plan.items[i].estimate;
        EXPECT_LE(cost, total / 2) << k;
    }
}

} // namespace
} // namespace kv
