#pragma once

// One subtree of the search, run by one engine on one thread, and what it hands on.
//
// A subtree is named by its prefix: the placements chosen at depths 0 .. P-1 on the way to its
// root, which sits at depth P. Running it with CoverEngine's prefix argument searches exactly
// the part of the whole search below that root, with the same cell choice and candidate order,
// so its solutions come out in the order the whole search finds them.
//
// Handing work on. The events policy below can stop descending at any candidate at depth P or
// deeper: instead of entering the child, it reports the child's prefix (chosen[0 .. d]) as a
// new subtree, in search order among the run's solutions, and tells the engine to skip it
// (NextFirstAt). A run that hands on every candidate from depth D on therefore yields, in search
// order, the solutions above depth D + 1 and the subtrees rooted at depth D + 1; the same run
// with handing on switched on midway yields the solutions found so far, then the rest of its
// subtree as new subtrees. Either way, replacing every reported subtree by its own output, in
// place, gives the output of the whole search.
//
// Counting. A run enters its prefix's P nodes again before it reaches its root; the policy notes
// the counters when the root is entered, so OwnNodes() and OwnUpdates() are what the whole
// search spends on this subtree minus what was handed on. Summed over a set of runs that
// partition the tree, they give the whole search's counters exactly.
//
// Stopping and going on. A run that is stopped (the stop signal) notes its position: the path
// to the first node it did not search (search_engine.h). A run given that position as its
// resume path searches exactly the rest. The counters agree: the stopped run's own count ends
// before the entry that saw the stop, and the resumed run's begins at the node its position
// names, so the two runs' own counters add up to those of one run of the subtree.

#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/stop_flag.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kv {

// What a subtree run reports, in search order.
class SubtreeOutput
{
public:
    virtual ~SubtreeOutput() = default;
    // A complete cover: placements chosen[0 .. d-1].
    virtual void AddSolution(int d, const std::int32_t* chosen) = 0;
    // A subtree handed on: its prefix, `length` placements.
    virtual void AddSubtree(const std::int32_t* prefix, int length) = 0;
};

// State shared by every run of one parallel search. All members are optional.
struct SubtreeSignals
{
    const StopFlag* stop = nullptr; // requested: every run ends at its next pump point
    // The number of workers waiting for work while no subtree is queued; a run that sees it
    // above 0 and wins `handOnClaim` (exchange to true) hands the rest of its subtree on.
    const std::atomic<int>* idleWorkers = nullptr;
    std::atomic<bool>* handOnClaim = nullptr;
    // Nodes and solutions of the run so far, published at every pump point for the progress.
    std::atomic<std::uint64_t>* liveNodes = nullptr;
    std::atomic<std::uint64_t>* liveSolutions = nullptr;
    // > 0: a run stops, as for `stop`, at its first pump point after this many nodes of its
    // own. Pump points come at fixed counts of entries, so the cut is the same on every machine.
    std::uint64_t nodeBudget = 0;
};

// A run hands on only after it has searched this many nodes of its own, so that a subtree is
// never split into pieces smaller than what splitting costs.
inline constexpr std::uint64_t kNodesBeforeHandOn = 4 * kEntriesPerPump;

class SubtreeEvents
{
public:
    static constexpr int kNever = INT_MAX;

    // `rootDepth` is the prefix length P. Candidates at depth >= handOnFrom (and >= P) are handed
    // on from the start; kNever hands on only when asked through the signals.
    SubtreeEvents(SubtreeOutput& output, const SubtreeSignals& signals, SearchCounters& counters,
        int rootDepth, int handOnFrom = kNever)
        : output_(output)
        , signals_(signals)
        , counters_(counters)
        , rootDepth_(rootDepth)
        , ownFromDepth_(rootDepth)
        , handOnFrom_(handOnFrom < rootDepth ? rootDepth : handOnFrom)
    { }

    // Makes the run go on from `resume`, the position of an earlier run of the same subtree
    // (its first rootDepth placements are the prefix); the span must outlive the run.
    void SetResume(std::span<const std::int32_t> resume)
    {
        resume_ = resume;
        ownFromDepth_ = std::max(rootDepth_, static_cast<int>(resume.size()));
    }
    std::span<const std::int32_t> Resume() const { return resume_; }

