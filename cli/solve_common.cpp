/*
 * Prints what a run tells its user and prepares the output directory. Results and JSON errors go
 * to stdout, while the progress line goes to stderr, so redirecting stdout keeps the two apart.
 * PrintSummary sets a flag, which SummaryPrinted lets callers read later. The progress overloads
 * only format their numbers; the text overload of Show does the drawing, and End wipes what it
 * drew.
 */
#include "solve_common.h"

#include "core/search/files/search_report.h"
#include "core/search/files/terminal_text.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sys/ioctl.h>
#include <unistd.h>

namespace kv::cli {

namespace {

// Goes from false to true and is not reset here. It is a plain bool, so use from several threads
// needs ordering by the callers.
bool gSummaryPrinted = false;

} // namespace

// "out/a.opl" gives "a.opl"; a path without a slash comes back whole, and one ending in a slash
// gives an empty string.
std::string FileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MakeOutputDirectory(const std::string& directory)
{
    if (directory.empty())
        return true;
    // With an error_code, failures come back as a value to report instead of a filesystem
    // exception. A directory that already exists counts as success.
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error && !std::filesystem::is_directory(directory, error))
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) {
        PrintError("cannot make the output directory " + directory + ": " + error.message());
        return false;
    }
    return true;
}

bool SummaryPrinted()
{
    return gSummaryPrinted;
}

void MarkSummaryPrinted()
{
    gSummaryPrinted = true;
}

void PrintJsonError(int exitStatus)
{
    JsonObject error;
    error.Number("format", kJsonFormat)
        .String("error", LastError().empty() ? std::string("failed") : LastError())
        .Number("exitStatus", exitStatus);
    std::printf("%s\n", error.Text().c_str());
}

void PrintSummary(const Summary& s, bool json)
{
    MarkSummaryPrinted();
    // A non-empty count string takes precedence over the number, in the JSON and in the text
    // alike.
    const std::string solutions = s.count.empty() ? std::to_string(s.solutions) : s.count;
    if (json) {
        // Counts beyond 2^53 lose digits in many JSON readers: each count is given again as an
        // exact decimal string.
        JsonObject summary;
        summary.Number("format", kJsonFormat)
            .String("solutionsDecimal", solutions)
            .String("nodesDecimal", std::to_string(s.nodes))
            .String("updatesDecimal", std::to_string(s.updates))
            .Digits("solutions", solutions)
            .Number("nodes", s.nodes)
            .Number("updates", s.updates)
            .Number("seconds", s.seconds)
            .Fixed("wallSeconds", s.wallSeconds, 3)
            .String("result", s.word)
            .Number("placements", s.placements)
            .Number("freeCells", s.freeCells)
            .String("reportFile", s.reportFile)
            .String("solutionsFile", s.solutionsFile);
        if (!s.share.empty())
            summary.String("share", s.share);
        summary.Append(s.moreJson);
        std::printf("%s\n", summary.Text().c_str());
        return;
    }
    // No newline yet: the share and the extra text below continue this line. A wall time of 0
    // prints 0 nodes/s instead of dividing by it; 3000000 nodes in 1.5 s print 2000000.
    std::printf("%s: %s solutions, %llu nodes, %lld s (%.3f s wall, %.0f nodes/s), "
                "%d placements, %d free cells",
        EnglishOutcome(s.word).c_str(), solutions.c_str(), static_cast<unsigned long long>(s.nodes),
        static_cast<long long>(s.seconds), s.wallSeconds,
        s.wallSeconds > 0 ? static_cast<double>(s.nodes) / s.wallSeconds : 0.0, s.placements,
        s.freeCells);
    if (!s.share.empty())
        std::printf(", share %s", s.share.c_str());
    std::printf("%s\n", s.moreText.c_str());
}

// Adds the number to both forms, so the two summaries agree. The text starts with a comma because
// it continues the summary line.
void AppendSymmetries(JsonObject& json, std::string& text, int symmetries)
{
    json.Number("symmetries", symmetries);
    text += ", symmetries " + std::to_string(symmetries);
}

void ProgressLine::Show(const std::string& text)
{
    if (!shown_)
        return;
    // The formatted text ends in two spaces when no time left is known; trimming keeps them out of
    // the width check.
    std::string shown = text;
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    // One line that never wraps: cut to the terminal's width, less the column the cursor
    // stands in.
    winsize size {};
    // If the width can't be read, as when stderr is no terminal, the text stays uncut. At 80
    // columns, 80 or more bytes are cut to 79.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1
        && shown.size() >= size.ws_col)
        shown.resize(static_cast<std::size_t>(size.ws_col) - 1);
    // Returns to column one and erases the old text first, so a shorter line leaves no remains of
    // a longer one.
    std::fprintf(stderr, "\r\033[K%s", shown.c_str());
    std::fflush(stderr);
    visible_ = true;
}

void ProgressLine::Show(const ParallelProgress& progress)
{
    if (!shown_)
        return;
    // A negative estimate means unknown and shows nothing. Adding 0.5 rounds to the nearest
    // second: 59.6 becomes 60.
    const std::string left = progress.secondsLeft >= 0
        ? FormatDuration(static_cast<std::int64_t>(progress.secondsLeft + 0.5)) + " left"
        : std::string();
    // The solutions kept: those delivered in order, not those found ahead of them.
    Show(Format("%zu/%zu subtrees  %llu solutions  %s  %.0f nodes/s  %s", progress.subtreesDone,
        progress.subtreesTotal, static_cast<unsigned long long>(progress.delivered),
        FormatDuration(static_cast<std::int64_t>(progress.seconds)).c_str(),
        progress.nodesPerSecond, left.c_str()));
}

// The share done is already a percentage, and a negative time left is spelled out as unknown.
void ProgressLine::ShowCount(double done, double seconds, double left, const std::string& more)
{
    if (!shown_)
        return;
    const std::string leftText = left >= 0
        ? FormatDuration(static_cast<std::int64_t>(left + 0.5)) + " left"
        : std::string("time left not known yet");
    Show(Format("counting: %.1f%% of the top-level work done  %s  %s%s", done,
        FormatDuration(static_cast<std::int64_t>(seconds)).c_str(), leftText.c_str(),
        more.c_str()));
}

// Erases only a line that was drawn, so repeated calls do nothing; a later Show can draw again.
void ProgressLine::End()
{
    if (visible_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        visible_ = false;
    }
}

} // namespace kv::cli
