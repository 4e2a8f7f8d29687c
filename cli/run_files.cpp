/*
 * Works out which files a run writes, opens or continues them, feeds them solutions, and saves or
 * ends them. The constructor fixes the paths, and an empty path is how the later methods know to
 * leave a file out. The search calls FileDelivery, which passes solutions to RunFiles and asks for
 * a pause when a checkpoint is due; Save then records how far the files reach. Open or Resume has
 * to come before the first solution, and OpenPending before the first Save. The order of files_ is
 * part of the checkpoint: Save stores marks by position and Resume reads them back by position.
 */
#include "run_files.h"

#include "signals.h"

#include "core/field/file_io.h"
#include "core/search/files/search_report.h"
#include "core/search/files/work_files.h"

#include <algorithm>
#include <cstdio>

namespace kv::cli {

namespace {

// A file that cannot be opened: in use by another run, or not to be written.
int RefuseOpen(const std::string& path, bool inUse)
{
    if (inUse)
        PrintMessage(kCaptionOei, FileInUseText(FileName(path)));
    else
        PrintMessage(FileName(path), kCannotWriteFileText);
    // Both cases give the same status; the message alone tells them apart.
    return kExitOutput;
}

// A file of the checkpoint that cannot be continued.
int RefuseResume(const RunCheckpoint& checkpoint, const std::string& path, ResumeResult why)
{
    checkpoint.RefuseFile(path, why);
    // A file in use says nothing against the checkpoint, so it counts as an output problem; the
    // other reasons mean that checkpoint and file do not go together, which is an input problem.
    return why == ResumeResult::InUse ? kExitOutput : kExitInput;
}

} // namespace

RunFiles::RunFiles(
    const Arguments& args, const FieldRecord& field, const PieceTable& table, int freeCells)
    : report_(field, table, freeCells)
    , freeCells_(freeCells)
{
    // The size goes into the file names, so it is held between 0 and kMaxFieldSize first.
    const int width = std::clamp(field.width, 0, kMaxFieldSize);
    const int height = std::clamp(field.height, 0, kMaxFieldSize);
    const std::string& dir = args.outputDir;
    // Share 0 stands for the whole search. Share 2 of 3 gets a report and a part file, or just the
    // part file when counting; a whole count leaves the three paths empty.
    if (args.share == 0) {
        if (!args.countOnly) {
            reportPath_ = PathInDirectory(dir, ReportFileNameFor(width, height));
            solutionsPath_ = PathInDirectory(dir, SolutionsFileNameFor(width, height));
        }
    } else {
        if (!args.countOnly)
            reportPath_ = PathInDirectory(
                dir, PartReportFileNameFor(width, height, args.share, args.shares));
        partPath_ = PathInDirectory(dir, PartFileNameFor(width, height, args.share, args.shares));
    }
    // This order fixes the positions of the marks. A whole search lists report 0 and solutions 1,
    // a share report 0 and part 1, and a counting share part 0.
    if (!reportPath_.empty())
        files_.push_back(Listing::Report);
    if (!solutionsPath_.empty())
        files_.push_back(Listing::Solutions);
    if (!partPath_.empty())
        files_.push_back(Listing::Part);
    if (!args.checkpoint.path.empty())
        pendingPath_ = CheckpointPendingPath(args.checkpoint.path);
}

int RunFiles::Open(
    const PartHeader& header, const FieldRecord& field, const PieceTable& table, bool markable)
{
    // For a share solutionsPath_ is empty here, and the report is opened without a solutions file.
    // Either of the two may be the one that failed, so the message takes its path from the writer.
    if (!reportPath_.empty() && !report_.Open(reportPath_, solutionsPath_, markable))
        return RefuseOpen(report_.FailedPath(), report_.FailedInUse());
    if (!partPath_.empty() && !part_.Open(partPath_, header, field, table, freeCells_, markable))
        return RefuseOpen(partPath_, part_.InUse());
    report_.Header(header.startTime, header.symmetries);
    return 0;
}

int RunFiles::Resume(const RunCheckpoint& checkpoint, const PartHeader& header)
{
    const Checkpoint& saved = checkpoint.Saved();
    // The part file's mark comes right after the report's, if there is one. A share has no
    // solutions file, so position 1 is free for the part file.
    const std::size_t partMark = reportPath_.empty() ? 0 : 1;
    if (!partPath_.empty()) {
        const ResumeResult result
            = part_.Resume(partPath_, header, saved.files[partMark], saved.partCheck);
        if (result != ResumeResult::Resumed)
            return RefuseResume(checkpoint, partPath_, result);
    }
    // An empty mark stands in for a file the run does not write, so saved.files is not read at a
    // position it may not have.
    const OutputMark none;
    const ResumeResult result
        = report_.Resume(reportPath_, reportPath_.empty() ? none : saved.files[0], solutionsPath_,
            solutionsPath_.empty() ? none : saved.files[1], saved.solutions);
    if (result != ResumeResult::Resumed)
        return RefuseResume(checkpoint, report_.FailedPath(), result);
    return 0;
}

// For runs that keep a checkpoint; without one pendingPath_ is empty.
int RunFiles::OpenPending(const RunCheckpoint& checkpoint)
{
    const Checkpoint& saved = checkpoint.Saved();
    // A mark of length 0 means no solutions were waiting, so there is nothing to cut back to and a
    // new file is opened, even for a run that resumes.
    if (checkpoint.Resuming() && saved.pending.length > 0) {
        const ResumeResult opened = pending_.Resume(pendingPath_, saved.pending);
        return opened == ResumeResult::Resumed ? 0 : RefuseResume(checkpoint, pendingPath_, opened);
    }
    if (pending_.Open(pendingPath_))
        return 0;
    if (checkpoint.Resuming())
        return RefuseResume(checkpoint, pendingPath_, ResumeResult::CannotOpen);
    return RefuseOpen(pendingPath_, pending_.InUse());
}

// chosen holds positions in the model's records: with d = 2 and chosen = {7, 2}, records 7 and 2
// are written in that order. records_ is a member so that its memory is reused from one solution
// to the next.
void RunFiles::Add(const PlacementModel& model, int d, const std::int32_t* chosen)
{
    records_.clear();
    for (int j = 0; j < d; ++j)
        records_.push_back(model.table.records[static_cast<std::size_t>(chosen[j])]);
    if (!reportPath_.empty())
        report_.Add(records_.data(), d);
    if (!partPath_.empty())
        part_.Add(records_.data(), d);
}

void RunFiles::Count(std::uint64_t solutions)
{
    if (!partPath_.empty())
        part_.Count(solutions);
}

// state.files must already have Listed() entries, since the marks are stored by index. Syncing
// comes before the marks and the checkpoint last, so that a checkpoint on disk does not point at
// data that may still be lost. A failure on the way returns before checkpoint.Save, which leaves
// the previous checkpoint in place.
bool RunFiles::Save(RunCheckpoint& checkpoint, Checkpoint& state, SearchPlan& rest,
    std::uint64_t solutions, const SearchCounters& counters)
{
    // Goes through SaveFailed, so the interval starts again and the run is marked as failed
    // although the search continues.
    const auto failed = [&] {
        checkpoint.SaveFailed("a file could not be synced to the disk");
        return false;
    };
    state.solutions = solutions;
    state.nodes = counters.nodes;
    state.updates = counters.updates;
    for (const Listing file : files_) {
        if (!(file == Listing::Part ? part_.Sync() : report_.Sync()))
            return failed();
    }
    // Keep puts the waiting solutions of `rest` into the pending file and describes the remaining
    // search in state.work, so it has to run before the pending file is synced and its mark taken.
    if (!pending_.Keep(rest, state.work) || !pending_.Sync())
        return failed();
    // The files' own names are on the disk before a checkpoint first points into them.
    if (!directorySynced_) {
        // The files share the output directory, so one of them is enough to find it. A whole count
        // has no files; anyFile is then an empty path, and the files_ test below keeps it from
        // being used.
        const std::string& anyFile = !reportPath_.empty() ? reportPath_ : partPath_;
        if (!SyncDirectoryOf(checkpoint.Path()) || (!files_.empty() && !SyncDirectoryOf(anyFile)))
            return failed();
        directorySynced_ = true;
    }
    for (std::size_t k = 0; k < files_.size(); ++k) {
        state.files[k] = files_[k] == Listing::Report ? report_.ReportMark()
            : files_[k] == Listing::Solutions         ? report_.SolutionsMark()
                                                      : part_.Mark();
        if (files_[k] == Listing::Part)
            state.partCheck = part_.Check();
    }
    state.pending = pending_.Mark();
    return checkpoint.Save(state);
}

// Returns a count of failures rather than stopping at the first, so that the remaining files are
// still ended and their problems printed.
int RunFiles::Finish(
    const ParallelResult& result, bool interrupted, std::int64_t startTime, std::int64_t endTime)
{
    int failures = 0;
    if (!reportPath_.empty() && !report_.Finish(interrupted, startTime, endTime)) {
        // Report and solutions file can each get a message, but together they add one failure.
        if (report_.ReportFailed())
            PrintMessage(FileName(reportPath_), kCannotWriteFileText);
        if (report_.SolutionsFailed())
            PrintMessage(FileName(solutionsPath_), kCannotWriteFileText);
        ++failures;
    }
    if (!partPath_.empty() && !part_.Finish(interrupted, endTime)) {
        PrintMessage(FileName(partPath_), kCannotWriteFileText);
        ++failures;
    } else if (std::string problem; !partPath_.empty() && !VerifyPartFile(partPath_, problem)) {
        // Read back as the merge will read it: a share that reports success has a whole part
        // file.
        std::fprintf(stderr, "korvalune-solve: %s does not read back as it was written: %s\n",
            partPath_.c_str(), problem.c_str());
        ++failures;
    }
    if (result.end == ParallelEnd::OutOfMemory || result.end == ParallelEnd::MemoryExhausted) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        ++failures;
    }
    if (result.spoolFailed || !result.valid) {
        PrintError(std::string("the spool files could not be ")
            + (result.valid ? "written; the solutions were kept in memory" : "read back"));
        // Solutions kept in memory are still complete, so a failed spool write is reported without
        // counting; a result that is not valid adds one failure.
        failures += result.valid ? 0 : 1;
    }
    return failures;
}

