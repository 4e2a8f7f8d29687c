/*
 * Carries one run's checkpoint from lock to removal and turns what goes wrong on the way into
 * messages. Load comes first: it takes the lock and fills saved_ and resuming_, which tell the
 * caller whether to compare, continue or start afresh. While the search runs, Due sets the pace,
 * and Save and SaveFailed share the clock and the failure flags it depends on. Nothing here ends
 * the process: methods return false or set a flag, and the caller picks the exit status.
 */
#include "run_checkpoint.h"

#include "core/field/file_io.h"
#include "solve_common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace kv::cli {

namespace {

// Failed saves and the message of a stopped run pass through here as well as refusals. It just
// prints, so the caller still has to return false or set its flag.
void Refuse(const std::string& text)
{
    PrintError(text);
}

} // namespace

// The clock starts at construction, so time spent preparing the placements and the plan counts
// towards the first interval. The disk is not touched before Load.
RunCheckpoint::RunCheckpoint(CheckpointSettings settings)
    : settings_(std::move(settings))
    , last_save_(std::chrono::steady_clock::now())
{ }

bool RunCheckpoint::Load()
{
    // Without a checkpoint path this succeeds with resuming_ still false, and no lock is taken.
    if (!Enabled())
        return true;
    std::string problem;
    const std::string& path = settings_.path;
    // One run at a time: the lock is held from here to the end of the run.
    switch (lock_.Acquire(path, problem)) {
    case CheckpointLock::Result::Held:
        break;
    case CheckpointLock::Result::InUse:
        heldElsewhere_ = true;
        Refuse("the checkpoint " + path
            + " is held by another run that is going on now; give each run a checkpoint of its "
              "own");
        return false;
    case CheckpointLock::Result::CannotLock:
        // Set here too, though no other run need hold the lock: the caller chooses its exit status
        // by this flag.
        heldElsewhere_ = true;
        Refuse("cannot write the checkpoint: " + problem);
        return false;
    }
    // What killed runs left behind of their checkpoints' temporary files goes.
    RemoveReplacementLeftovers(path);
    const std::string advice = "; remove it to start the search afresh";
    switch (ReadCheckpoint(path, saved_, problem)) {
    case CheckpointStatus::Ok:
        resuming_ = true;
        return true;
    // No file is the normal start of a fresh run: the lock is kept and resuming_ stays false.
    case CheckpointStatus::Missing:
        return true;
    case CheckpointStatus::CannotRead:
        Refuse("cannot read the checkpoint " + path + ": " + problem);
        return false;
    case CheckpointStatus::NotACheckpoint:
        Refuse(path + " is not a checkpoint of korvalune-solve" + advice);
        return false;
    case CheckpointStatus::OtherVersion:
        Refuse(path + " is a checkpoint of another version of korvalune-solve (" + problem
            + "; this one reads version " + std::to_string(kCheckpointVersion)
            + "): go on with the version that wrote it, or remove it to start the search "
              "afresh");
        return false;
    case CheckpointStatus::Damaged:
        Refuse("the checkpoint " + path + " is damaged or cut short: " + problem + advice);
        return false;
    case CheckpointStatus::NotOwn:
        Refuse("the checkpoint " + path + " is refused: " + problem
            + "; a checkpoint is read only when it is the user's own and no one else may write "
              "it");
        return false;
    }
    // Reached just when the status is none of the cases above; it counts as a refusal, without a
    // message.
    return false;
}

// Makes sense once Load has found a checkpoint; before that saved_ holds its default values.
bool RunCheckpoint::Matches(const Checkpoint& run) const
{
    if (SameRun(saved_, run))
        return true;
    RefuseOther();
    return false;
}

void RunCheckpoint::RefuseOther() const
{
    Refuse("the checkpoint " + settings_.path
        + " belongs to another search or another split (other input, options or share); "
          "remove it to start the search afresh");
}

void RunCheckpoint::RefuseFile(const std::string& file, ResumeResult why) const
{
    // The last branch takes whatever the others leave, Resumed included, so call this for failures
    // alone.
    const char* reason = why == ResumeResult::CannotOpen ? "it is missing or cannot be written"
        : why == ResumeResult::InUse                     ? "another run is writing it"
        : why == ResumeResult::Shorter                   ? "it is shorter than the checkpoint says"
        : why == ResumeResult::Mismatch
        ? "it does not hold the solutions the checkpoint says it holds"
        : "it is not the file the checkpoint was written for";
    Refuse(file + " cannot be continued from the checkpoint " + settings_.path + ": " + reason);
}

void RunCheckpoint::RefuseWork(const std::string& problem) const
{
    Refuse("the checkpoint " + settings_.path + " cannot be continued: " + problem
        + "; remove it to start the search afresh");
}

// Call it after Load, so that the lock is already held when the temporary file is made.
bool RunCheckpoint::Probe() const
{
    std::string error;
    if (ProbeCheckpoint(settings_.path, error))
        return true;
    Refuse("cannot write the checkpoint: " + error);
    return false;
}

bool RunCheckpoint::Due() const
{
    // Both lengths are converted to the clock's own duration before the larger is taken: 60
    // seconds stays 60 seconds, while a setting of 0 becomes 100 milliseconds.
    const auto interval = std::max<std::chrono::steady_clock::duration>(
        std::chrono::seconds(settings_.seconds), kLeastCheckpointInterval);
    return std::chrono::steady_clock::now() - last_save_ >= interval;
}

bool RunCheckpoint::Save(const Checkpoint& state)
{
    std::string error;
    const bool written = WriteCheckpoint(settings_.path, state, error);
    // Taken after the write, so the time spent writing does not shorten the search's next stretch.
    // It also moves on after a failure; otherwise Due would stay true and the search would pause
    // again at once.
    last_save_ = std::chrono::steady_clock::now();
    if (!written) {
        if (!last_failed_)
            Refuse("cannot write the checkpoint: " + error);
        failed_ = true;
    }
    // last_failed_ follows the latest save, while failed_ stays set for good. With saves that
    // fail, fail, succeed and fail, the first and fourth print a message, saves_ ends at 1 and
    // failed_ is true.
    last_failed_ = !written;
    saves_ += written ? 1 : 0;
    return written;
}

void RunCheckpoint::SaveFailed(const std::string& why)
{
    // The same bookkeeping as a failed Save, so an error in syncing and one in writing share a
    // single run of silenced messages.
    last_save_ = std::chrono::steady_clock::now();
    if (!last_failed_)
        Refuse("cannot write the checkpoint: " + why);
    failed_ = true;
    last_failed_ = true;
}

// A run that ended before its first save reports 0; saves of the earlier run it continues are not
// counted.
void RunCheckpoint::AddJsonMember(JsonObject& json) const
{
    if (Enabled())
        json.Number("checkpoints", saves_);
}

// Call it after the files are finished without failure: once the checkpoint is gone, the same
// command starts from the beginning.
bool RunCheckpoint::Remove()
{
    if (RemoveCheckpoint(settings_.path))
        return true;
    Refuse("cannot remove the checkpoint " + settings_.path);
    return false;
}

void RunCheckpoint::ReportStopped() const
{
    // Stopped while the placements or the plan were still being made, a fresh run has nothing
    // to save yet; the same command then starts afresh, and the message says so.
    const bool saved = ::access(settings_.path.c_str(), F_OK) == 0;
    Refuse(std::string(saved ? "stopped and saved" : "stopped before there was anything to save")
        + "; run the same command again to go on (checkpoint " + settings_.path + ")");
}

} // namespace kv::cli
