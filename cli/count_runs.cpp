/*
 * Runs a whole count from the field and piece table to the printed summary and exit code. RunCount
 * hands a limited count with a checkpoint to RunShare; otherwise it loads the checkpoint, builds
 * the placement model and picks the memo or the enumeration. The memo's path returns early for a
 * mismatch, a saved stop or a lack of memory; if it gives way, CountByEnumeration counts from the
 * beginning with the same model and start. Both methods fill one Summary, share one progress line
 * and meet again at the end, where the checkpoint is removed and the summary printed.
 */
#include "count_runs.h"

#include "headless_host.h"
#include "shared_runs.h"
#include "solve_common.h"

#include "core/search/count/count_method.h"
#include "core/search/count/memo_count.h"
#include "core/search/engine/out_of_memory.h"
#include "core/search/engine/search_engine.h"
#include "core/search/files/input_identity.h"
#include "core/search/files/part_file.h"
#include "core/search/files/search_report.h"
#include "core/search/parallel/job_resources.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace kv::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is unaffected by changes of the system time, but its values mean nothing to a
// later process; the start time kept in checkpoints comes from std::time instead.
double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The count's progress line: how much of the top-level work is done, the time so far and the
// time left (`left` negative: not known yet), and `more`.
void ShowCountProgress(
    ProgressLine& line, double done, double seconds, double left, const std::string& more)
{
    if (!line.Shown())
        return;
    // Rounded to the nearest second: 59.6 is passed on as 60, while the elapsed time is cut down
    // to whole seconds.
    const std::string leftText = left >= 0
        ? FormatDuration(static_cast<std::int64_t>(left + 0.5)) + " left"
        : std::string("time left not known yet");
    line.Show(Format("counting: %.1f%% of the top-level work done  %s  %s%s", done,
        FormatDuration(static_cast<std::int64_t>(seconds)).c_str(), leftText.c_str(),
        more.c_str()));
}

// The engine's policy for counting up to a limit on one thread: a solution increments the
// counter and, at the limit, interrupts, so exactly the limit is counted. Ctrl-C and the
// progress line are looked at where the engine processes events.
struct LimitedCounting
{
    std::uint64_t solutions = 0;
    std::uint64_t limit = 0; // 0: none
    // Set by Ctrl-C and by reaching the limit alike, and not cleared again; the engine learns of
    // both through Interrupted().
    bool interrupted = false;
    int piece = 0; // of the current first placement
    int pieceCount = 1;
    ProgressLine* line = nullptr;
    Clock::time_point started;
    Clock::time_point lastShown;
    int pumps = 0;

    void Begin(const std::int32_t*) { }
    void Pump()
    {
        if (gInterruptRequested != 0)
            interrupted = true;
        // The clock is read at one call in 256, which keeps the cost of the progress line low;
        // without a line, `pumps` is not even counted.
        if (line != nullptr && ++pumps % 256 == 0) {
            const auto now = Clock::now();
            if (now - lastShown >= std::chrono::milliseconds(kProgressMilliseconds)) {
                lastShown = now;
                // Progress is the current first piece out of all: piece 3 of 12 gives 25%, and
                // after 30 seconds the rest is put at 30 * 75 / 25 = 90 seconds. At 0% there is
                // nothing to divide by, so -1 says the time is unknown.
                const double done = 100.0 * piece / std::max(pieceCount, 1);
                const double seconds = Since(started);
                ShowCountProgress(*line, done, seconds,
                    done > 0 ? seconds * (100 - done) / done : -1,
                    "  " + std::to_string(solutions) + " solutions");
            }
        }
    }
    bool Interrupted() const { return interrupted; }
    void InterruptedEntry() { }
    void Enter(int) { }
    void Prefix(int, const std::int32_t*) { }
    void Solution(int, const std::int32_t*)
    {
        // With limit 3 the third solution stops the search. Limit 0 does not stop it, as the
        // counter is at least 1 when compared.
        if (++solutions == limit)
            interrupted = true;
    }
    void Depth0Candidate(int p) { piece = p; }
    void PutOn(int, int) { }
    void TakeOff(int, int) { }
    bool NextFirst() const { return false; }
    void ClearNextFirst() { }
};

// The parallel search's counting mode: tallies per run, never a solution.
class Tally final : public ParallelConsumer
{
public:
    explicit Tally(ProgressLine& line)
        : line_(line)
    { }
    bool Solution(int, const std::int32_t*) override { return true; }
    bool Poll() override { return gInterruptRequested != 0; }
    void Progress(const ParallelProgress& p) override
    {
        const double done = p.subtreesTotal > 0
            ? 100.0 * static_cast<double>(p.subtreesDone) / static_cast<double>(p.subtreesTotal)
            : 0.0;
        ShowCountProgress(line_, done, p.seconds, p.secondsLeft,
            "  " + std::to_string(p.solutions) + " solutions");
    }

private:
    ProgressLine& line_;
};

