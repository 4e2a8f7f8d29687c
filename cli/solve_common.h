#pragma once

// What the headless solver's ways of running have in common: the summary on stdout and the
// combined progress line of a search on several threads (the exit codes and messages are
// every command-line program's, in cli/common).

#include "cli/common/json_writer.h"
#include "cli/common/program.h"
#include "core/search/parallel/parallel_search.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace kv::cli {

// The summary's word for a run that SIGTERM stopped and saved.
inline constexpr const char* kStoppedWord = "Gestopt";

// The one-line summary of a search (or a share of one).
struct Summary
{
    std::string word; // "Klaar" or "Onderbroken"
    std::uint64_t solutions = 0;
    std::uint64_t nodes = 0;
    std::uint64_t updates = 0;
    std::int64_t seconds = 0;
    double wallSeconds = 0;
    int placements = 0;
    int freeCells = 0;
    std::string reportFile;
    std::string solutionsFile;
    std::string share; // "K/N" for a share, empty for a whole search
    // A count that may not fit in 64 bits, as digits; when set it is shown instead of
    // `solutions`.
    std::string count;
    JsonObject moreJson; // further members of the JSON object, after the others
    std::string moreText; // further text of the summary line, starting with a comma
};

// The version of the JSON summary's members, its "format" member: raised when a member changes
// its meaning or goes; new members may come within a version.
inline constexpr int kJsonFormat = 1;

void PrintSummary(const Summary& summary, bool json);

// The summary's extra of a run that keeps one solution per symmetry class, the field's
// symmetries: appended to the JSON members ("symmetries":N) and to the text (`, symmetries N`).
void AppendSymmetries(JsonObject& json, std::string& text, int symmetries);

// True once a summary (or the merge's) has been written.
bool SummaryPrinted();
void MarkSummaryPrinted();

// With --json, a run that failed before its summary prints
// {"format":1,"error":"the last error","exitStatus":N} on stdout instead.
void PrintJsonError(int exitStatus);

// Makes the output directory `directory` and its parents where they are missing. False, with
// the error printed, when that fails or it is not a directory.
bool MakeOutputDirectory(const std::string& directory);

// The last part of `path`, the file's name as the messages about it give it.
std::string FileName(const std::string& path);

// How often the progress line is refreshed.
inline constexpr int kProgressMilliseconds = 250;

// The progress of a run on stderr, one line rewritten in place (only when `shown`: a terminal,
// and not --quiet), cut to the terminal's width so it never wraps. Every way of running shows
// its progress through it; each formats its own text.
class ProgressLine
{
public:
    explicit ProgressLine(bool shown)
        : shown_(shown)
    { }
    ~ProgressLine() { End(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Shown() const { return shown_; }
    void Show(const std::string& text);
    // The parallel search's line: plan subtrees done of all, solutions kept so far (delivered
    // in order), elapsed time, nodes per second and, once it means something, the time left.
    void Show(const ParallelProgress& progress);
    // A count's line: how much of the top-level work is `done` (percent), the time so far and
    // the time left (`left` negative: not known yet), and `more`.
    void ShowCount(double done, double seconds, double left, const std::string& more);
    // Clears the line, if one is shown.
    void End();

private:
    bool shown_;
    bool visible_ = false;
};

} // namespace kv::cli
