#include "shared_runs.h"

#include "headless_host.h"
#include "solve_common.h"

#include "core/field/file_io.h"
#include "core/search/engine/symmetry.h"
#include "core/search/files/part_file.h"
#include "core/search/files/part_merge.h"
#include "core/search/files/pending_store.h"
#include "core/search/files/search_files.h"
#include "core/search/files/search_report.h"
#include "core/search/files/terminal_text.h"
#include "core/search/files/work_files.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace kv::cli {

namespace {

std::string FileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The files of a run, in the order its checkpoint lists them.
enum class RunFile { Report, Solutions, Part };

// Saving the checkpoint of a run whose search was paused: the files as far as they are written
// (everything delivered), the rest of the search as its work, and the solutions of the rest
// in the pending file.
class RunSaver
{
public:
    RunSaver(RunCheckpoint& checkpoint, Checkpoint identity, SolutionFilesWriter& report,
        PartFileWriter& part, PendingStore& pending, std::vector<RunFile> files,
        std::string directoryOf)
        : checkpoint_(checkpoint)
        , state_(std::move(identity))
        , report_(report)
        , part_(part)
        , pending_(pending)
        , files_(std::move(files))
        , directoryOf_(std::move(directoryOf))
    { }

    // Saves the state of a search paused with `solutions` written and `counters` spent so far
    // (the plan's included), `rest` left: the files and the pending file synced first, then the
    // checkpoint. False when a file could not be synced or the checkpoint not written.
    bool Save(SearchPlan& rest, std::uint64_t solutions, const SearchCounters& counters)
    {
        state_.solutions = solutions;
        state_.nodes = counters.nodes;
        state_.updates = counters.updates;
        for (const RunFile file : files_) {
            if (!(file == RunFile::Part ? part_.Sync() : report_.Sync()))
                return Failed();
        }
        if (!pending_.Keep(rest, state_.work) || !pending_.Sync())
            return Failed();
        // The files' own names are on the disk before a checkpoint first points into them.
        if (!directorySynced_) {
            if (!SyncDirectoryOf(directoryOf_)
                || (!files_.empty() && !SyncDirectoryOf(files_path_)))
                return Failed();
            directorySynced_ = true;
        }
        for (std::size_t k = 0; k < files_.size(); ++k) {
            state_.files[k] = files_[k] == RunFile::Report ? report_.ReportMark()
                : files_[k] == RunFile::Solutions          ? report_.SolutionsMark()
                                                           : part_.Mark();
            if (files_[k] == RunFile::Part)
                state_.partCheck = part_.Check();
        }
        state_.pending = pending_.Mark();
        return checkpoint_.Save(state_);
    }

    void SetFilesPath(std::string path) { files_path_ = std::move(path); }
    const Checkpoint& State() const { return state_; }

private:
    bool Failed()
    {
        checkpoint_.SaveFailed("a file could not be synced to the disk");
        return false;
    }

    RunCheckpoint& checkpoint_;
    Checkpoint state_;
    SolutionFilesWriter& report_;
    PartFileWriter& part_;
    PendingStore& pending_;
    std::vector<RunFile> files_;
    std::string directoryOf_; // a file in the checkpoint's directory
    std::string files_path_; // a file in the files' directory
    bool directorySynced_ = false;
};

// Writes the delivered solutions into the run's files: the report and the solutions file or
// the part file, any of them left out.
class ShareWriter final : public ParallelConsumer
{
public:
    ShareWriter(const PlacementModel& model, SolutionFilesWriter* report, PartFileWriter* part,
        ProgressLine& progress)
        : model_(model)
        , report_(report)
        , part_(part)
        , progress_(progress)
    { }

    // A run that keeps a checkpoint pauses at its interval and when a signal stops it, rather
    // than be interrupted.
    void SetCheckpoint(RunCheckpoint* checkpoint) { checkpoint_ = checkpoint; }