// Counts by enumeration to the solution limit: on several threads by the parallel search's
// tallies, on one (or when the workers cannot be had) by the engine with a counting policy.
// The summary gets the count; an exit code when memory ran out (printed).
std::optional<int> CountByEnumeration(const CountRun& run, const PlacementModel& model,
    const SearchStart& start, ProgressLine& line, Summary& summary, bool& interrupted)
{
    std::uint64_t solutions = 0;
    SearchCounters counters;
    // Also set when the parallel attempt runs out of memory, in planning or in the search, so the
    // block below serves as the fallback as well as the choice for one thread.
    bool single = run.threads <= 1;
    if (!single) {
        try {
            const auto planner = MakeCoverSubtreeEngine(model);
            PlanOptions planOptions;
            planOptions.subtrees = SubtreesForThreads(run.threads);
            const SearchPlan plan = BuildSearchPlan(model, start, *planner, planOptions);
            ParallelOptions options;
            options.threads = run.threads;
            options.countOnly = true;
            options.maxSolutions = run.maxSolutions;
            options.progressMilliseconds = run.progress ? kProgressMilliseconds : 0;
            Tally tally(line);
            const ParallelResult result = RunParallelSearch(
                model, start, plan, ShareRange { 0, plan.items.size() }, options, tally);
            // The partial tallies are dropped: the single engine starts from the beginning, and
            // adding them would count solutions twice.
            if (result.end == ParallelEnd::OutOfMemory) {
                single = true;
            } else {
                solutions = result.solutions;
                // Building the plan has counters of its own, so its nodes and updates are added to
                // those of the workers.
                counters.nodes = plan.counters.nodes + result.counters.nodes;
                counters.updates = plan.counters.updates + result.counters.updates;
                interrupted = result.end != ParallelEnd::Done;
            }
        } catch (const std::bad_alloc&) {
            single = true;
        }
    }
    if (single) {
        try {
            CoverEngine<LimitedCounting> engine(model);
            LimitedCounting events;
            events.limit = run.maxSolutions > 0 ? static_cast<std::uint64_t>(run.maxSolutions) : 0;
            events.pieceCount = model.PieceCount();
            events.line = run.progress ? &line : nullptr;
            events.started = Clock::now();
            events.lastShown = events.started;
            counters = SearchCounters {};
            engine.Run(events, start, counters);
            solutions = events.solutions;
            interrupted = events.interrupted;
        } catch (const std::bad_alloc&) {
            // The progress line is ended first, so the message does not run into it.
            line.End();
            PrintMessage(kCaptionOei, kOutOfMemoryText);
            return kExitOutput;
        }
    }
    // summary.count stays empty here; RunCount takes that as the sign to print summary.solutions.
    summary.solutions = solutions;
    summary.nodes = counters.nodes;
    summary.updates = counters.updates;
    summary.moreJson = JsonObject().String("method", "enumeration");
    if (start.symmetry != nullptr)
        AppendSymmetries(summary.moreJson, summary.moreText, start.symmetry->GroupSize());
    return std::nullopt;
}

} // namespace

std::size_t DefaultCountMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    std::uint64_t memory = pages > 0 && pageSize > 0
        ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
        : 0;
    // The job's memory, when it is less than the machine's (job_resources.h).
    const std::uint64_t job = CurrentJobResources().memoryBytes;
    // The smaller known value wins: a 32 GB machine with an 8 GB job gives 8 GB and a result of 2
    // GB. With the machine's memory unknown, the job's value is used whatever its size.
    if (job > 0 && (memory == 0 || job < memory))
        memory = job;
    if (memory == 0)
        return std::size_t { 256 } << 20;
    return static_cast<std::size_t>(memory / 4);
}

