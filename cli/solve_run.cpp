#include "solve_run.h"

#include "count_memo.h"
#include "signals.h"

#include "core/field/file_io.h"
#include "core/pieces/piece_file.h"
#include "core/puzzle/puzzle_input.h"
#include "core/search/engine/out_of_memory.h"
#include "core/search/engine/prepared_search.h"
#include "core/search/engine/symmetry.h"
#include "core/search/files/input_identity.h"
#include "core/search/files/pending_store.h"
#include "core/search/files/search_report.h"
#include "core/search/files/work_files.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::cli {

namespace {

std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Reads a text puzzle or a field file with its pieces, told apart by content; what is odd about it
// is named on stderr and the search still runs.
bool LoadInput(const Arguments& args, FieldRecord& field, PieceTable& table)
{
    PuzzleInput input;
    if (!LoadPuzzleInput(args.field, args.pieces, input))
        return false;
    for (const std::string& warning : input.warnings)
        PrintError("warning: " + warning);
    field = input.field;
    table = input.pieces;
    return true;
}

// A checkpoint is removed when its run ends: it must be none of the run's own files. False,
// with the refusal printed, when it is one.
bool CheckpointOfItsOwn(const Arguments& args, const FieldRecord& field)
{
    const int width = std::clamp(field.width, 0, kMaxFieldSize);
    const int height = std::clamp(field.height, 0, kMaxFieldSize);
    const std::string& dir = args.outputDir;
    std::vector<std::pair<std::string, std::string>> own = {
        { "the field file", args.field },
        { "the piece file",
            !args.pieces.empty()
                ? args.pieces
                : ResolvePieceFile(std::filesystem::path(args.field).parent_path().string(),
                    PieceFilePath(field)) },
        { "the report", PathInDirectory(dir, ReportFileNameFor(width, height)) },
        { "the solutions file", PathInDirectory(dir, SolutionsFileNameFor(width, height)) },
    };
    if (args.share != 0) {
        own.push_back({ "the report",
            PathInDirectory(dir, PartReportFileNameFor(width, height, args.share, args.shares)) });
        own.push_back({ "the part file",
            PathInDirectory(dir, PartFileNameFor(width, height, args.share, args.shares)) });
    }
    for (const auto& [what, path] : own) {
        if (SamePath(args.checkpoint.path, path)) {
            PrintError("the checkpoint " + args.checkpoint.path + " is " + what + " of this run ("
                + path + "); give the checkpoint a file of its own");
            return false;
        }
    }
    return true;
}

// Load: the input, the folders the run writes into (made where they are missing; a count of a
// whole search writes no files) and the checkpoint of an earlier run, if there is one.
std::optional<int> Load(SolveRun& run)
{
    const Arguments& args = run.args;
    if (!LoadInput(args, run.field, run.table))
        return kExitInput;
    SetOutputDirectory(args.outputDir);
    const bool writesFiles = !args.countOnly || args.share != 0;
    if ((writesFiles && !MakeOutputDirectory(args.outputDir))
        || !MakeOutputDirectory(std::filesystem::path(args.checkpoint.path).parent_path().string()))
        return kExitOutput;
    if (!run.checkpoint.Enabled())
        return std::nullopt;
    if (!CheckpointOfItsOwn(args, run.field))
        return kExitUsage;
    InstallTerminateHandler();
    if (!run.checkpoint.Load())
        return run.checkpoint.HeldElsewhere() ? kExitOutput : kExitInput;
    if (!run.checkpoint.Probe())
        return kExitOutput;
    return std::nullopt;
}

// Prepare: the placements in memory and, with --unique, the field's symmetries (every machine
// finds the same group and representatives). Ctrl-C here ends the run at once as interrupted,
// with nothing searched.
std::optional<int> Prepare(SolveRun& run)
{
    run.start = MakeSearchStart(run.table, run.field.PieceCount);
    const bool prepared = WithinMemory([&] {
        PreparedSearch search = PrepareSearch(
            run.field, run.table, run.field.PieceCount, run.args.unique, &gStopRequested);
        run.model = std::move(search.model);
        run.start = std::move(search.start);
        run.stopped = search.stopped;
    });
    if (!prepared) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        return kExitOutput;
    }
    return std::nullopt;
}

