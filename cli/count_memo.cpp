/*
 * Runs a whole count by the memo for a prepared SolveRun. PlanCount goes first: it decides whether
 * the memo is used and leaves its choice in the run, where MemoOptions later reads it to set the
 * rule for giving way. CountWithMemo then sets up the options and the checkpoint record and
 * counts. It hands the result to EndStopped for a stop that is saved, or to DescribeCount and
 * EndCount for a finished or interrupted count.
 */
#include "count_memo.h"

#include "signals.h"

#include "core/search/count/memo_count.h"
#include "core/search/engine/out_of_memory.h"
#include "core/search/engine/symmetry.h"
#include "core/search/files/input_identity.h"
#include "core/search/files/search_report.h"
#include "core/search/parallel/job_resources.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace kv::cli {

namespace {

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The count's settings: threads, the cache's budget, the stop, the progress line, and, when the
// method was chosen, when to give way to the enumeration.
MemoCountOptions MemoOptions(SolveRun& run)
{
    const Arguments& args = run.args;
    MemoCountOptions options;
    options.threads = std::max(args.threads, 1);
    options.memoryBytes = args.memoryBytes > 0 ? args.memoryBytes : DefaultCountMemory();
    options.stop = &gStopRequested;
    options.progressMilliseconds = args.progress ? kProgressMilliseconds : 0;
    // Without a choice by PlanCount there is no estimate to compare with, and the memo runs
    // without a rule for giving way.
    if (run.methodChosen)
        options.giveWay = MemoGiveWay(run.countChoice);
    // The callback holds the run's progress line by reference, so the run must outlive the count.
    // 50 of 200 items show as 25%, and a total of zero as 0% instead of a division by zero.
    options.progress = [&line = run.progress](const MemoProgress& p) {
        line.ShowCount(p.itemsTotal > 0
                ? 100.0 * static_cast<double>(p.itemsDone) / static_cast<double>(p.itemsTotal)
                : 0.0,
            p.seconds, p.secondsLeft, "");
    };
    return options;
}

// The summary's members of a memo count that ended.
void DescribeCount(
    const SolveRun& run, const MemoCountResult& result, std::size_t memoryBytes, Summary& summary)
{
    summary.count = CountDecimal(result.count);
    summary.nodes = result.nodes;
    summary.moreJson = JsonObject()
                           .String("method", "memo")
                           .String("sweep", CountRuleName(result.rule))
                           .Number("subproblems", result.stored)
                           .Number("cacheHits", result.hits)
                           .Number("evicted", result.evicted)
                           .Number("peakMemoryBytes", result.peakBytes)
                           .Number("memoryLimitBytes", memoryBytes)
                           .Bool("countComplete", result.complete && !result.overflow)
                           .Bool("countOverflow", result.overflow);
    summary.moreText = ", " + std::to_string(result.stored) + " subproblems, "
        + std::to_string(result.hits) + " cache hits";
    if (run.start.symmetry != nullptr)
        AppendSymmetries(summary.moreJson, summary.moreText, run.start.symmetry->GroupSize());
    // Overflow is tested first because the number is then a lower bound whether or not the count
    // ran to its end. Its error is printed in quiet runs too, unlike the one for an interruption.
    if (result.overflow) {
        summary.moreText += ", the count does not fit in 128 bits: more than that";
        PrintError(
            "the count does not fit in 128 bits; it is more than " + CountDecimal(result.count));
    } else if (!result.complete) {
        summary.moreText += ", the count is incomplete";
        if (!run.args.quiet)
            PrintError("interrupted; the count is incomplete (at least " + summary.count + ")");
    }
}

// A count that a signal stopped: saved, and the same command goes on from there. Stopped before
// a subproblem was counted, a fresh count has nothing to save (as a search stopped while it
// prepares): the same command starts afresh.
int EndStopped(SolveRun& run, const MemoCountResult& result, Checkpoint& state)
{
    RunCheckpoint& checkpoint = run.checkpoint;
    const bool nothingYet = !checkpoint.Resuming() && result.state.counted.empty();
    // `saved` starts out true when there is nothing to write, so that case ends with kExitSaved
    // like a successful save.
    bool saved = nothingYet;
    if (!nothingYet) {
        state.itemTarget = result.state.itemTarget;
        state.items = result.state.items;
        state.counted = result.state.counted;
        saved = checkpoint.Save(state);
    }
    if (saved)
        checkpoint.ReportStopped();
    Summary summary;
    summary.word = kStoppedWord;
    summary.count = CountDecimal(result.count);
    summary.nodes = result.nodes;
    summary.moreJson = JsonObject().String("method", "memo").Bool("countComplete", false);
    summary.seconds = Now() - run.startTime;
    summary.wallSeconds = run.WallSeconds();
    summary.placements = run.model.PlacementCount();
    summary.freeCells = run.model.FreeCellCount();
    checkpoint.AddJsonMember(summary.moreJson);
    PrintSummary(summary, run.args.json);
    return saved ? kExitSaved : kExitOutput;
}

// The count has ended: its checkpoint goes (a failure to write one makes the run fail), and the
// summary is printed.
int EndCount(SolveRun& run, Summary& summary, bool interrupted)
{
    int failures = 0;
    RunCheckpoint& checkpoint = run.checkpoint;
    // Remove is not called after a failed write: the || stops at Failed, and the run ends with
    // kExitOutput once the summary is printed.
    if (checkpoint.Enabled() && (checkpoint.Failed() || !checkpoint.Remove()))
        ++failures;
    const std::int64_t endTime = Now();
    summary.word = interrupted ? kInterruptedWord : kDoneWord;
    if (!run.args.quiet)
        PrintMessage(summary.word, CountText(summary.count));
    summary.seconds = endTime - run.startTime;
    summary.wallSeconds = run.WallSeconds();
    summary.placements = run.model.PlacementCount();
    summary.freeCells = run.model.FreeCellCount();
    checkpoint.AddJsonMember(summary.moreJson);
    PrintSummary(summary, run.args.json);
    // Tested before the interruption, so a run with both ends with kExitOutput (3), not
    // kExitInterrupted (5).
    if (failures > 0)
        return kExitOutput;
    return interrupted && InterruptRequested() ? kExitInterrupted : kExitDone;
}

} // namespace

