#include "core/search/parallel/parallel_plan.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

namespace kv {

namespace {

// Collects an expansion run's output as plan items.
class PlanCollector final : public SubtreeOutput
{
public:
    std::vector<PlanItem> items;
    void AddSolution(int d, const std::int32_t* chosen) override
    {
        PlanItem item;
        item.path.assign(chosen, chosen + d);
        item.solution = true;
        items.push_back(std::move(item));
    }
    void AddSubtree(const std::int32_t* prefix, int length) override
    {
        PlanItem item;
        item.path.assign(prefix, prefix + length);
        items.push_back(std::move(item));
    }
};

} // namespace

std::size_t SearchPlan::SubtreeCount() const
{
    return static_cast<std::size_t>(std::count_if(
        items.begin(), items.end(), [](const PlanItem& item) { return !item.solution; }));
}

namespace {

// Splits the subtrees of `items` best-first until there are options.subtrees of them (or no
// more can be split), the plan's items in search order; the splitting runs' counters are the
// plan's. `items` are disjoint and their estimates made by `estimator`.
SearchPlan SplitItems(std::vector<PlanItem> items, SubtreeEstimator& estimator,
    const SearchStart& start, SubtreeEngine& engine, const PlanOptions& options)
{
    SearchPlan plan;

    // Subtrees waiting to be split, the largest on top and the earliest in search order among
    // equals. The search order of two items that are not nested is the order of their paths
    // compared placement by placement: a node's candidates are tried in ascending number.
    const auto smaller = [](const PlanItem& a, const PlanItem& b) {
        if (a.estimate != b.estimate)
            return a.estimate < b.estimate;
        return b.path < a.path;
    };
    std::vector<PlanItem> heap;
    std::vector<PlanItem> done;
    for (PlanItem& item : items) {
        if (item.solution) {
            done.push_back(std::move(item));
        } else {
            heap.push_back(std::move(item));
            std::push_heap(heap.begin(), heap.end(), smaller);
        }
    }

    const std::size_t target = std::max<std::size_t>(options.subtrees, 1);
    const std::size_t maxSplits = options.maxSplits != 0 ? options.maxSplits : 4 * target;
    const SubtreeSignals signals;
    const auto stopNow = [&] {
        if (!plan.stopped && StopAsked(options.stop))
            plan.stopped = true;
        return plan.stopped;
    };
    for (std::size_t split = 0; split < maxSplits && !heap.empty() && heap.size() < target;
         ++split) {
        if (stopNow())
            break;
        // A subtree of one node has nothing to split, and then neither has any other.
        if (heap.front().estimate <= 1)
            break;
        std::pop_heap(heap.begin(), heap.end(), smaller);
        const PlanItem item = std::move(heap.back());
        heap.pop_back();

        const int depth = static_cast<int>(item.path.size());
        PlanCollector children;
        SearchCounters counters;
        SubtreeEvents events(children, signals, counters, depth, depth);
        if (!engine.Run(events, start, counters, item.path)) {
            plan.valid = false;
            heap.push_back(item);
            std::push_heap(heap.begin(), heap.end(), smaller);
            break;
        }
        plan.counters.nodes += events.OwnNodes();
        plan.counters.updates += events.OwnUpdates();
        for (PlanItem& child : children.items) {
            if (child.solution) {
                done.push_back(std::move(child));
                continue;
            }
            // Once stopped, the children left keep the smallest estimate: the plan is abandoned.
            if (!stopNow())
                child.estimate = estimator.Estimate(child.path, options.probes, options.seed);
            heap.push_back(std::move(child));
            std::push_heap(heap.begin(), heap.end(), smaller);
        }
    }
    done.insert(
        done.end(), std::make_move_iterator(heap.begin()), std::make_move_iterator(heap.end()));
    std::sort(done.begin(), done.end(),
        [](const PlanItem& a, const PlanItem& b) { return a.path < b.path; });
    plan.items = std::move(done);
    return plan;
}

} // namespace

SearchPlan BuildSearchPlan(const PlacementModel& model, const SearchStart& start,
    SubtreeEngine& engine, const PlanOptions& options)
{
    SubtreeEstimator estimator(model, start);
    std::vector<PlanItem> root(1);
    root[0].estimate = estimator.Estimate({}, options.probes, options.seed);
    return SplitItems(std::move(root), estimator, start, engine, options);
}

SearchPlan RefineSearchPlan(const PlacementModel& model, const SearchStart& start,
    SubtreeEngine& engine, const SearchPlan& plan, ShareRange range, const PlanOptions& options)
{
    range.end = std::min(range.end, plan.items.size());
    range.first = std::min(range.first, range.end);
    SubtreeEstimator estimator(model, start);
    std::vector<PlanItem> items(plan.items.begin() + static_cast<std::ptrdiff_t>(range.first),
        plan.items.begin() + static_cast<std::ptrdiff_t>(range.end));
    return SplitItems(std::move(items), estimator, start, engine, options);
}

ShareRange PlanShare(const SearchPlan& plan, int k, int n)
{
    ShareRange range;
    const std::size_t count = plan.items.size();
    if (n < 1 || n > kMaxShares || k < 1 || k > n || count == 0)
        return range;
    std::uint64_t total = 0;
    for (const PlanItem& item : plan.items)
        total += item.estimate;
    int shift = 0;
    while ((total >> shift) > (std::uint64_t { 1 } << 40))
        ++shift;
    std::uint64_t scaledTotal = 0;
    for (const PlanItem& item : plan.items)
        scaledTotal += item.estimate >> shift;
    // Item i goes to the share in which the middle of its estimate falls; that share number
    // never decreases along the plan, so every share is a contiguous range.
    const auto shareOf = [&](std::uint64_t before, std::uint64_t own) {
        if (scaledTotal == 0)
            return 0;
        const std::uint64_t middle = 2 * before + own;
        const auto share
            = static_cast<int>(middle * static_cast<std::uint64_t>(n) / (2 * scaledTotal));
        return std::min(share, n - 1);
    };
    std::uint64_t before = 0;
    range.first = count;
    range.end = count;
    bool started = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t own = plan.items[i].estimate >> shift;
        const int share = shareOf(before, own);
        before += own;
        if (!started && share >= k - 1) {
            range.first = i;
            started = true;
        }
        if (share >= k) {
            range.end = i;
            break;
        }
    }
    if (range.end < range.first)
        range.end = range.first;
    return range;
}