int RunCount(const CountRun& run, const FieldRecord& field, const PieceTable& table)
{
    // Enumeration to the limit (one solution per class: of the reduced search).
    bool enumerate = run.maxSolutions > 0;
    // This path returns before RunCount loads the checkpoint or installs a handler, so both are
    // left to RunShare.
    if (enumerate && !run.checkpoint.path.empty()) {
        ShareRun planned;
        planned.share = 0;
        planned.threads = run.threads;
        planned.fitThreadsToMemory = run.fitThreadsToMemory;
        planned.outputDir = run.outputDir;
        planned.countOnly = true;
        planned.quiet = run.quiet;
        planned.json = run.json;
        planned.progress = run.progress;
        planned.maxSolutions = run.maxSolutions;
        planned.unique = run.unique;
        planned.checkpoint = run.checkpoint;
        return RunShare(planned, field, table);
    }

    const auto wallStart = Clock::now();
    InstallInterruptHandler();
    RunCheckpoint checkpoint(run.checkpoint);
    // The terminate handler is installed just for a run with a checkpoint, since the saved stop
    // below needs one. Load and Probe come before any placement is built, so an unusable
    // checkpoint ends the run before the long work.
    if (checkpoint.Enabled()) {
        InstallTerminateHandler();
        if (!checkpoint.Load())
            return checkpoint.HeldElsewhere() ? kExitOutput : kExitInput;
        if (!checkpoint.Probe())
            return kExitOutput;
    }
    const Checkpoint& saved = checkpoint.Saved();
    // A resumed count reports its seconds from the start of the first run; wallStart measures this
    // run alone.
    const std::int64_t startTime
        = checkpoint.Resuming() ? saved.startTime : static_cast<std::int64_t>(std::time(nullptr));

    PlacementModel model;
    SearchStart start = MakeSearchStart(table, field.PieceCount);
    if (!WithinMemory([&] {
            model = BuildPlacementModel(PreparePlacementTable(field, table, field.PieceCount));
            // The reduction is made from the finished model, so it has to come after it. It also
            // changes `start`, which is why the input identity for the checkpoint is taken later.
            if (run.unique)
                start.symmetry = MakeEstimatedSymmetryReduction(model, start);
        })) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        return kExitOutput;
    }

    // Without a limit or a checkpoint the cheaper method counts, and the memo gives way to the
    // enumeration where it does not pay (count_method.h). A count that keeps a checkpoint stays
    // with the memo, whose checkpoint it resumes.
    CountChoice choice;
    // A limited count is already settled as enumeration and one with a checkpoint as the memo, so
    // there is nothing to choose for them.
    const bool choose = !enumerate && !checkpoint.Enabled();
    if (choose) {
        if (!WithinMemory(
                [&] { choice = ChooseCountMethod(model, start, std::max(run.threads, 1)); })) {
            PrintMessage(kCaptionOei, kOutOfMemoryText);
            return kExitOutput;
        }
        enumerate = choice.method == CountMethod::Enumeration;
    }
    bool gaveWay = false;

    ProgressLine line(run.progress);
    Summary summary;
    bool interrupted = false;
    if (!enumerate) {
        MemoCountOptions options;
        options.threads = std::max(run.threads, 1);
        options.memoryBytes = run.memoryBytes > 0 ? run.memoryBytes : DefaultCountMemory();
        options.interrupted = [] { return StopRequested(); };
        options.progressMilliseconds = run.progress ? kProgressMilliseconds : 0;
        if (choose)
            options.giveWay
                = [&choice](const MemoProgress& p) { return MemoShouldGiveWay(choice, p); };
        options.progress = [&](const MemoProgress& p) {
            ShowCountProgress(line,
                p.itemsTotal > 0
                    ? 100.0 * static_cast<double>(p.itemsDone) / static_cast<double>(p.itemsTotal)
                    : 0.0,
                p.seconds, p.secondsLeft, "");
        };
        // With a checkpoint: the subproblems counted are saved at the interval, and a count
        // that goes on takes those of the checkpoint as they are.
        Checkpoint state;
        // Together these fields say which count the checkpoint belongs to; they must be set before
        // Matches and before the first save.
        state.kind = CheckpointKind::MemoCount;
        state.input = SearchInputIdentity(field, table, model.FreeCellCount(), start);
        state.flags = run.unique ? kCheckpointUnique : 0;
        state.startTime = startTime;
        if (checkpoint.Resuming()) {
            state.itemTarget = saved.itemTarget;
            state.items = saved.items;
            if (!checkpoint.Matches(state))
                return kExitInput;
            options.items = static_cast<std::size_t>(saved.itemTarget);
            options.itemTotal = static_cast<std::size_t>(saved.items);
            options.counted = saved.counted;
        }
        // Serves the saves at the interval and the one after a stop. It works on `state` by
        // reference, so the fields set above go into each save.
        const auto save = [&](const MemoCountState& counted) {
            state.itemTarget = counted.itemTarget;
            state.items = counted.items;
            state.counted = counted.counted;
            return checkpoint.Save(state);
        };
        if (checkpoint.Enabled()) {
            options.itemsCounted = [&](const MemoCountState& counted) {
                // The result of the save is not looked at here; a failed write is picked up
                // through checkpoint.Failed() at the end.
                if (checkpoint.Due())
                    save(counted);
            };
        }
        const MemoCountResult result = CountByMemo(model, start, options);
        gaveWay = result.gaveWay && !result.outOfMemory;
        // When the memo gave way its result is dropped as a whole, any partial count included. The
        // rule for giving way is set just where `choose` is true, so there is no checkpoint to
        // look after in that case.
        if (!gaveWay) {
            // Checked before the stop below, which would otherwise write this run's state over a
            // checkpoint that does not fit.
            if (result.mismatch) {
                line.End();
                checkpoint.RefuseOther();
                return kExitInput;
            }
            // A completed count is not treated as stopped even if the signal came in: it goes on
            // to the normal end, which removes the checkpoint.
            if (checkpoint.Enabled() && TerminateRequested() && !result.complete
                && !result.outOfMemory) {
                line.End();
                // Stopped before a subproblem was counted, a fresh count has nothing to save (as a
                // search stopped while it prepares): the same command starts afresh.
                const bool nothingYet = !checkpoint.Resuming() && result.state.counted.empty();
                // With nothing to save, the || skips the write and the run still ends with
                // kExitSaved (4); a failed save gives kExitOutput (3).
                const bool savedNow = nothingYet || save(result.state);
                if (savedNow)
                    checkpoint.ReportStopped();
                summary.word = kStoppedWord;
                summary.count = CountDecimal(result.count);
                summary.nodes = result.nodes;
                summary.moreJson
                    = JsonObject().String("method", "memo").Bool("countComplete", false);
                summary.seconds = static_cast<std::int64_t>(std::time(nullptr)) - startTime;
                summary.wallSeconds = Since(wallStart);
                summary.placements = model.PlacementCount();
                summary.freeCells = model.FreeCellCount();
                checkpoint.AddJsonMember(summary.moreJson);
                PrintSummary(summary, run.json);
                return savedNow ? kExitSaved : kExitOutput;
            }
            if (result.outOfMemory) {
                line.End();
                PrintMessage(kCaptionOei, kOutOfMemoryText);
                return kExitOutput;
            }
            interrupted = !result.complete;
            summary.count = CountDecimal(result.count);
            summary.nodes = result.nodes;
            summary.moreJson = JsonObject()
                                   .String("method", "memo")
                                   .String("sweep", CountRuleName(result.rule))
                                   .Number("subproblems", result.stored)
                                   .Number("cacheHits", result.hits)
                                   .Number("evicted", result.evicted)
                                   .Number("peakMemoryBytes", result.peakBytes)
                                   .Number("memoryLimitBytes", options.memoryBytes)
                                   .Bool("countComplete", result.complete && !result.overflow)
                                   .Bool("countOverflow", result.overflow);
            summary.moreText = ", " + std::to_string(result.stored) + " subproblems, "
                + std::to_string(result.hits) + " cache hits";
            if (start.symmetry != nullptr)
                AppendSymmetries(summary.moreJson, summary.moreText, start.symmetry->GroupSize());
            // Ended before the errors below, which would otherwise run into the progress line.
            line.End();
            // Takes precedence over the interruption and is printed in a quiet run too: the number
            // shown is then a lower bound and not the count.
            if (result.overflow) {
                summary.moreText += ", the count does not fit in 128 bits: more than that";
                PrintError("the count does not fit in 128 bits; it is more than "
                    + CountDecimal(result.count));
            } else if (interrupted) {
                summary.moreText += ", the count is incomplete";
                if (!run.quiet)
                    PrintError(
                        "interrupted; the count is incomplete (at least " + summary.count + ")");
            }
        }
    }
    // Reached by a limited count, by one for which the enumeration was chosen, and by a memo that
    // gave way; a finished memo count skips it.
    if (enumerate || gaveWay) {
        if (const std::optional<int> code
            = CountByEnumeration(run, model, start, line, summary, interrupted))
            return *code;
    }
    line.End();

    // The count has ended: its checkpoint goes (a failure to write one makes the run fail).
    int failures = 0;
    if (checkpoint.Enabled()) {
        if (checkpoint.Failed() || !checkpoint.Remove())
            ++failures;
    }
    const std::int64_t endTime = static_cast<std::int64_t>(std::time(nullptr));
    summary.word = interrupted ? kInterruptedWord : kDoneWord;
    if (!run.quiet)
        PrintMessage(summary.word,
            CountText(summary.count.empty() ? std::to_string(summary.solutions) : summary.count));
    summary.seconds = endTime - startTime;
    summary.wallSeconds = Since(wallStart);
    summary.placements = model.PlacementCount();
    summary.freeCells = model.FreeCellCount();
    checkpoint.AddJsonMember(summary.moreJson);
    PrintSummary(summary, run.json);
    if (failures > 0)
        return kExitOutput;
    // `interrupted` alone does not mean Ctrl-C: a one-thread count that reached its limit sets it
    // as well, and without an interrupt request it ends with kExitDone (0).
    return interrupted && InterruptRequested() ? kExitInterrupted : kExitDone;
}

} // namespace kv::cli