    void Begin(const std::int32_t* chosen)
    {
        chosen_ = chosen;
        rootNodes_ = counters_.nodes;
        rootUpdates_ = counters_.updates;
        rootSeen_ = false;
        if (StopAsked(signals_.stop))
            Stop();
    }
    void Pump();
    bool Interrupted() const { return interrupted_; }
    void InterruptedEntry() { }
    void InterruptedEntryAt(int d, const std::int32_t* chosen)
    {
        if (stoppedAt_ >= 0)
            return;
        stoppedAt_ = d;
        // The entry was counted but searched nothing: the own count ends before it.
        stoppedNodes_ = counters_.nodes - 1;
        // Before the node the own count starts at, the run has searched nothing new.
        if (rootSeen_ && d > rootDepth_)
            position_.assign(chosen, chosen + d);
        else
            position_.assign(resume_.begin(), resume_.end());
    }
    void Enter(int d)
    {
        // The pinned levels above enter one node each, and so do the levels of the resume path,
        // so the node the own count starts at is entered once before any other at its depth.
        if (d == ownFromDepth_ && !rootSeen_) {
            rootSeen_ = true;
            rootNodes_ = counters_.nodes - 1; // the root's own entry is the subtree's
            rootUpdates_ = counters_.updates;
        }
    }
    void Prefix(int d, const std::int32_t* chosen) { output_.AddSubtree(chosen, d); }
    void Solution(int d, const std::int32_t* chosen)
    {
        ++solutions_;
        output_.AddSolution(d, chosen);
    }
    void Depth0Candidate(int) { }
    void PutOn(int, int) { }
    // Asked with the depth d of the candidate chosen[d]: true hands its subtree on.
    bool NextFirstAt(int d)
    {
        if (d < handOnFrom_)
            return false;
        output_.AddSubtree(chosen_, d + 1);
        ++handedOn_;
        return true;
    }
    void ClearNextFirst() { }
    void TakeOff(int, int) { }

    // What this run spent on its own subtree (see the header comment); 0 when the root was
    // never entered.
    std::uint64_t OwnNodes() const
    {
        if (!rootSeen_)
            return 0;
        return (stoppedAt_ >= 0 ? stoppedNodes_ : counters_.nodes) - rootNodes_;
    }
    std::uint64_t OwnUpdates() const { return rootSeen_ ? counters_.updates - rootUpdates_ : 0; }
    std::uint64_t Solutions() const { return solutions_; }
    std::uint64_t HandedOn() const { return handedOn_; }
    // True when the run handed on because it was asked to (it then holds the claim).
    bool Claimed() const { return claimed_; }
    // Whether the run was stopped before it had searched its whole subtree; its Position() is
    // then where to go on (empty: nothing of the subtree was searched, go on from its root).
    bool Cut() const { return stoppedAt_ >= 0; }
    const std::vector<std::int32_t>& Position() const { return position_; }

private:
    void Stop()
    {
        interrupted_ = true;
        handOnFrom_ = kNever;
    }

    SubtreeOutput& output_;
    const SubtreeSignals& signals_;
    SearchCounters& counters_;
    const std::int32_t* chosen_ = nullptr;
    int rootDepth_ = 0;
    int ownFromDepth_ = 0; // where the own count starts: the root, or the resume path's end
    int handOnFrom_ = kNever;
    std::span<const std::int32_t> resume_;
    int stoppedAt_ = -1; // the depth of the first entry that saw the stop
    std::uint64_t stoppedNodes_ = 0;
    std::vector<std::int32_t> position_;
    bool interrupted_ = false;
    bool rootSeen_ = false;
    bool claimed_ = false;
    std::uint64_t rootNodes_ = 0;
    std::uint64_t rootUpdates_ = 0;
    std::uint64_t solutions_ = 0;
    std::uint64_t handedOn_ = 0;
};

// The engine behind one virtual call per subtree, so the parallel search is written once for
// whichever engine the program uses.
class SubtreeEngine
{
public:
    virtual ~SubtreeEngine() = default;
    // False when `prefix` is not a path the search takes.
    virtual bool Run(SubtreeEvents& events, const SearchStart& start, SearchCounters& counters,
        std::span<const std::int32_t> prefix)
        = 0;
};

template <template <class> class Engine> class SubtreeEngineFor final : public SubtreeEngine
{
public:
    explicit SubtreeEngineFor(const PlacementModel& model)
        : engine_(model)
    { }
    bool Run(SubtreeEvents& events, const SearchStart& start, SearchCounters& counters,
        std::span<const std::int32_t> prefix) override
    {
        return engine_.Run(events, start, counters, prefix, -1, events.Resume());
    }

private:
    Engine<SubtreeEvents> engine_;
};

// Makes one engine per worker; may throw std::bad_alloc.
using SubtreeEngineFactory = std::unique_ptr<SubtreeEngine> (*)(const PlacementModel& model);

std::unique_ptr<SubtreeEngine> MakeCoverSubtreeEngine(const PlacementModel& model);

} // namespace kv