    bool Solution(int d, const std::int32_t* chosen) override
    {
        ++solutions_;
        records_.clear();
        for (int j = 0; j < d; ++j)
            records_.push_back(model_.table.records[static_cast<std::size_t>(chosen[j])]);
        if (report_ != nullptr)
            report_->Add(records_.data(), d);
        if (part_ != nullptr)
            part_->Add(records_.data(), d);
        return true;
    }
    bool Counted(std::uint64_t count, int) override
    {
        solutions_ += count;
        if (part_ != nullptr)
            part_->Count(count);
        return true;
    }
    bool Poll() override { return checkpoint_ == nullptr && StopRequested(); }
    bool Pause() override
    {
        return checkpoint_ != nullptr && (StopRequested() || checkpoint_->Due());
    }
    void Progress(const ParallelProgress& progress) override { progress_.Show(progress); }

private:
    const PlacementModel& model_;
    SolutionFilesWriter* report_;
    PartFileWriter* part_;
    ProgressLine& progress_;
    RunCheckpoint* checkpoint_ = nullptr;
    std::uint64_t solutions_ = 0;
    std::vector<PlacementRecord> records_;
};

} // namespace

namespace {

// What a planned run searches, prepared in memory (a planned run needs no work files) and
// planned: the placements, the plan of the whole search and the run's range of it. `stopped` when
// Ctrl-C or SIGTERM came first (nothing is then planned), `outOfMemory` when it did not fit.
struct PlannedRun
{
    PlacementModel model;
    SearchStart start;
    SearchPlan plan;
    ShareRange range;
    std::size_t planSubtrees = 0;
    bool stopped = false;
    bool outOfMemory = false;
};

PlannedRun PrepareAndPlan(const ShareRun& run, const FieldRecord& field, const PieceTable& table,
    const RunCheckpoint& checkpoint)
{
    const bool whole = run.share == 0;
    const bool resuming = checkpoint.Resuming();
    const Checkpoint& saved = checkpoint.Saved();
    PlannedRun out;
    PlacementModel& model = out.model;
    SearchPlan& plan = out.plan;
    ShareRange& range = out.range;
    SearchStart& start = out.start;
    start = MakeSearchStart(table, field.PieceCount);
    std::unique_ptr<SubtreeEngine> planner;
    // A run that continues makes the plan it made before, whatever its threads now.
    out.planSubtrees = resuming ? static_cast<std::size_t>(saved.planSubtrees)
        : whole                 ? SubtreesForThreads(run.threads)
                                : SubtreesForShares(run.shares);
    // Ctrl-C while the placements are prepared or the plan is made ends the share at once as
    // interrupted, with nothing searched; such a part file belongs to no plan of the others.
    bool& stopped = out.stopped;
    const StopCheck stop = [] { return StopRequested(); };
    try {
        PlacementTable placements
            = PreparePlacementTable(field, table, field.PieceCount, stop, &stopped);
        const std::int32_t freeCellsFound = placements.freeCellCount;
        if (!stopped)
            model = BuildPlacementModel(std::move(placements), stop, &stopped);
        if (stopped) {
            model = PlacementModel {};
            model.table.freeCellCount = freeCellsFound;
        } else {
            // One solution per class: every machine finds the same group and representatives,
            // and the plan cuts the reduced search.
            if (run.unique)
                start.symmetry = MakeEstimatedSymmetryReduction(model, start);
            planner = MakeCoverSubtreeEngine(model);
            PlanOptions planOptions;
            planOptions.subtrees = out.planSubtrees;
            planOptions.stop = stop;
            plan = BuildSearchPlan(model, start, *planner, planOptions);
            stopped = plan.stopped;
            if (!stopped)
                range = whole ? ShareRange { 0, plan.items.size() }
                              : PlanShare(plan, run.share, run.shares);
            if (stopped) {
                plan = SearchPlan {};
                range = ShareRange {};
            }
        }
    } catch (const std::bad_alloc&) {
        out.outOfMemory = true;
    }
    return out;
}

// Ends the run's files ("Klaar" or "Onderbroken") and reports what went wrong in the run: a
// file that could not be written, memory that ran out, spool files; the number of failures.
int FinishRunFiles(SolutionFilesWriter& report, const std::string& reportPath,
    const std::string& solutionsPath, PartFileWriter& part, const std::string& partPath,
    const ParallelResult& result, bool interrupted, std::int64_t startTime, std::int64_t endTime)
{
    int failures = 0;
    if (!reportPath.empty() && !report.Finish(interrupted, startTime, endTime)) {
        PrintMessage(
            FileName(report.ReportFailed() ? reportPath : solutionsPath), kCannotWriteFileText);
        ++failures;
    }
    if (!partPath.empty() && !part.Finish(interrupted, endTime)) {
        PrintMessage(FileName(partPath), kCannotWriteFileText);
        ++failures;
    } else if (std::string problem; !partPath.empty() && !VerifyPartFile(partPath, problem)) {
        // Read back as the merge will read it: a share that reports success has a whole part
        // file.
        std::fprintf(stderr, "korvalune-solve: %s does not read back as it was written: %s\n",
            partPath.c_str(), problem.c_str());
        ++failures;
    }
    if (result.end == ParallelEnd::OutOfMemory || result.end == ParallelEnd::MemoryExhausted) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        ++failures;
    }
    if (result.spoolFailed || !result.valid) {
        PrintError(std::string("the spool files could not be ")
            + (result.valid ? "written; the solutions were kept in memory" : "read back"));
        failures += result.valid ? 0 : 1;
    }
    return failures;
}

