#include "core/search/parallel_session.h"

#include "core/search/parallel/parallel_plan.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace kv {

namespace {

// Replays the delivered solutions through the session's events, in search order.
class ReplayConsumer final : public ParallelConsumer
{
public:
    ReplayConsumer(SessionEvents& events, std::vector<std::int32_t>& chosen,
        const ParallelSessionSettings& settings)
        : events_(events)
        , chosen_(chosen)
        , settings_(settings)
    { }

    bool Solution(int d, const std::int32_t* chosen) override
    {
        std::copy(chosen, chosen + d, chosen_.begin());
        Replay(d);
        return true;
    }
    void Progress(const ParallelProgress& progress) override
    {
        if (settings_.progress)
            settings_.progress(progress);
    }

private:
    void Replay(int d)
    {
        if (d > 0 && !deeper_) {
            deeper_ = true;
            events_.Enter(1);
        }
        events_.Solution(d, chosen_.data());
    }

    SessionEvents& events_;
    std::vector<std::int32_t>& chosen_;
    const ParallelSessionSettings& settings_;
    bool deeper_ = false;
};

class ParallelSessionEngine final : public SessionEngine
{
public:
    ParallelSessionEngine(const PlacementModel& model, const ParallelSessionSettings& settings,
        ParallelSessionReport* report)
        : model_(model)
        , settings_(settings)
        , report_(report != nullptr ? *report : ownReport_)
        , planner_(MakeCoverSubtreeEngine(model))
        , single_(MakeCoverSessionEngine(model))
        , chosen_(static_cast<std::size_t>(std::max(model.FreeCellCount(), 1)), 0)
    { }

    void Run(SessionEvents& events, const SearchStart& start, SearchCounters& counters) override
    {
        report_ = ParallelSessionReport {};
        SearchPlan plan;
        try {
            PlanOptions planOptions;
            planOptions.subtrees = SubtreesForThreads(settings_.threads);
            planOptions.stop = settings_.stop;
            // A search that wants only its first few solutions looks for them on one thread
            // first, and plans only when they take longer than planning would.
            const std::int64_t wanted = settings_.maxSolutions;
            const bool head = wanted > 0 && wanted <= kHeadSolutionsAtMost
                && PlanHeadOfSearch(start, *planner_, static_cast<std::uint64_t>(wanted),
                    HeadNodeBudget(static_cast<std::uint64_t>(wanted)), plan);
            if (!head)
                plan = BuildSearchPlan(model_, start, *planner_, planOptions);
        } catch (const std::bad_alloc&) {
            RunSingle(events, start, counters);
            return;
        }
        events.Begin(chosen_.data());
        if (plan.stopped) {
            // Interrupted while planning: nothing is searched, and the host hears of the
            // interrupt at once.
            counters.nodes += plan.counters.nodes;
            counters.updates += plan.counters.updates;
            report_.end = ParallelEnd::Interrupted;
            report_.valid = plan.valid;
            events.Pump();
            return;
        }
        events.Enter(0);
        ParallelOptions options;
        options.threads = std::max(settings_.threads, 1);
        options.stop = settings_.stop;
        options.maxSolutions = settings_.maxSolutions;
        options.memoryLimit = settings_.memoryLimit;
        options.spoolDirectory = settings_.spoolDirectory;
        options.progressMilliseconds = settings_.progressMilliseconds;
        options.fitThreadsToMemory = settings_.fitThreadsToMemory;
        ReplayConsumer consumer(events, chosen_, settings_);
        const ParallelResult result = RunParallelSearch(
            model_, start, plan, ShareRange { 0, plan.items.size() }, options, consumer);
        if (result.end == ParallelEnd::OutOfMemory) {
            RunSingle(events, start, counters);
            return;
        }
        if (result.end == ParallelEnd::MemoryExhausted)
            events.EndInterrupted();
        counters.nodes += plan.counters.nodes + result.counters.nodes;
        counters.updates += plan.counters.updates + result.counters.updates;
        report_.end = result.end;
        report_.subtrees = plan.SubtreeCount();
        report_.handedOn = result.handedOn;
        report_.spooledBytes = result.spooledBytes;
        report_.spoolFailed = result.spoolFailed;
        report_.valid = result.valid && plan.valid;
    }

private:
    // When the workers cannot be had, the search still runs, on this thread.
    void RunSingle(SessionEvents& events, const SearchStart& start, SearchCounters& counters)
    {
        single_->Run(events, start, counters);
        report_.end = ParallelEnd::OutOfMemory;
    }

    const PlacementModel& model_;
    ParallelSessionSettings settings_;
    ParallelSessionReport ownReport_; // where the report goes when nobody asked for it
    ParallelSessionReport& report_;
    std::unique_ptr<SubtreeEngine> planner_;
    std::unique_ptr<SessionEngine> single_;
    std::vector<std::int32_t> chosen_;
};

} // namespace

SessionEngineFactory ParallelSessionEngineFactory(
    ParallelSessionSettings settings, ParallelSessionReport* report)
{
    return [settings = std::move(settings), report](const PlacementModel& model) {
        return std::unique_ptr<SessionEngine>(
            std::make_unique<ParallelSessionEngine>(model, settings, report));
    };
}

} // namespace kv
