#pragma once

// Runs whole searches through SearchSession in a temporary directory with a RecordingHost, and
// reads back what they wrote: the report, the solutions file and its records.

#include "core/search/search_session.h"
#include "tests/support/puzzles.h"
#include "tests/support/recording_host.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

struct SessionResult
{
    SearchOutcome outcome = SearchOutcome::NotStarted;
    std::vector<std::string> log;
    std::vector<std::string> messages;
    std::string report;
    std::string solutions;
    bool reportExists = false;
    bool solutionsExists = false;
    std::int32_t solutionCount = 0;
    std::int32_t lastSolutionSize = 0;
    SearchStats stats;
    FieldRecord fieldAfter;
    PieceTable tableAfter {};
    std::int32_t modeAfter = 0;
};

struct SessionSetup
{
    std::int32_t waitAtSolution = 0;
    std::int32_t beepOnSolution = 1;
    std::int64_t maxSolutions = -1;
    SessionEngineFactory engine = nullptr;
    std::function<void(RecordingHost&, int)> onPump;
    std::function<int(RecordingHost&, int)> onWait;
    bool logDrawing = true;
    RecordingHost::StopAt stopAt = RecordingHost::StopAt::Never;
    bool unique = false; // SearchOptions::unique
};

// Runs one search of `puzzle` with its files in `directory`.
SessionResult RunSession(
    const Puzzle& puzzle, const std::string& directory, const SessionSetup& setup = {});

// The engine factory of the literal reference, and of the dancing-links engine.
std::unique_ptr<SessionEngine> MakeReferenceSessionEngine(const PlacementModel& model);
std::unique_ptr<SessionEngine> MakeLinksSessionEngine(const PlacementModel& model);

// The records of a solutions file.
std::vector<std::vector<PlacementRecord>> DecodeSolutions(const std::string& bytes);

// The picture the report should hold for a cover: each placement's cells under its piece's
// colour index, every other position blank.
std::string ExpectedPicture(const Puzzle& puzzle, const std::vector<PlacementRecord>& cover);

// The solution blocks of a report, by solution number (picture lines only).
std::vector<std::string> ReportPictures(const std::string& report);

} // namespace kv::test