// The run's files: as the checkpoint of an earlier run left them, cut back to where it was
// saved, or opened afresh with their headers. 0, or the exit code of a run that cannot go on
// (the reason printed).
int ResumeOrOpenFiles(const RunCheckpoint& checkpoint, const FieldRecord& field,
    const PieceTable& table, int freeCells, const std::string& reportPath,
    const std::string& solutionsPath, const std::string& partPath, SolutionFilesWriter& report,
    PartFileWriter& part, PartHeader& header, std::int64_t& startTime)
{
    const bool resuming = checkpoint.Resuming();
    const Checkpoint& saved = checkpoint.Saved();
    if (resuming) {
        // The files as the checkpoint left them, cut back to where it was saved.
        startTime = saved.startTime;
        header.startTime = startTime;
        header.endTime = startTime;
        header.solutions = saved.solutions;
        std::size_t k = reportPath.empty() ? 0 : 1;
        if (!partPath.empty()) {
            const ResumeResult result
                = part.Resume(partPath, header, saved.files[k], saved.partCheck);
            if (result != ResumeResult::Resumed) {
                checkpoint.RefuseFile(partPath, result);
                return result == ResumeResult::InUse ? kExitOutput : kExitInput;
            }
        }
        const OutputMark none;
        const ResumeResult result
            = report.Resume(reportPath, reportPath.empty() ? none : saved.files[0], solutionsPath,
                solutionsPath.empty() ? none : saved.files[1], saved.solutions);
        if (result != ResumeResult::Resumed) {
            checkpoint.RefuseFile(report.FailedPath(), result);
            return result == ResumeResult::InUse ? kExitOutput : kExitInput;
        }
    } else {
        const bool markable = checkpoint.Enabled();
        if (!reportPath.empty() && !report.Open(reportPath, solutionsPath, markable)) {
            if (report.FailedInUse())
                PrintMessage(kCaptionOei, FileInUseText(FileName(report.FailedPath())));
            else
                PrintMessage(FileName(report.FailedPath()), kCannotWriteFileText);
            return kExitOutput;
        }
        header.startTime = startTime;
        header.endTime = startTime;
        if (!partPath.empty() && !part.Open(partPath, header, field, table, freeCells, markable)) {
            if (part.InUse())
                PrintMessage(kCaptionOei, FileInUseText(FileName(partPath)));
            else
                PrintMessage(FileName(partPath), kCannotWriteFileText);
            return kExitOutput;
        }
        report.Header(startTime, header.symmetries);
    }
    return 0;
}

} // namespace

