#pragma once

// One run of korvalune-solve on a field and its pieces. Every run takes the same steps, whether
// it searches the whole search or one share of it (--part K/N, shared over machines), on one
// thread or many, writes the files or counts, keeps a checkpoint or not:
//
//   load       the field and pieces, the output directories, the checkpoint of an earlier run
//   prepare    the placements in memory (the headless solver needs no work files), and with
//              --unique the field's symmetries
//   plan       the search cut into subtrees (parallel_plan.h), the same on every machine; a
//              share takes its range of it, a run that goes on from a checkpoint the same plan
//              as the run that saved it; a count without a limit may count by the memo instead
//   resume or open
//              the run's files (run_files.h): afresh, or as the checkpoint left them
//   search     the plan's items on the run's threads (parallel_search.h), delivered in search
//              order into the files; a run that keeps a checkpoint pauses at its interval,
//              saves, and goes on with what is left
//   finish     the files' trailers, the checkpoint removed, the summary, the exit status
//
// A whole search without a checkpoint opens its files before it plans (its report then shows
// the search started, as the window's does); a share and a run that keeps a checkpoint open them
// after, since their part file and checkpoint name the plan. The memoised count is an engine of
// its own (count_memo.h) behind the same load, prepare and plan.

#include "arguments.h"
#include "run_checkpoint.h"
#include "run_files.h"
#include "solve_common.h"

#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"
#include "core/search/count/count_method.h"
#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/files/checkpoint.h"
#include "core/search/files/part_file.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kv::cli {

// What a run has in hand as it goes through its steps, each step filling in its part.
struct SolveRun
{
    explicit SolveRun(const Arguments& arguments);

    double WallSeconds() const;
    bool Whole() const { return args.share == 0; }

    const Arguments& args;
    std::chrono::steady_clock::time_point wallStart;
    ProgressLine progress;

    // load
    FieldRecord field;
    PieceTable table {};
    RunCheckpoint checkpoint;

    // prepare
    PlacementModel model;
    SearchStart start;
    // Ctrl-C or a signal came while the run prepared or planned: nothing is searched.
    bool stopped = false;

    // plan
    CountChoice countChoice; // a count without a limit or a checkpoint: the cheaper method
    bool methodChosen = false;
    SearchPlan plan;
    ShareRange range;
    std::size_t planSubtrees = 0;
    bool outOfMemory = false; // the plan did not fit: nothing is searched

    // resume or open
    Checkpoint state; // the checkpoint of the run: what does not change, then how far it got
    PartHeader header;
    std::optional<RunFiles> files;
    std::int64_t startTime = 0;
    SearchPlan work; // what is left to search, when it is not the plan's range
    const SearchPlan* searched = nullptr;
    ShareRange searchedRange;

    // search
    ParallelResult result;
    std::uint64_t solutions = 0;
    SearchCounters spent; // the plan's counters included
    bool savedAndStopped = false;
};

// The whole run; the program's exit status.
int SolveInput(const Arguments& args);

} // namespace kv::cli