namespace {

// Keeps the first `wanted` solutions of a run and stops it at the next pump point after the
// last of them.
class HeadCollector final : public SubtreeOutput
{
public:
    explicit HeadCollector(std::uint64_t wanted)
        : wanted_(wanted)
    { }
    std::vector<PlanItem> items;
    StopFlag enough;
    void AddSolution(int d, const std::int32_t* chosen) override
    {
        if (items.size() >= wanted_)
            return;
        PlanItem item;
        item.path.assign(chosen, chosen + d);
        item.solution = true;
        items.push_back(std::move(item));
        if (items.size() >= wanted_)
            enough.Request();
    }
    // A run that hands nothing on never reports a subtree.
    void AddSubtree(const std::int32_t*, int) override { }

private:
    std::uint64_t wanted_;
};

} // namespace

bool PlanHeadOfSearch(const SearchStart& start, SubtreeEngine& engine, std::uint64_t wanted,
    std::uint64_t nodeBudget, SearchPlan& plan)
{
    wanted = std::max<std::uint64_t>(wanted, 1);
    HeadCollector head(wanted);
    SubtreeSignals signals;
    signals.stop = &head.enough;
    signals.nodeBudget = std::max<std::uint64_t>(nodeBudget, 1);
    SearchCounters counters;
    SubtreeEvents events(head, signals, counters, 0);
    if (!engine.Run(events, start, counters, {}))
        return false;
    // Stopped for the solutions, or not stopped at all: the tree holds no more than it found.
    const bool found = head.items.size() >= wanted;
    if (!found && events.Cut())
        return false;
    plan = SearchPlan {};
    plan.items = std::move(head.items);
    plan.counters.nodes = events.OwnNodes();
    plan.counters.updates = events.OwnUpdates();
    return true;
}

std::uint64_t HeadNodeBudget(std::uint64_t wanted)
{
    constexpr std::uint64_t kNodesPerSolution = std::uint64_t { 1 } << 15;
    const std::uint64_t solutions
        = std::clamp<std::uint64_t>(wanted, 1, static_cast<std::uint64_t>(kHeadSolutionsAtMost));
    return solutions * kNodesPerSolution;
}

std::size_t SubtreesForShares(int n)
{
    const auto shares = static_cast<std::size_t>(std::clamp(n, 1, kMaxShares));
    return std::min<std::size_t>(std::max<std::size_t>(64, 32 * shares), std::size_t { 1 } << 17);
}

std::size_t SubtreesForThreads(int threads)
{
    const auto workers = static_cast<std::size_t>(std::clamp(threads, 1, 4096));
    return 16 * workers;
}

} // namespace kv
