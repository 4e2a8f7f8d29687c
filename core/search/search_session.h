#pragma once

// One search from the window's point of view: the state that the view keeps across searches
// (solution count and file names for the viewer, the beep and step-display flags) and the driver
// that runs a whole search inside the command that started it.

#include "core/field/app_state.h"
#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"
#include "search_host.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

struct SearchOptions {
    std::string directory; // work, report and solutions files go here; empty: working directory
    bool writeFiles = true; // false: count only, no report or solutions file
    std::int64_t maxSolutions = -1; // > 0: interrupt once this many are recorded
};

struct SearchStats {
    std::uint64_t nodes = 0; // entries into SearchCover
    std::uint64_t updates = 0; // placements removed and restored by the engine
    std::int32_t placements = 0;
    std::int32_t freeCells = 0;
};

enum class SearchOutcome { NotStarted, Done, Interrupted };

class SearchSession {
public:
    SearchSession();
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    // Left by a search for the solutions viewer.
    std::int32_t SolutionCount = 0;
    std::int32_t LastSolutionSize = 0;
    std::string ReportFileName;
    std::string SolutionsFileName;

    // Run control; the window's handlers set these while the search processes events.
    std::int32_t WaitAtSolution = 0;
    std::int32_t BeepOnSolution = 1;
    std::int32_t StepDisplay = 0;
    std::int32_t NextFirstRequested = 0;
    std::int32_t DeepestShown = 0;
    std::int32_t CurrentDepth = 0;

    // The mode the search reads and writes; the program-wide AppMode unless a caller runs
    // searches of its own (the headless solver's worker threads).
    std::int32_t* mode = &AppMode;

    // Numbers the free cells, prepares the placements through the work files, opens the report
    // and solutions files, searches to the end or to an interrupt, writes the trailer and shows
    // "Aantal oplossingen %d". Refuses to start outside ModeEditing.
    SearchOutcome StartSearch(FieldRecord& field, PieceTable& table, SearchHost& host,
        const SearchOptions& options = {});

    // Shows the first n chosen placements of the running search (repaint while searching).
    void RedrawPartialCover(int n);

    bool IsRunning() const;
    SearchStats Stats() const;
    // The elapsed whole seconds of the running (or last) search.
    std::int64_t ElapsedSeconds() const;

private:
    struct Run;
    std::unique_ptr<Run> run_;
};

// Every cell of the field whose code is below 64 becomes free, but only in ModeEditing.
void ClearPieceCodes(FieldRecord& field, std::int32_t mode);

} // namespace kv
