#include "solve_common.h"

#include "core/search/search_report.h"

#include <cstdio>

namespace kv::cli {

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void PrintSummary(const Summary& s, bool json)
{
    const std::string solutions = s.count.empty() ? std::to_string(s.solutions) : s.count;
    if (json) {
        std::printf("{\"solutions\":%s,\"nodes\":%llu,\"updates\":%llu,\"seconds\":%lld,"
                    "\"wallSeconds\":%.3f,\"result\":%s,\"placements\":%d,\"freeCells\":%d,"
                    "\"reportFile\":%s,\"solutionsFile\":%s",
            solutions.c_str(), static_cast<unsigned long long>(s.nodes),
            static_cast<unsigned long long>(s.updates), static_cast<long long>(s.seconds),
            s.wallSeconds, JsonString(s.word).c_str(), s.placements, s.freeCells,
            JsonString(s.reportFile).c_str(), JsonString(s.solutionsFile).c_str());
        if (!s.share.empty())
            std::printf(",\"share\":%s", JsonString(s.share).c_str());
        std::printf("%s}\n", s.moreJson.c_str());
        return;
    }
    std::printf("%s: %s solutions, %llu nodes, %lld s (%.3f s wall, %.0f nodes/s), "
                "%d placements, %d free cells",
        s.word.c_str(), solutions.c_str(), static_cast<unsigned long long>(s.nodes),
        static_cast<long long>(s.seconds), s.wallSeconds,
        s.wallSeconds > 0 ? static_cast<double>(s.nodes) / s.wallSeconds : 0.0, s.placements,
        s.freeCells);
    if (!s.share.empty())
        std::printf(", share %s", s.share.c_str());
    std::printf("%s\n", s.moreText.c_str());
}

void ProgressLine::Show(const ParallelProgress& progress)
{
    if (!shown_)
        return;
    const std::string left = progress.secondsLeft >= 0
        ? FormatDuration(static_cast<std::int64_t>(progress.secondsLeft + 0.5))
        : std::string("?");
    std::fprintf(stderr, "\r\033[K%zu/%zu subtrees  %llu solutions  %s  %.0f nodes/s  %s left",
        progress.subtreesDone, progress.subtreesTotal,
        static_cast<unsigned long long>(progress.solutions),
        FormatDuration(static_cast<std::int64_t>(progress.seconds)).c_str(),
        progress.nodesPerSecond, left.c_str());
    std::fflush(stderr);
    visible_ = true;
}

void ProgressLine::End()
{
    if (visible_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        visible_ = false;
    }
}

} // namespace kv::cli