// Plan: the plan of the whole search, and the run's range of it. A run that goes on from a
// checkpoint makes the plan it made before, whatever its threads now. Ctrl-C here, like a stop
// while preparing, leaves nothing to search; such a plan belongs to no share of the others.
std::optional<int> Plan(SolveRun& run)
{
    const Arguments& args = run.args;
    run.planSubtrees = run.checkpoint.Resuming()
        ? static_cast<std::size_t>(run.checkpoint.Saved().planSubtrees)
        : run.Whole() ? SubtreesForThreads(args.threads)
                      : SubtreesForShares(args.shares);
    if (run.stopped)
        return std::nullopt;
    const bool planned = WithinMemory([&] {
        const std::unique_ptr<SubtreeEngine> planner = MakeCoverSubtreeEngine(run.model);
        PlanOptions options;
        options.subtrees = run.planSubtrees;
        options.stop = &gStopRequested;
        // A whole search that wants only its first few solutions looks for them on one thread
        // first. A checkpoint names the plan of subtrees, so such a run plans.
        const auto wanted
            = static_cast<std::uint64_t>(std::max<std::int64_t>(args.maxSolutions, 0));
        const bool head = run.Whole() && !args.countOnly && !run.checkpoint.Enabled()
            && args.maxSolutions > 0 && args.maxSolutions <= kHeadSolutionsAtMost
            && PlanHeadOfSearch(run.start, *planner, wanted, HeadNodeBudget(wanted), run.plan);
        if (!head)
            run.plan = BuildSearchPlan(run.model, run.start, *planner, options);
        run.stopped = run.plan.stopped;
        if (run.stopped)
            run.plan = SearchPlan {};
        else
            run.range = run.Whole() ? ShareRange { 0, run.plan.items.size() }
                                    : PlanShare(run.plan, args.share, args.shares);
    });
    if (planned)
        return std::nullopt;
    run.plan = SearchPlan {};
    run.range = ShareRange {};
    // Files already open end as interrupted, with the reason; otherwise nothing was touched.
    if (run.files) {
        run.outOfMemory = true;
        return std::nullopt;
    }
    PrintMessage(kCaptionOei, kOutOfMemoryText);
    return kExitOutput;
}

// A run that keeps a checkpoint and was stopped before it took its files over: nothing is
// changed, and the checkpoint (when there is one) is as it was.
int EndUntouched(SolveRun& run)
{
    Summary summary;
    if (TerminateRequested()) {
        run.checkpoint.ReportStopped();
        summary.word = kStoppedWord;
    } else {
        PrintError("interrupted before the run went on from its checkpoint; "
                   "the checkpoint and the files are as they were");
        summary.word = kInterruptedWord;
    }
    summary.wallSeconds = run.WallSeconds();
    summary.freeCells = run.model.FreeCellCount();
    PrintSummary(summary, run.args.json);
    return TerminateRequested() ? kExitSaved : kExitDone;
}

// The checkpoint of this run, as far as it does not change while it runs.
Checkpoint CheckpointIdentity(const SolveRun& run)
{
    const Arguments& args = run.args;
    Checkpoint identity;
    identity.kind = !run.Whole() ? CheckpointKind::Share
        : args.countOnly         ? CheckpointKind::Count
                                 : CheckpointKind::Search;
    identity.input
        = SearchInputIdentity(run.field, run.table, run.model.FreeCellCount(), run.start);
    identity.share = args.share;
    identity.shares = run.Whole() ? 0 : args.shares;
    identity.limit = args.maxSolutions;
    identity.flags = args.unique ? kCheckpointUnique : 0;
    identity.files.resize(run.files->Listed());
    identity.planSubtrees = run.planSubtrees;
    identity.first = run.range.first;
    identity.end = run.range.end;
    identity.items = run.plan.items.size();
    return identity;
}

// The part file's header, and the report's start (a run stopped before its placements were made
// knows no group: its files are those of a plain search, as a stopped search in the window
// writes them).
PartHeader MakeHeader(const SolveRun& run, std::uint64_t input)
{
    const Arguments& args = run.args;
    PartHeader header;
    header.input = input;
    header.share = args.share;
    header.shares = args.shares;
    header.first = run.range.first;
    header.end = run.range.end;
    header.total = run.plan.items.size();
    header.limit = args.maxSolutions;
    header.records = !args.countOnly;
    header.symmetries = run.start.symmetry != nullptr ? run.start.symmetry->GroupSize() : 0;
    header.excluded = ExcludedRotationsList(run.table, run.field.PieceCount);
    header.startTime = run.startTime;
    header.endTime = run.startTime;
    return header;
}

