#pragma once

// One search from the window's point of view: the state that the view keeps across searches
// (solution count and file names for the viewer), the program mode and the run-control flags
// with the rules by which the user changes them, and the driver that runs a whole search inside
// the command that started it.

#include "core/field/app_state.h"
#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"
#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/stop_flag.h"
#include "core/search/files/search_files.h"
#include "core/search/search_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv {

class SessionEvents;
namespace test {
struct SessionAccess;
}

// The engine a session runs, behind one virtual call per search: the product's CoverEngine, or a
// reference that tests and the benchmark put in its place.
class SessionEngine
{
public:
    virtual ~SessionEngine() = default;
    virtual void Run(SessionEvents& events, const SearchStart& start, SearchCounters& counters) = 0;
};

// Makes the engine for a prepared model, with whatever settings the factory was given; may throw
// std::bad_alloc.
using SessionEngineFactory = std::function<std::unique_ptr<SessionEngine>(const PlacementModel&)>;

template <template <class> class Engine> class SessionEngineFor final : public SessionEngine
{
public:
    explicit SessionEngineFor(const PlacementModel& model)
        : engine_(model)
    { }
    void Run(SessionEvents& events, const SearchStart& start, SearchCounters& counters) override
    {
        engine_.Run(events, start, counters);
    }

private:
    Engine<SessionEvents> engine_;
};

std::unique_ptr<SessionEngine> MakeCoverSessionEngine(const PlacementModel& model);

struct SearchOptions
{
    std::string directory; // work, report and solutions files go here; empty: working directory
    // Read while the placements and tables are prepared (stop_flag.h): requested, it ends the
    // search as interrupted, with its files, before any solution. The window gives none.
    const StopFlag* stop = nullptr;
    std::int64_t maxSolutions = -1; // > 0: interrupt once this many are recorded
    SessionEngineFactory engine = nullptr; // nullptr: the product's engine
    bool unique = false; // one solution per symmetry class of the field (see symmetry.h)
};

struct SearchStats
{
    std::uint64_t solutions = 0; // recorded, without SolutionCount's 32-bit limit
    std::uint64_t nodes = 0; // entries into a node of the search
    std::uint64_t updates = 0; // words of the remaining-placements bitset rewritten
    std::int32_t placements = 0;
    std::int32_t freeCells = 0;
    std::int32_t symmetries = 0; // the field's, when the search kept one solution per class
};

enum class SearchOutcome { NotStarted, Done, Interrupted };

class SearchSession
{
public:
    SearchSession();
    ~SearchSession();
    SearchSession(const SearchSession&) = delete;
    SearchSession& operator=(const SearchSession&) = delete;

    // Left by a search for the solutions viewer. The file names are those of the last search
    // whose files could be opened (inside SearchOptions::directory when one was given).
    std::int32_t SolutionCount = 0;
    std::int32_t LastSolutionSize = 0;
    std::string ReportFileName;
    std::string SolutionsFileName;
    // The last search kept one solution per symmetry class (SearchOptions::unique): its texts
    // say that every solution stands for its class.
    bool SolutionsPerClass = false;

    // The program mode, one of the AppMode values: ModeEditing when the session is made. Only
    // the session changes it, in StartSearch, in the run-control actions below and for the
    // solutions viewer. The window has one session, so this is the program's one mode; the
    // headless solver and the tests give every search a session, and so a mode, of its own, so
    // searches on several threads never see each other's mode.
    std::int32_t Mode() const { return mode_; }

    // Run control: what the user does while a search runs, as the window's handlers, the
    // headless solver and the tests report it. The search processes events at fixed points;
    // each action applies its rule there and the search sees the change at its next test.
    //
    // A key pressed in the main window, before the key takes its normal course. While the
    // search waits at a solution the key answers the wait (Escape interrupts the search, any
    // other key resumes it) and the result is true: the key is eaten. Otherwise, while
    // searching, the next new depth is redrawn from the first level on (DeepestShown becomes 0)
    // and the step display switches; false.
    bool PressKey(bool escape);
    // The Escape character typed in the view: while searching, interrupts the search.
    void TypeEscape();
    // "Volgende eerste": while searching, the rest of the current first placement is skipped.
    void RequestNextFirst();
    // "Onderbreek" (and Ctrl-C in the headless solver): while searching, interrupts the search.
    void Interrupt();
    // A repaint of the field while searching: the partial cover of the current depth is drawn
    // again through the host (every piece code of the field becomes free, the placements are
    // drawn with DrawPiece, then every free cell with DrawCell), and that depth becomes the
    // deepest shown. False, with nothing drawn, unless a search of this session is searching.
    bool RepaintPartialCover();
    // A left or right mouse press in the main window: while the search waits at a solution it
    // answers the wait (the search resumes) and the result is true: the press is eaten.
    bool ClickWhileWaiting();
    // From the moment the search waits at a solution until SearchHost::WaitForKey returns.
    bool IsWaitingAtSolution() const { return waiting_; }

    // The settings the commands switch; a search never changes them.
    void ToggleBeep(); // "Geluid"
    void SetBeepOnSolution(bool beep);
    // Set just before StartSearch: false for "Ga zoeken", true for "Zoeken speciaal".
    void SetWaitAtSolution(bool wait);

    // The solutions viewer: from ModeEditing to ModeShowingSolutions (false, changing nothing,
    // in any other mode), and back to ModeEditing.
    bool BeginShowingSolutions();
    void EndShowingSolutions();