std::optional<int> PlanCount(SolveRun& run, bool& memo)
{
    const Arguments& args = run.args;
    // Set before the early returns, so the caller finds a definite answer after each of them.
    memo = false;
    // A count to a limit enumerates to it; a run stopped while it prepared counts nothing.
    if (!args.countOnly || !run.Whole() || args.maxSolutions > 0 || run.stopped)
        return std::nullopt;
    // A count that keeps a checkpoint stays with the memo, whose checkpoint it resumes.
    if (run.checkpoint.Enabled()) {
        memo = true;
        return std::nullopt;
    }
    if (!WithinMemory(
            [&] { run.countChoice = ChooseCountMethod(run.model, run.start, &gStopRequested); })) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        return kExitOutput;
    }
    run.methodChosen = true;
    memo = run.countChoice.method == CountMethod::Memo;
    return std::nullopt;
}

std::optional<int> CountWithMemo(SolveRun& run)
{
    RunCheckpoint& checkpoint = run.checkpoint;
    const Checkpoint& saved = checkpoint.Saved();
    // A resumed count keeps the first run's start time, so the summary's seconds span all its
    // runs, pauses included.
    run.startTime = checkpoint.Resuming() ? saved.startTime : Now();
    MemoCountOptions options = MemoOptions(run);
    // Resume: the subproblems the checkpoint counted are taken as they are.
    Checkpoint state;
    state.kind = CheckpointKind::MemoCount;
    state.input = SearchInputIdentity(run.field, run.table, run.model.FreeCellCount(), run.start);
    state.flags = run.args.unique ? kCheckpointUnique : 0;
    state.startTime = run.startTime;
    // The record must describe this run in full before Matches compares it, so that subproblems
    // counted for another input or another setting of `unique` are refused.
    if (checkpoint.Resuming()) {
        state.itemTarget = saved.itemTarget;
        state.items = saved.items;
        if (!checkpoint.Matches(state))
            return kExitInput;
        options.items = static_cast<std::size_t>(saved.itemTarget);
        options.itemTotal = static_cast<std::size_t>(saved.items);
        options.counted = saved.counted;
    }
    if (checkpoint.Enabled()) {
        options.itemsCounted = [&](const MemoCountState& counted) {
            // Asked first, so the list of counted subproblems is not copied when no save is due.
            if (!checkpoint.Due())
                return;
            state.itemTarget = counted.itemTarget;
            state.items = counted.items;
            state.counted = counted.counted;
            checkpoint.Save(state);
        };
    }

    const MemoCountResult result = CountByMemo(run.model, run.start, options);
    // Returns before progress.End, leaving the line open for the caller. Running out of memory
    // does not count as giving way and falls through to the error below.
    if (result.gaveWay && !result.outOfMemory)
        return std::nullopt;
    run.progress.End();
    // Tested before the stop, so a checkpoint that does not fit this count is not overwritten by
    // EndStopped.
    if (result.mismatch) {
        checkpoint.RefuseOther();
        return kExitInput;
    }
    // A count that completed before the signal took effect skips this and ends normally, its
    // checkpoint removed.
    if (checkpoint.Enabled() && TerminateRequested() && !result.complete && !result.outOfMemory)
        return EndStopped(run, result, state);
    if (result.outOfMemory) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        return kExitOutput;
    }
    Summary summary;
    DescribeCount(run, result, options.memoryBytes, summary);
    return EndCount(run, summary, !result.complete);
}

std::size_t DefaultCountMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 for a value it cannot tell, hence the tests; the factors are widened before
    // multiplying, so the product is formed in 64 bits.
    std::uint64_t memory = pages > 0 && pageSize > 0
        ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
        : 0;
    // The job's memory, when it is less than the machine's (job_resources.h).
    const std::uint64_t job = CurrentJobResources().memoryBytes;
    // A job value of zero is passed over. With 64 GB in the machine and 16 GB for the job, the
    // result is 4 GB.
    if (job > 0 && (memory == 0 || job < memory))
        memory = job;
    if (memory == 0)
        return std::size_t { 256 } << 20;
    return static_cast<std::size_t>(memory / 4);
}

} // namespace kv::cli