// Open: the run's files afresh, before anything is searched.
std::optional<int> Open(SolveRun& run)
{
    run.files.emplace(run.args, run.field, run.table, run.model.FreeCellCount());
    run.startTime = Now();
    const std::uint64_t input
        = SearchInputIdentity(run.field, run.table, run.model.FreeCellCount(), run.start);
    run.header = MakeHeader(run, input);
    if (const int code
        = run.files->Open(run.header, run.field, run.table, run.checkpoint.Enabled()))
        return code;
    return std::nullopt;
}

// Resume: the checkpoint checked against this run and its files, and its work taken up where
// it was saved.
std::optional<int> Resume(SolveRun& run)
{
    RunCheckpoint& checkpoint = run.checkpoint;
    run.files.emplace(run.args, run.field, run.table, run.model.FreeCellCount());
    run.state = CheckpointIdentity(run);
    if (!checkpoint.Matches(run.state))
        return kExitInput;
    const Checkpoint& saved = checkpoint.Saved();
    std::string problem;
    if (!PendingStore::Load(CheckpointPendingPath(checkpoint.Path()), saved.work,
            run.model.PlacementCount(), MaxCoverDepth(run.model), run.work, problem)) {
        checkpoint.RefuseWork(problem);
        return kExitInput;
    }
    run.searched = &run.work;
    run.searchedRange = ShareRange { 0, run.work.items.size() };
    run.startTime = saved.startTime;
    run.header = MakeHeader(run, run.state.input);
    run.header.solutions = saved.solutions;
    if (const int code = run.files->Resume(checkpoint, run.header))
        return code;
    return std::nullopt;
}

// Resume or open, for a run whose files name its plan: the files as the checkpoint left them,
// or afresh, and the checkpoint's pending file.
std::optional<int> ResumeOrOpen(SolveRun& run)
{
    RunCheckpoint& checkpoint = run.checkpoint;
    if (run.stopped && checkpoint.Enabled() && (TerminateRequested() || checkpoint.Resuming()))
        return EndUntouched(run);
    const std::optional<int> code = checkpoint.Resuming() ? Resume(run) : Open(run);
    if (code || !checkpoint.Enabled())
        return code;
    if (const int pending = run.files->OpenPending(checkpoint))
        return pending;
    return std::nullopt;
}

// Search: the run's items on its threads until the search ends; a run that keeps a checkpoint
// pauses it at its interval, saves, and searches what is left, until it ends or a signal stops it
// after a save.
void Search(SolveRun& run)
{
    const Arguments& args = run.args;
    RunCheckpoint& checkpoint = run.checkpoint;
    if (checkpoint.Enabled()) {
        if (!checkpoint.Resuming())
            run.state = CheckpointIdentity(run);
        run.state.startTime = run.startTime;
    }
    if (run.searched == nullptr) {
        run.searched = &run.plan;
        run.searchedRange = run.range;
    }
    // What the planning spent on this run: the plan, for the whole search or share 1.
    if (checkpoint.Resuming())
        run.spent = SearchCounters { checkpoint.Saved().nodes, checkpoint.Saved().updates };
    else if (run.Whole() || args.share == 1)
        run.spent = run.plan.counters;
    run.solutions = checkpoint.Resuming() ? checkpoint.Saved().solutions : 0;
    run.result.end = run.outOfMemory ? ParallelEnd::OutOfMemory : ParallelEnd::Interrupted;
    if (run.stopped || run.outOfMemory)
        return;

    FileDelivery delivery(run.model, *run.files, run.progress, args.countOnly,
        checkpoint.Enabled() ? &checkpoint : nullptr);
    ParallelOptions options;
    options.threads = std::max(args.threads, 1);
    options.countOnly = args.countOnly;
    // A run that keeps a checkpoint pauses for a signal instead (FileDelivery::Pause).
    options.stop = checkpoint.Enabled() ? nullptr : &gStopRequested;
    options.progressMilliseconds = args.progress ? kProgressMilliseconds : 0;
    options.fitThreadsToMemory = args.fitThreadsToMemory;
    for (;;) {
        options.maxSolutions = args.maxSolutions > 0
            ? args.maxSolutions - static_cast<std::int64_t>(run.solutions)
            : args.maxSolutions;
        run.result = RunParallelSearch(
            run.model, run.start, *run.searched, run.searchedRange, options, delivery);
        run.solutions += run.result.solutions;
        run.spent.nodes += run.result.counters.nodes;
        run.spent.updates += run.result.counters.updates;
        if (run.result.end != ParallelEnd::Paused)
            break;
        if (!run.result.rest.valid) {
            run.result.valid = false;
            run.result.end = ParallelEnd::Interrupted;
            break;
        }
        run.work = std::move(run.result.rest);
        run.searched = &run.work;
        run.searchedRange = ShareRange { 0, run.work.items.size() };
        // A save that fails is reported; the run goes on and fails at its end.
        if (run.files->Save(checkpoint, run.state, run.work, run.solutions, run.spent)
            && StopRequested()) {
            run.savedAndStopped = true;
            break;
        }
        if (StopRequested()) {
            run.result.end = ParallelEnd::Interrupted;
            break;
        }
    }
}