    // The run-control flags, 0 or 1, and the depths the partial cover is drawn to.
    std::int32_t WaitAtSolution() const { return waitAtSolution_; }
    std::int32_t BeepOnSolution() const { return beepOnSolution_; }
    std::int32_t StepDisplay() const { return stepDisplay_; }
    std::int32_t NextFirstRequested() const { return nextFirstRequested_; }
    std::int32_t DeepestShown() const { return deepestShown_; }
    std::int32_t CurrentDepth() const { return currentDepth_; }

    // Numbers the free cells, prepares the placements through the work files, opens the report
    // and solutions files, searches to the end or to an interrupt, writes the trailer and shows
    // "Aantal oplossingen %d". Refuses to start outside ModeEditing, and while a search of this
    // session is already under way (IsRunning), which the events processed before the mode
    // becomes ModeSearching could otherwise start.
    //
    // The search works on its own copy of the pieces as they are when it starts (their copies
    // as they are when the search proper begins), so nothing a handler does to the document
    // can take it outside the field; it still counts the document's copies down and up.
    SearchOutcome StartSearch(
        FieldRecord& field, PieceTable& table, SearchHost& host, const SearchOptions& options = {});

    // From the start of StartSearch to its return.
    bool IsRunning() const;
    // While the closing message of a search of one solution per class is open: pane 0 then
    // holds the closing text ("Klaar: Aantal oplossingen %d (één per symmetrieklasse)"), which
    // a drawing of the field must leave there.
    bool ShowsClosingText() const { return showsClosingText_; }
    SearchStats Stats() const;
    // The elapsed whole seconds of the running (or last) search.
    std::int64_t ElapsedSeconds() const;

private:
    friend class SessionEvents;
    // Tests put a session into a mode that only a running search reaches otherwise.
    friend struct test::SessionAccess;
    struct Run;

    // A failure before the search proper: the message and its caption.
    struct StartFailure
    {
        std::string text;
        std::string caption;
    };
    // The steps of StartSearch. The free cells numbered and the placements prepared through the
    // work files and read back into `placements`; `stopped` when the stop flag ended it.
    std::optional<StartFailure> PrepareWorkFiles(
        Run& run, PlacementTable& placements, bool& stopped);
    // The copy of the pieces, the placements, the model with its reduction, and the engine.
    std::optional<StartFailure> PrepareTables(Run& run);
    // The report and solutions files opened, the viewer's names set and the header written.
    std::optional<StartFailure> OpenFiles(Run& run);
    // The search itself, from ModeSearching to its end or interrupt.
    void SearchProper(Run& run);
    // The tables freed, the trailer written and the closing message shown; ends the run.
    SearchOutcome Finish(Run& run);

    // Shows the first n chosen placements of the running search; does nothing when none runs.
    void RedrawPartialCover(int n);

    std::unique_ptr<Run> run_;
    SearchStats lastStats_;
    std::int64_t lastElapsed_ = 0;

    std::int32_t mode_ = ModeEditing;
    bool showsClosingText_ = false;
    std::int32_t waitAtSolution_ = 0;
    std::int32_t beepOnSolution_ = 1;
    std::int32_t stepDisplay_ = 0;
    std::int32_t nextFirstRequested_ = 0;
    std::int32_t deepestShown_ = 0;
    std::int32_t currentDepth_ = 0;
    bool waiting_ = false;
    bool escapeAnswered_ = false; // the answer to the current wait at a solution
};

// Every cell of the field whose code is below 64 becomes free, but only in ModeEditing.
void ClearPieceCodes(FieldRecord& field, std::int32_t mode);

// The window's side of the events policy of CoverEngine (see search_engine.h): processing
// events, the deepest-cover redraw, the step display, the progress panes, and recording each
// solution (drawn, counted, written to the files). The hooks that run at every candidate are
// inline and only test a flag.
class SessionEvents
{
public:
    explicit SessionEvents(SearchSession& session, PieceTable& document);

    void Begin(const std::int32_t* chosen);
    void Pump();
    bool Interrupted() const { return session_.mode_ == ModeInterrupting; }
    void InterruptedEntry() { session_.stepDisplay_ = 0; }
    void Enter(int d)
    {
        session_.currentDepth_ = d;
        if (d > session_.deepestShown_)
            ShowDeeper(d);
    }
    void Prefix(int, const std::int32_t*) { }
    void Solution(int d, const std::int32_t* chosen);
    void Depth0Candidate(int piece);
    // A placement put on: drawn in the piece's colour when the step display is on, and the
    // piece's copies in the document counted down.
    void PutOn(int piece, int placement)
    {
        if (session_.stepDisplay_ == 1)
            DrawPlacement(placement, static_cast<std::uint8_t>(piece));
        --document_[static_cast<std::size_t>(piece)].copies;
    }
    // The placement taken off again: the copies counted up, and its cells drawn free when the
    // step display is on.
    void TakeOff(int piece, int placement)
    {
        ++document_[static_cast<std::size_t>(piece)].copies;
        if (session_.stepDisplay_ == 1)
            DrawPlacement(placement, CELL_FREE);
    }
    bool NextFirst() const { return session_.nextFirstRequested_ != 0; }
    void ClearNextFirst() { session_.nextFirstRequested_ = 0; }
    // The search was cut short by something other than the user (memory ran out): it closes
    // as interrupted, with "Onderbroken".
    void EndInterrupted()
    {
        if (session_.mode_ == ModeSearching)
            session_.mode_ = ModeInterrupting;
    }

private:
    void ShowDeeper(int d);
    void DrawPlacement(int placement, std::uint8_t code);

    SearchSession& session_;
    PieceTable& document_;
};

} // namespace kv
