#include "core/search/parallel/parallel_subtree.h"

namespace kv {

void SubtreeEvents::Pump()
{
    if (StopAsked(signals_.stop)
        || (signals_.nodeBudget != 0 && OwnNodes() >= signals_.nodeBudget)) {
        Stop();
        return;
    }
    if (signals_.liveNodes != nullptr)
        signals_.liveNodes->store(OwnNodes(), std::memory_order_relaxed);
    if (signals_.liveSolutions != nullptr)
        signals_.liveSolutions->store(solutions_, std::memory_order_relaxed);
    // Hand the rest on when a worker waits for work and this run has done enough of its own;
    // the claim lets one run answer each call, not every run at once.
    if (handOnFrom_ == kNever && !claimed_ && signals_.idleWorkers != nullptr
        && signals_.handOnClaim != nullptr
        && signals_.idleWorkers->load(std::memory_order_relaxed) > 0
        && OwnNodes() >= kNodesBeforeHandOn
        && !signals_.handOnClaim->load(std::memory_order_relaxed)
        && !signals_.handOnClaim->exchange(true, std::memory_order_acq_rel)) {
        claimed_ = true;
        handOnFrom_ = rootDepth_;
    }
}

std::unique_ptr<SubtreeEngine> MakeCoverSubtreeEngine(const PlacementModel& model)
{
    return std::make_unique<SubtreeEngineFor<CoverEngine>>(model);
}

} // namespace kv
