#pragma once

// The search on several threads, delivering its solutions in the order of the single-thread
// search.
//
// Work. The plan's subtrees (parallel_plan.h) are queued in search order; each worker thread
// takes the next one and searches it with an engine of its own on the shared, read-only model.
// A worker that finds the queue empty while others still search asks for work: the next
// running search to reach a pump point hands the rest of its subtree on as new subtrees
// (parallel_subtree.h), which are queued shallowest first. So every thread stays busy to the
// end, however uneven the subtrees turn out.
//
// Order. Every run writes what it finds into a stream of its own: its solutions, and a marker
// where it handed a subtree on. The calling thread reads the streams in search order (the plan's
// items one after the other, a handed-on subtree at its marker) and gives each solution to the
// consumer as soon as everything before it is known. The consumer thus sees exactly the
// solutions of the single-thread search, in its order, numbered the same.
//
// Memory. Streams are written in chunks. A full chunk stays in memory while all chunks held
// stay below the memory limit, and goes to a spool file otherwise: one per worker, in the spool
// directory, removed from the directory as soon as it is made, so nothing is left behind on any
// path. When the spool cannot be written, chunks stay in memory and the result says so. In
// counting mode a stream holds only tallies, a few numbers per run.
//
// Pausing. A consumer's Pause stops every worker as an interrupt does, each run noting where it
// stopped (parallel_subtree.h); the calling thread then reads, without waiting, what is left in
// search order: the rest of the streams not yet delivered (solutions found, and at each marker
// the subtree handed on there), each run's position where its stream ends, and the subtrees not
// begun. That list, a plan of its own, is the search from the pause on: a run that keeps a
// checkpoint saves it and searches it next, in this process or the next.
//
// Stopping. The calling thread reads the stop flag (stop_flag.h) about every 50 ms (also while
// the workers make their engines) and before every solution it delivers; once it is requested
// every worker stops at its next pump point (within 101 nodes) and delivery ends at once, so the
// consumer has a prefix of the full search's solutions, in its order, however far the workers
// had got ahead of it. A solution limit, or a consumer that refuses a solution, ends delivery
// at once too.
//
// Memory short. An engine that cannot be made leaves its worker out; when none can be made,
// nothing is searched (OutOfMemory). When memory runs out once the search runs, in a worker or
// on the calling thread, every worker stops as for an interrupt, what was delivered stays
// delivered, and the search ends with MemoryExhausted. With fitThreadsToMemory, no more workers
// are started than half the available memory holds engines for (at least one).
//
// Each worker makes its engine on its own thread: the engines' small scratch arrays, rewritten
// at every node, then come from that thread's allocator and never share a cache line.

#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/stop_flag.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_subtree.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

inline constexpr std::size_t kDefaultSpoolLimit = std::size_t { 64 } << 20;

struct ParallelOptions
{
    int threads = 1; // worker threads, at least 1
    bool countOnly = false; // Counted instead of Solution; no solution is kept
    std::int64_t maxSolutions = -1; // > 0: deliver this many, in search order, then stop
    std::size_t memoryLimit = kDefaultSpoolLimit; // chunks held in memory, in bytes
    std::string spoolDirectory; // empty: the system's temporary directory ($TMPDIR)
    const StopFlag* stop = nullptr; // requested: interrupt (read by the calling thread)
    int progressMilliseconds = 0; // > 0: Progress about this often
    SubtreeEngineFactory engine = nullptr; // nullptr: CoverEngine
    // Fewer threads when the engines would not fit in memory (see ThreadsWithinMemory).
    bool fitThreadsToMemory = false;
    std::uint64_t availableMemory = 0; // bytes; 0: AvailableMemoryBytes()
};

// The memory the system can still give, in bytes ("MemAvailable"), or the job's limit when
// that is less (job_resources.h); 0 when neither can be told.
std::uint64_t AvailableMemoryBytes();
// The memory the system can still give, whatever the job's limit; 0 when it cannot be told.
std::uint64_t SystemAvailableBytes();