// Model, files and progress line are held by reference and must outlive the search. A null
// checkpoint means the run keeps none.
FileDelivery::FileDelivery(const PlacementModel& model, RunFiles& files, ProgressLine& progress,
    bool counting, RunCheckpoint* checkpoint)
    : model_(model)
    , files_(files)
    , progress_(progress)
    , counting_(counting)
    , checkpoint_(checkpoint)
{ }

// Add returns nothing, so a write that fails does not stop the search here; it comes out in Save
// or Finish.
bool FileDelivery::Solution(int d, const std::int32_t* chosen)
{
    files_.Add(model_, d, chosen);
    return true;
}

bool FileDelivery::Counted(std::uint64_t count, int)
{
    files_.Count(count);
    return true;
}

// Without a checkpoint this stays false even after a signal, since there would be nowhere to save.
// With one, a stop request asks for a pause at once, whatever is left of the interval.
bool FileDelivery::Pause()
{
    return checkpoint_ != nullptr && (StopRequested() || checkpoint_->Due());
}

void FileDelivery::Progress(const ParallelProgress& progress)
{
    if (!counting_) {
        progress_.Show(progress);
        return;
    }
    // The share of subtrees done as a percentage: 3 of 8 gives 37.5. A total of 0 shows 0 instead
    // of dividing by it.
    const double done = progress.subtreesTotal > 0
        ? 100.0 * static_cast<double>(progress.subtreesDone)
            / static_cast<double>(progress.subtreesTotal)
        : 0.0;
    progress_.ShowCount(done, progress.seconds, progress.secondsLeft,
        "  " + std::to_string(progress.solutions) + " solutions");
}

} // namespace kv::cli