int RunShare(const ShareRun& run, const FieldRecord& field, const PieceTable& table)
{
    const auto wallStart = std::chrono::steady_clock::now();
    InstallInterruptHandler();
    const bool whole = run.share == 0;
    RunCheckpoint checkpoint(run.checkpoint);
    if (checkpoint.Enabled()) {
        InstallTerminateHandler();
        if (!checkpoint.Load())
            return checkpoint.HeldElsewhere() ? kExitOutput : kExitInput;
        if (!checkpoint.Probe())
            return kExitOutput;
    }
    const bool resuming = checkpoint.Resuming();
    const Checkpoint& saved = checkpoint.Saved();

    PlannedRun prepared = PrepareAndPlan(run, field, table, checkpoint);
    if (prepared.outOfMemory) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        return kExitOutput;
    }
    const PlacementModel& model = prepared.model;
    const SearchStart& start = prepared.start;
    const SearchPlan& plan = prepared.plan;
    const ShareRange range = prepared.range;
    const std::size_t planSubtrees = prepared.planSubtrees;
    const bool stopped = prepared.stopped;
    const int freeCells = model.FreeCellCount();

    // What the planning spent on this run: the plan, for the whole search or share 1.
    SearchCounters planned;
    if (whole || run.share == 1)
        planned = plan.counters;

    Summary summary;
    if (stopped && checkpoint.Enabled() && (TerminateRequested() || resuming)) {
        // Stopped before the run took its files over: nothing is changed, and the checkpoint
        // (when there is one) is as it was.
        if (TerminateRequested()) {
            checkpoint.ReportStopped();
            summary.word = kStoppedWord;
        } else {
            PrintError("interrupted before the run went on from its checkpoint; "
                       "the checkpoint and the files are as they were");
            summary.word = kInterruptedWord;
        }
        summary.wallSeconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        summary.freeCells = freeCells;
        PrintSummary(summary, run.json);
        return TerminateRequested() ? kExitSaved : kExitDone;
    }

    const int width = std::clamp(field.width, 0, kMaxFieldSize);
    const int height = std::clamp(field.height, 0, kMaxFieldSize);
    std::string reportPath;
    std::string solutionsPath;
    std::string partPath;
    if (whole) {
        if (!run.countOnly) {
            reportPath = PathInDirectory(run.outputDir, ReportFileNameFor(width, height));
            solutionsPath = PathInDirectory(run.outputDir, SolutionsFileNameFor(width, height));
        }
    } else {
        if (!run.countOnly)
            reportPath = PathInDirectory(
                run.outputDir, PartReportFileNameFor(width, height, run.share, run.shares));
        partPath
            = PathInDirectory(run.outputDir, PartFileNameFor(width, height, run.share, run.shares));
    }

    // The checkpoint of this run, as far as it does not change while it runs.
    Checkpoint identity;
    identity.kind = !whole ? CheckpointKind::Share
        : run.countOnly    ? CheckpointKind::Count
                           : CheckpointKind::Search;
    identity.input = SearchInputIdentity(field, table, freeCells, start);
    identity.share = run.share;
    identity.shares = whole ? 0 : run.shares;
    identity.limit = run.maxSolutions;
    identity.flags = run.unique ? kCheckpointUnique : 0;
    std::vector<RunFile> files;
    if (!reportPath.empty())
        files.push_back(RunFile::Report);
    if (!solutionsPath.empty())
        files.push_back(RunFile::Solutions);
    if (!partPath.empty())
        files.push_back(RunFile::Part);
    identity.files.resize(files.size());
    identity.planSubtrees = planSubtrees;
    identity.first = range.first;
    identity.end = range.end;
    identity.items = plan.items.size();
    if (resuming && !checkpoint.Matches(identity))
        return kExitInput;
    // What is left to search: the run's range of the plan, or what the checkpoint says is left.
    SearchPlan work;
    ShareRange workRange = range;
    const std::string pendingPath = CheckpointPendingPath(checkpoint.Path());
    if (resuming) {
        std::string problem;
        if (!PendingStore::Load(pendingPath, saved.work, model.PlacementCount(),
                MaxCoverDepth(model), work, problem)) {
            checkpoint.RefuseWork(problem);
            return kExitInput;
        }
        workRange = ShareRange { 0, work.items.size() };
    }

    SolutionFilesWriter report(field, table, freeCells);
    PartFileWriter part;
    std::int64_t startTime = static_cast<std::int64_t>(std::time(nullptr));
    PartHeader header;
    header.input = identity.input;
    header.share = run.share;
    header.shares = run.shares;
    header.first = range.first;
    header.end = range.end;
    header.total = plan.items.size();
    header.limit = run.maxSolutions;
    header.records = !run.countOnly;
    // A run stopped before its placements were made knows no group: its files are those of a
    // plain search, as a stopped search in the window writes them.
    header.symmetries = start.symmetry != nullptr ? start.symmetry->GroupSize() : 0;
    header.excluded = ExcludedRotationsList(table, field.PieceCount);
    if (const int code = ResumeOrOpenFiles(checkpoint, field, table, freeCells, reportPath,
            solutionsPath, partPath, report, part, header, startTime))
        return code;

    // The pending file: a fresh one, or the checkpoint's cut back to its mark.
    PendingStore pending;
    if (checkpoint.Enabled()) {
        const ResumeResult opened = resuming && saved.pending.length > 0
            ? pending.Resume(pendingPath, saved.pending)
            : (pending.Open(pendingPath) ? ResumeResult::Resumed : ResumeResult::CannotOpen);
        if (opened != ResumeResult::Resumed) {
            if (resuming) {
                checkpoint.RefuseFile(pendingPath, opened);
                return opened == ResumeResult::InUse ? kExitOutput : kExitInput;
            }
            if (pending.InUse())
                PrintMessage(kCaptionOei, FileInUseText(FileName(pendingPath)));
            else
                PrintMessage(FileName(pendingPath), kCannotWriteFileText);
            return kExitOutput;
        }
    }

    ProgressLine progress(run.progress);
    ShareWriter writer(model, reportPath.empty() ? nullptr : &report,
        partPath.empty() ? nullptr : &part, progress);
    std::unique_ptr<RunSaver> saver;
    if (checkpoint.Enabled()) {
        Checkpoint state = identity;
        state.startTime = startTime;
        saver = std::make_unique<RunSaver>(
            checkpoint, std::move(state), report, part, pending, files, checkpoint.Path());
        saver->SetFilesPath(!reportPath.empty() ? reportPath : partPath);
        writer.SetCheckpoint(&checkpoint);
    }
    ParallelOptions options;
    options.threads = std::max(run.threads, 1);
    options.countOnly = run.countOnly;
    options.progressMilliseconds = run.progress ? kProgressMilliseconds : 0;
    options.fitThreadsToMemory = run.fitThreadsToMemory;
    ParallelResult result;
    result.end = ParallelEnd::Interrupted;
    // The search runs until it ends; a run that keeps a checkpoint pauses it at its interval,
    // saves, and searches what is left, until it ends or a signal stops it after a save.
    std::uint64_t solutions = resuming ? saved.solutions : 0;
    SearchCounters spent = resuming ? SearchCounters { saved.nodes, saved.updates } : planned;
    const SearchPlan* searched = resuming ? &work : &plan;
    bool savedAndStopped = false;
    while (!stopped) {
        options.maxSolutions = run.maxSolutions > 0
            ? run.maxSolutions - static_cast<std::int64_t>(solutions)
            : run.maxSolutions;
        result = RunParallelSearch(model, start, *searched, workRange, options, writer);
        solutions += result.solutions;
        spent.nodes += result.counters.nodes;
        spent.updates += result.counters.updates;
        if (result.end != ParallelEnd::Paused)
            break;
        if (!result.rest.valid) {
            result.valid = false;
            result.end = ParallelEnd::Interrupted;
            break;
        }
        work = std::move(result.rest);
        searched = &work;
        workRange = ShareRange { 0, work.items.size() };
        // A save that fails is reported; the run goes on and fails at its end.
        if (saver->Save(work, solutions, spent) && StopRequested()) {
            savedAndStopped = true;
            break;
        }
        if (StopRequested()) {
            result.end = ParallelEnd::Interrupted;
            break;
        }
    }
    progress.End();

    summary.solutions = solutions;
    summary.nodes = spent.nodes;
    summary.updates = spent.updates;
    summary.placements = model.PlacementCount();
    summary.freeCells = freeCells;
    summary.reportFile = reportPath;
    summary.solutionsFile = whole ? solutionsPath : partPath;
    if (!whole)
        summary.share = std::to_string(run.share) + "/" + std::to_string(run.shares);
    if (whole && run.countOnly)
        summary.moreJson.String("method", "enumeration");
    if (run.unique) {
        AppendSymmetries(summary.moreJson, summary.moreText, header.symmetries);
    }
    const auto wallSeconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    };

    if (savedAndStopped) {
        // Stopped by a signal and saved: the files stay as they are, without their ends, and
        // the checkpoint says how far they hold the search and what is left.
        checkpoint.ReportStopped();
        summary.word = kStoppedWord;
        summary.seconds = static_cast<std::int64_t>(std::time(nullptr)) - startTime;
        summary.wallSeconds = wallSeconds();
        checkpoint.AddJsonMember(summary.moreJson);
        PrintSummary(summary, run.json);
        return kExitSaved;
    }

    const std::int64_t endTime = static_cast<std::int64_t>(std::time(nullptr));
    const bool interrupted = result.end != ParallelEnd::Done;
    const std::string word = interrupted ? kInterruptedWord : kDoneWord;
    int failures = FinishRunFiles(
        report, reportPath, solutionsPath, part, partPath, result, interrupted, startTime, endTime);
    // The run has ended; a run that failed keeps its checkpoint, from which the same command
    // goes on.
    if (checkpoint.Enabled()) {
        if (checkpoint.Failed())
            ++failures;
        else if (failures == 0 && !checkpoint.Remove())
            ++failures;
    }
    if (!run.quiet)
        PrintMessage(word, CountText(solutions));

    summary.word = word;
    summary.seconds = endTime - startTime;
    summary.wallSeconds = wallSeconds();
    checkpoint.AddJsonMember(summary.moreJson);
    PrintSummary(summary, run.json);
    if (failures > 0)
        return kExitOutput;
    return result.end == ParallelEnd::Interrupted && InterruptRequested() ? kExitInterrupted
                                                                          : kExitDone;
}

