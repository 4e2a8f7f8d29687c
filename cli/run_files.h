#pragma once

// The files one run of the headless solver writes, as its settings name them: a whole search's
// report and solutions file, or a share's report "korvaluneWWHH.part-K-of-N.opl" and part file
// "korvaluneWWHH.part-K-of-N.kvpart" (part_file.h); a count writes no report and no solutions
// file, so a whole count writes nothing. A run that keeps a checkpoint (run_checkpoint.h) also
// has the checkpoint's pending file, where the solutions found ahead of the files wait.
//
// Every solution the search delivers reaches the files through Add, which writes it with the
// same writer the window's search uses (search_files.h). After every item of the search the
// files hold exactly what the items so far found: that is where a checkpoint is saved (Save), and
// where the same command with the same checkpoint goes on (Resume).

#include "arguments.h"
#include "run_checkpoint.h"
#include "solve_common.h"

#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"
#include "core/search/engine/placements.h"
#include "core/search/files/part_file.h"
#include "core/search/files/pending_store.h"
#include "core/search/files/search_files.h"
#include "core/search/parallel/parallel_search.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::cli {

class RunFiles
{
public:
    RunFiles(
        const Arguments& args, const FieldRecord& field, const PieceTable& table, int freeCells);
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // The paths, each empty when the run does not write that file.
    const std::string& ReportPath() const { return reportPath_; }
    const std::string& SolutionsPath() const { return solutionsPath_; }
    const std::string& PartPath() const { return partPath_; }
    // How many files a checkpoint of the run lists.
    std::size_t Listed() const { return files_.size(); }

    // Opens the files afresh, the report's header written at `header.startTime` and the part
    // file's `header` (with `markable`: for a checkpoint). 0, or the exit code of a run that
    // cannot start (the reason printed).
    int Open(
        const PartHeader& header, const FieldRecord& field, const PieceTable& table, bool markable);
    // Instead of Open: the files as the checkpoint of an earlier run left them, cut back to where
    // it was saved; `header` as Open takes it, with the start and the solutions of the
    // checkpoint. 0, or the exit code of a run that cannot go on (the refusal printed).
    int Resume(const RunCheckpoint& checkpoint, const PartHeader& header);
    // The checkpoint's pending file: a fresh one, or the checkpoint's cut back to its mark.
    int OpenPending(const RunCheckpoint& checkpoint);

    // The next solution of the search, chosen[0 .. d-1] of `model`, into every file that takes
    // solutions; Count: solutions of a count, which only the part file keeps.
    void Add(const PlacementModel& model, int d, const std::int32_t* chosen);
    void Count(std::uint64_t solutions);

    // Saves the checkpoint `state` of a search paused with `solutions` written and `counters`
    // spent so far (the plan's included), `rest` left: the files and the pending file synced
    // first, then the checkpoint. False when a file could not be synced or the checkpoint not
    // written.
    bool Save(RunCheckpoint& checkpoint, Checkpoint& state, SearchPlan& rest,
        std::uint64_t solutions, const SearchCounters& counters);

    // Ends the files ("Klaar" or "Onderbroken") and reports what went wrong in the run: a file
    // that could not be written, memory that ran out, spool files; the number of failures.
    int Finish(const ParallelResult& result, bool interrupted, std::int64_t startTime,
        std::int64_t endTime);

private:
    // The files of a run, in the order its checkpoint lists them.
    enum class Listing { Report, Solutions, Part };

    std::string reportPath_;
    std::string solutionsPath_;
    std::string partPath_;
    std::string pendingPath_;
    std::vector<Listing> files_;
    SolutionFilesWriter report_;
    PartFileWriter part_;
    PendingStore pending_;
    std::vector<PlacementRecord> records_; // the solution being written
    int freeCells_ = 0;
    bool directorySynced_ = false;
};

// Hands what the search delivers on to the run's files, shows the progress and tells the search
// when to stop: a run that keeps a checkpoint pauses at its interval and when a signal stops it,
// rather than be interrupted.
class FileDelivery final : public ParallelConsumer
{
public:
    FileDelivery(const PlacementModel& model, RunFiles& files, ProgressLine& progress,
        bool counting, RunCheckpoint* checkpoint);

    bool Solution(int d, const std::int32_t* chosen) override;
    bool Counted(std::uint64_t count, int) override;
    bool Pause() override;
    void Progress(const ParallelProgress& progress) override;

private:
    const PlacementModel& model_;
    RunFiles& files_;
    ProgressLine& progress_;
    bool counting_;
    RunCheckpoint* checkpoint_;
};

} // namespace kv::cli