// `requested` threads, but no more than the engines of `engineBytes` each that fit in half of
// `available` bytes, and at least 1; `requested` itself when either size is 0.
int ThreadsWithinMemory(int requested, std::uint64_t engineBytes, std::uint64_t available);

struct ParallelProgress
{
    std::size_t subtreesDone = 0; // plan subtrees whose search, handed-on parts included, is over
    std::size_t subtreesTotal = 0;
    std::uint64_t solutions = 0; // found so far, delivered or not
    std::uint64_t delivered = 0; // delivered in order so far (what the files keep)
    std::uint64_t nodes = 0;
    double nodesPerSecond = 0; // since the previous progress report
    // Estimated seconds left: the estimates of the subtrees still open, scaled by how the
    // finished subtrees' sizes compared with their estimates, at the average speed so far.
    // Negative while no estimate can be made, and until a tenth of the subtrees are done and
    // five seconds have passed: before that the first, quick subtrees say little.
    double secondsLeft = -1;
    double seconds = 0; // since the start
};

class ParallelConsumer
{
public:
    virtual ~ParallelConsumer() = default;
    // The next solution in search order, chosen[0 .. d-1]. False stops the search; nothing after
    // it is delivered.
    virtual bool Solution(int d, const std::int32_t* chosen) = 0;
    // In counting mode, instead of Solution: the next `count` solutions in search order, each
    // with `d` placements.
    virtual bool Counted(std::uint64_t count, int d)
    {
        (void)count;
        (void)d;
        return true;
    }
    virtual void Progress(const ParallelProgress& progress) { (void)progress; }
    // Everything of the plan's item `item` has been delivered (and the search goes on): its
    // solutions, or the solution it is, and `counters`, what the search spent on it (nothing for
    // a solution item). Called in item order; with the counters of the items before the range
    // and the plan's, they are those of the search up to and with this item.
    virtual void ItemDone(std::size_t item, const SearchCounters& counters)
    {
        (void)item;
        (void)counters;
    }
    // Asked after every 64th solution delivered, at every item's end and while the calling
    // thread waits for the workers (at least every 50 ms); true pauses the search
    // (ParallelEnd::Paused): every worker stops where it is and the search hands back what is left
    // of it, in order, as a plan.
    virtual bool Pause() { return false; }
};

enum class ParallelEnd {
    Done, // every subtree searched to its end
    Interrupted, // the stop flag; what was delivered is a prefix of the search's solutions
    Limit, // maxSolutions delivered
    Refused, // the consumer returned false
    OutOfMemory, // the engines could not be made; nothing was searched
    MemoryExhausted, // memory ran out during the search; what was found until then was delivered
    // The consumer paused the search: ParallelResult::rest is what is left of it, its subtrees
    // begun (with the positions they stopped at) or not, and the solutions found but not yet
    // delivered, in search order. Searching the rest delivers exactly the solutions the search
    // had still to deliver, and its counters added to this run's are the whole search's.
    Paused,
};

struct ParallelResult
{
    ParallelEnd end = ParallelEnd::Done;
    std::uint64_t solutions = 0; // delivered, or counted
    std::int32_t lastSolutionSize = 0; // placements of the last one delivered
    // The subtrees' own counters: with the plan's added they are the whole search's, for a run
    // that was not stopped.
    SearchCounters counters;
    int threads = 0; // worker threads started
    std::uint64_t runs = 0; // engine runs, handed-on subtrees included
    std::uint64_t handedOn = 0; // subtrees handed on while running
    std::uint64_t spooledBytes = 0;
    bool spoolFailed = false; // a spool file could not be written; chunks were kept in memory
    bool valid = true; // false when an engine refused a prefix (never for a sound plan)
    SearchPlan rest; // Paused: what is left, to be searched as the items [0, size) of a plan
};

// Searches the items [range.first, range.end) of the plan; solution items are delivered in
// their place. Blocks until the search has ended and every worker has finished.
ParallelResult RunParallelSearch(const PlacementModel& model, const SearchStart& start,
    const SearchPlan& plan, ShareRange range, const ParallelOptions& options,
    ParallelConsumer& consumer);

} // namespace kv