int RunMerge(const std::vector<std::string>& parts, const std::string& outputDir, bool quiet,
    bool json, bool unique)
{
    const auto reject = [](const std::string& problem) {
        PrintError(problem);
        return kExitInput;
    };
    // With --unique the shares must have kept one solution per class. The merge checks that
    // all shares agree, so the first one speaks for them; a file it cannot read is left to the
    // merge to report.
    if (unique && !parts.empty()) {
        PartFileReader first;
        if (first.Open(parts.front()) == MergeStatus::Ok && first.Header().symmetries == 0)
            return reject(parts.front() + " is a share of a search without --unique");
    }
    const MergeResult merged = MergePartFiles(parts, outputDir);
    switch (merged.status) {
    case MergeStatus::Ok:
        break;
    case MergeStatus::NoParts:
        return reject("--merge needs the part files");
    case MergeStatus::CannotOpen:
        return reject("cannot read " + merged.file);
    case MergeStatus::NotAPart:
        return reject(merged.file + " is not a part file"
            + (merged.problem.empty() ? std::string() : ": " + merged.problem));
    case MergeStatus::OtherVersion:
        return reject(merged.file + " is a part file of another version of korvalune-solve");
    case MergeStatus::Damaged:
        return reject(merged.file + " is damaged or cut short"
            + (merged.problem.empty() ? std::string() : ": " + merged.problem));
    case MergeStatus::OtherInput:
        return reject(merged.file + " belongs to another search or another split");
    case MergeStatus::MissingShare:
        return reject("share " + std::to_string(merged.share) + " of "
            + std::to_string(merged.shares) + " is missing");
    case MergeStatus::DuplicateShare:
        return reject(
            "share " + std::to_string(merged.share) + " is given twice (" + merged.file + ")");
    case MergeStatus::CannotWrite:
        PrintMessage(FileName(merged.file), kCannotWriteFileText);
        return kExitOutput;
    case MergeStatus::InUse:
        PrintMessage(kCaptionOei, FileInUseText(FileName(merged.file)));
        return kExitOutput;
    }
    const std::string word = merged.interrupted ? kInterruptedWord : kDoneWord;
    if (!quiet)
        PrintMessage(word, CountText(merged.solutions));
    JsonObject summary;
    summary.Number("format", kJsonFormat)
        .String("solutionsDecimal", std::to_string(merged.solutions))
        .Number("solutions", merged.solutions)
        .String("result", word)
        .Number("shares", merged.shares)
        .String("reportFile", merged.reportPath)
        .String("solutionsFile", merged.solutionsPath);
    // Shares that kept one solution per class say so, as a single such search does.
    std::string moreText;
    if (merged.symmetries > 0) {
        AppendSymmetries(summary, moreText, merged.symmetries);
    }
    MarkSummaryPrinted();
    if (json) {
        std::printf("%s\n", summary.Text().c_str());
    } else {
        std::printf("%s: %llu solutions from %d shares%s\n", EnglishOutcome(word).c_str(),
            static_cast<unsigned long long>(merged.solutions), merged.shares, moreText.c_str());
    }
    return kExitDone;
}

} // namespace kv::cli
