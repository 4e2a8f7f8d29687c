// The cost of a search's first few solutions on many threads: a run with a solution limit N on
// 1 and on all cores, the way such a run searches (the head of the search on one engine first,
// planning only when that is not enough) against cutting the search into the threads' subtrees
// first, each timed from the start of the planning to the last worker's end. Both must deliver
// the single-thread engine's first N solutions; the table gives the wall time, the nodes and the
// ratio of the two ways. With --repeat the runs take turns and each keeps its best.
//
//   bench_first_solutions [--limits N,N,...] [--threads N,N,...] [--repeat N]
//
// The instance is the 22 pentahexes on the 10 x 11 parallelogram, whose plan on many threads
// costs far more than its first solutions. Run on request; it is never part of the test suite.

#include "core/search/engine/search_engine.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"
#include "tests/support/bench_options.h"
#include "tests/support/puzzles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kv;
using Solutions = std::vector<std::vector<std::int32_t>>;

// The single-thread engine's first `limit` solutions.
struct FirstOnes : CountingEvents
{
    Solutions solutions;
    std::size_t limit = 0;
    void Solution(int d, const std::int32_t* chosen)
    {
        solutions.emplace_back(chosen, chosen + d);
        if (solutions.size() >= limit)
            interrupted = true;
    }
};

class Keeper : public ParallelConsumer
{
public:
    Solutions solutions;
    bool Solution(int d, const std::int32_t* chosen) override
    {
        solutions.emplace_back(chosen, chosen + d);
        return true;
    }
};

struct Timing
{
    double seconds = 0;
    std::uint64_t nodes = 0;
    bool head = false; // the head of the search was enough
    Solutions solutions;
};

Timing TimeRun(const PlacementModel& model, const SearchStart& start, int threads,
    std::int64_t limit, bool headFirst)
{
    const auto t0 = test::BenchClock::now();
    const auto engine = MakeCoverSubtreeEngine(model);
    SearchPlan plan;
    Timing timing;
    timing.head = headFirst && limit <= kHeadSolutionsAtMost
        && PlanHeadOfSearch(start, *engine, static_cast<std::uint64_t>(limit),
            HeadNodeBudget(static_cast<std::uint64_t>(limit)), plan);
    if (!timing.head) {
        PlanOptions planOptions;
        planOptions.subtrees = SubtreesForThreads(threads);
        plan = BuildSearchPlan(model, start, *engine, planOptions);
    }
    ParallelOptions options;
    options.threads = threads;
    options.maxSolutions = limit;
    Keeper keeper;
    const ParallelResult result = RunParallelSearch(
        model, start, plan, ShareRange { 0, plan.items.size() }, options, keeper);
    timing.seconds = test::SecondsSince(t0);
    timing.nodes = plan.counters.nodes + result.counters.nodes;
    timing.solutions = std::move(keeper.solutions);
    return timing;
}

std::vector<int> NumberList(const char* text)
{
    std::vector<int> numbers;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        numbers.push_back(std::max(1, std::atoi(item.c_str())));
    return numbers;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> limits { 1, 10 };
    std::vector<int> threadCounts;
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--limits") == 0 && i + 1 < argc) {
            limits = NumberList(argv[++i]);
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threadCounts = NumberList(argv[++i]);
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                "usage: bench_first_solutions [--limits N,N,...] [--threads N,N,...] "
                "[--repeat N]\n");
            return 2;
        }
    }
    if (threadCounts.empty())
        threadCounts = { 1, test::AllCores() };

    const test::Puzzle puzzle = test::PolyhexPuzzle(test::Parallelogram(10, 11), { 5 });
    const PlacementModel model = BuildPlacementModel(
        PreparePlacementTable(puzzle.field, puzzle.table, puzzle.field.PieceCount));
    const SearchStart start = MakeSearchStart(puzzle.table, puzzle.field.PieceCount);
    std::printf("22 pentahexes on the 10 x 11 parallelogram: %d free cells, %d placements\n\n",
        model.FreeCellCount(), model.PlacementCount());
    std::printf(
        "| limit | threads | head first (s) |   nodes | plan first (s) |   nodes | ratio |\n");
    std::printf(
        "|------:|--------:|---------------:|--------:|---------------:|--------:|------:|\n");

    bool agree = true;
    for (const int limit : limits) {
        CoverEngine<FirstOnes> single(model);
        FirstOnes first;
        first.limit = static_cast<std::size_t>(limit);
        SearchCounters counters;
        single.Run(first, start, counters);
        for (const int threads : threadCounts) {
            Timing head;
            Timing planned;
            for (int round = 0; round < repeat; ++round) {
                Timing h = TimeRun(model, start, threads, limit, true);
                if (round == 0 || h.seconds < head.seconds)
                    head = std::move(h);
                Timing p = TimeRun(model, start, threads, limit, false);
                if (round == 0 || p.seconds < planned.seconds)
                    planned = std::move(p);
            }
            const bool same
                = head.solutions == first.solutions && planned.solutions == first.solutions;
            agree = agree && same;
            std::printf("| %5d | %7d | %14.3f | %7llu | %14.3f | %7llu | %5.3f |%s%s\n", limit,
                threads, head.seconds, static_cast<unsigned long long>(head.nodes), planned.seconds,
                static_cast<unsigned long long>(planned.nodes),
                planned.seconds > 0 ? head.seconds / planned.seconds : 0,
                head.head ? "" : "  (the head was not enough)", same ? "" : "  MISMATCH");
            std::fflush(stdout);
        }
    }
    return agree ? 0 : 1;
}