// The summary of what the run searched, without its word and times.
Summary SearchSummary(const SolveRun& run)
{
    const Arguments& args = run.args;
    Summary summary;
    summary.solutions = run.solutions;
    summary.nodes = run.spent.nodes;
    summary.updates = run.spent.updates;
    summary.placements = run.model.PlacementCount();
    summary.freeCells = run.model.FreeCellCount();
    summary.reportFile = run.files->ReportPath();
    summary.solutionsFile = run.Whole() ? run.files->SolutionsPath() : run.files->PartPath();
    if (!run.Whole())
        summary.share = std::to_string(args.share) + "/" + std::to_string(args.shares);
    if (run.Whole() && args.countOnly)
        summary.moreJson.String("method", "enumeration");
    if (args.unique)
        AppendSymmetries(summary.moreJson, summary.moreText, run.header.symmetries);
    return summary;
}

// Finish: the files' ends, the checkpoint, the summary and the exit status. A run stopped by a
// signal and saved leaves its files as they are, without their ends: the checkpoint says how
// far they hold the search and what is left.
int Finish(SolveRun& run)
{
    const Arguments& args = run.args;
    RunCheckpoint& checkpoint = run.checkpoint;
    run.progress.End();
    Summary summary = SearchSummary(run);
    if (run.savedAndStopped) {
        checkpoint.ReportStopped();
        summary.word = kStoppedWord;
        summary.seconds = Now() - run.startTime;
        summary.wallSeconds = run.WallSeconds();
        checkpoint.AddJsonMember(summary.moreJson);
        PrintSummary(summary, args.json);
        return kExitSaved;
    }

    const std::int64_t endTime = Now();
    const bool interrupted = run.result.end != ParallelEnd::Done;
    const std::string word = interrupted ? kInterruptedWord : kDoneWord;
    int failures = run.files->Finish(run.result, interrupted, run.startTime, endTime);
    // The run has ended; a run that failed keeps its checkpoint, from which the same command
    // goes on.
    if (checkpoint.Enabled()) {
        if (checkpoint.Failed())
            ++failures;
        else if (failures == 0 && !checkpoint.Remove())
            ++failures;
    }
    if (!args.quiet)
        PrintMessage(word, CountText(run.solutions));

    summary.word = word;
    summary.seconds = endTime - run.startTime;
    summary.wallSeconds = run.WallSeconds();
    checkpoint.AddJsonMember(summary.moreJson);
    PrintSummary(summary, args.json);
    if (failures > 0)
        return kExitOutput;
    return run.result.end == ParallelEnd::Interrupted && InterruptRequested() ? kExitInterrupted
                                                                              : kExitDone;
}

} // namespace

SolveRun::SolveRun(const Arguments& arguments)
    : args(arguments)
    , wallStart(std::chrono::steady_clock::now())
    , progress(arguments.progress)
    , checkpoint(arguments.checkpoint)
{ }

double SolveRun::WallSeconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
}

int SolveInput(const Arguments& args)
{
    SolveRun run(args);
    if (const std::optional<int> code = Load(run))
        return *code;
    if (const std::optional<int> code = Prepare(run))
        return *code;
    bool memo = false;
    if (const std::optional<int> code = PlanCount(run, memo))
        return *code;
    if (memo) {
        if (const std::optional<int> code = CountWithMemo(run))
            return *code;
        // The memo gave way: the solutions are enumerated.
    }
    // A whole search without a checkpoint shows it has begun before it is planned.
    const bool openFirst = run.Whole() && !run.checkpoint.Enabled();
    if (openFirst) {
        if (const std::optional<int> code = Open(run))
            return *code;
    }
    if (const std::optional<int> code = Plan(run))
        return *code;
    if (!openFirst) {
        if (const std::optional<int> code = ResumeOrOpen(run))
            return *code;
    }
    Search(run);
    return Finish(run);
}

} // namespace kv::cli
