#pragma once

// The checkpoint of a run of the headless solver (--checkpoint FILE, checkpoint.h): finding an
// earlier run's checkpoint and checking that it belongs to this run, saving one at the interval
// and when SIGTERM stops the run, and removing it when the run has ended.
//
// What the user sees. Every refusal (a checkpoint that is damaged, of another version, of
// another search or split, or whose files are no longer the ones it describes) is one message
// on stderr that names the file and what is wrong, and the run ends with exit status 2 without
// changing anything. A checkpoint that cannot be written is reported once (again after a
// success) and makes the run end with exit status 3; the run itself goes on.

#include "cli/common/json_writer.h"
#include "core/search/files/checkpoint.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::cli {

inline constexpr int kDefaultCheckpointSeconds = 60;
inline constexpr int kMaxCheckpointSeconds = 1 << 30;

// The least time between two checkpoints, whatever the interval: a search paused for a
// checkpoint gets at least this long to go on before the next pause.
inline constexpr auto kLeastCheckpointInterval = std::chrono::milliseconds(100);

struct CheckpointSettings
{
    std::string path; // empty: the run keeps no checkpoint
    int seconds = kDefaultCheckpointSeconds; // between two checkpoints; 0: as often as it can
};

class RunCheckpoint
{
public:
    explicit RunCheckpoint(CheckpointSettings settings);

    bool Enabled() const { return !settings_.path.empty(); }
    const std::string& Path() const { return settings_.path; }

    // Takes the checkpoint's lock for the rest of the run and looks for an earlier run's
    // checkpoint. False, with the refusal printed, when another run holds the lock or the lock
    // cannot be had (HeldElsewhere: the run ends with exit status 3) or when there is a file
    // that cannot be used; true otherwise, with Resuming() telling whether one was found.
    bool Load();
    bool HeldElsewhere() const { return heldElsewhere_; }
    // Whether a checkpoint can be written where it goes: its temporary file is made and removed
    // again. False, with the failure printed: a run that cannot save ends before it starts,
    // rather than run unprotected.
    bool Probe() const;
    bool Resuming() const { return resuming_; }
    const Checkpoint& Saved() const { return saved_; }
    // Whether the checkpoint found belongs to `run` (SameRun); false with the refusal printed.
    bool Matches(const Checkpoint& run) const;
    // Prints the refusal of a checkpoint of another search or another split.
    void RefuseOther() const;
    // Prints the refusal of a file the checkpoint describes, with why it cannot be continued.
    void RefuseFile(const std::string& file, ResumeResult why) const;
    // Prints the refusal of a checkpoint whose work does not fit this run's search.
    void RefuseWork(const std::string& problem) const;

    // Whether a checkpoint is due: the interval (at least kLeastCheckpointInterval) has passed
    // since the last one this run saved, or since it started. A run shorter than the interval
    // saves none (but when a signal stops it), and costs nothing for it.
    bool Due() const;
    // Saves `state` (whose files the caller has synced). False, with the failure printed unless
    // the previous save failed too, when it could not be written.
    bool Save(const Checkpoint& state);
    // A save that failed before the checkpoint was written (a file could not be synced).
    void SaveFailed(const std::string& why);
    // Removes the checkpoint once the run has ended; false, printed, when it stays.
    bool Remove();
    bool Failed() const { return failed_; }
    // The checkpoints this run has written.
    int Saves() const { return saves_; }
    // Adds "checkpoints":N to the JSON summary of a run that keeps a checkpoint.
    void AddJsonMember(JsonObject& json) const;

    // The message of a run that SIGTERM stopped: saved, or stopped before it had anything to
    // save (it then starts afresh when run again).
    void ReportStopped() const;

private:
    CheckpointSettings settings_;
    Checkpoint saved_;
    CheckpointLock lock_;
    bool heldElsewhere_ = false;
    bool resuming_ = false;
    bool failed_ = false;
    bool last_failed_ = false;
    int saves_ = 0;
    std::chrono::steady_clock::time_point last_save_;
};

} // namespace kv::cli
