#pragma once

// The memoised count of a whole search (--count-only without --max-solutions): exact in 128 bits,
// without enumerating the solutions (memo_count.h), its cache held to the memory budget. It
// takes the run's load and prepare steps, then counts instead of planning and searching; where
// the memo would not pay (count_method.h) the run enumerates, as any count to a limit does, and
// a memo that turns out slower than the enumeration would be gives way to it. A count that
// keeps a checkpoint saves the subproblems counted at the interval and, when it goes on, takes
// those of the checkpoint as they are.

#include "solve_run.h"

#include <cstddef>
#include <optional>

namespace kv::cli {

// The plan of a count: whether the memo counts it (`memo`), chosen once the placements are
// prepared. An exit code when memory ran out (printed).
std::optional<int> PlanCount(SolveRun& run, bool& memo);

// Counts by the memo, to the summary and the exit status; nothing when the memo gave way and
// the run is to enumerate instead.
std::optional<int> CountWithMemo(SolveRun& run);

// A quarter of the machine's memory (256 MB when it cannot be known).
std::size_t DefaultCountMemory();

} // namespace kv::cli
