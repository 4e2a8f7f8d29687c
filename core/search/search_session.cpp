#include "core/search/search_session.h"

#include "core/search/engine/out_of_memory.h"
#include "core/search/engine/prepared_search.h"
#include "core/search/engine/tree_estimate.h"
#include "core/search/files/search_files.h"
#include "core/search/files/search_report.h"
#include "core/search/files/work_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kv {

namespace {

std::string PercentText(int percent)
{
    if (percent < 0 || percent > 100)
        return {};
    return std::to_string(percent) + "%";
}

} // namespace

std::unique_ptr<SessionEngine> MakeCoverSessionEngine(const PlacementModel& model)
{
    return std::make_unique<SessionEngineFor<CoverEngine>>(model);
}

struct SearchSession::Run
{
    Run(FieldRecord& f, PieceTable& d, SearchHost& h, const SearchOptions& o)
        : field(f)
        , document(d)
        , host(h)
        , options(o)
    { }

    FieldRecord& field;
    PieceTable& document;
    SearchHost& host;
    SearchOptions options;

    // The pieces as they were when the search started: placements, drawings and names all
    // come from this copy, so they always agree with each other.
    PieceTable pieces {};
    int width = 0;
    int height = 0;
    int pieceCount = 0;
    std::int32_t freeCells = 0;
    std::int32_t placements = 0;

    std::unique_ptr<PlacementModel> model;
    bool stopped = false; // the stop flag ended the preparation: nothing is searched
    std::shared_ptr<const SymmetryReduction> symmetry; // with SearchOptions::unique
    std::unique_ptr<SessionEngine> engine;
    const std::int32_t* chosen = nullptr; // valid while the engine runs
    int chosenCapacity = 0;
    SearchCounters counters;
    std::uint64_t solutionTotal = 0;

    std::optional<SolutionFilesWriter> files; // the report and solutions files, when written
    std::string reportName; // as composed from its format, for the failure caption
    std::string solutionsName;
    std::int64_t startTime = 0;
    bool timed = false;

    std::vector<std::uint8_t> covered; // scratch of Solution, one flag per free cell
    std::vector<PlacementRecord> records; // scratch of Solution, one per placement
};

SearchSession::SearchSession() = default;
SearchSession::~SearchSession() = default;

bool SearchSession::IsRunning() const
{
    return run_ != nullptr;
}

SearchStats SearchSession::Stats() const
{
    if (!run_)
        return lastStats_;
    SearchStats stats;
    stats.solutions = run_->solutionTotal;
    stats.nodes = run_->counters.nodes;
    stats.updates = run_->counters.updates;
    stats.placements = run_->placements;
    stats.freeCells = run_->freeCells;
    stats.symmetries = run_->symmetry != nullptr ? run_->symmetry->GroupSize() : 0;
    return stats;
}

std::int64_t SearchSession::ElapsedSeconds() const
{
    if (run_ && run_->timed)
        return run_->host.Now() - run_->startTime;
    return lastElapsed_;
}

// ---------------------------------------------------------------------------------------------
// Run control

bool SearchSession::PressKey(bool escape)
{
    if (waiting_) {
        escapeAnswered_ = escape;
        return true;
    }
    if (mode_ == ModeSearching && run_) {
        deepestShown_ = 0;
        stepDisplay_ = 1 - stepDisplay_;
    }
    return false;
}

void SearchSession::TypeEscape()
{
    Interrupt();
}

void SearchSession::RequestNextFirst()
{
    if (mode_ == ModeSearching)
        nextFirstRequested_ = 1;
}

void SearchSession::Interrupt()
{
    if (mode_ == ModeSearching)
        mode_ = ModeInterrupting;
}

bool SearchSession::RepaintPartialCover()
{
    if (mode_ != ModeSearching || !run_)
        return false;
    RedrawPartialCover(currentDepth_);
    deepestShown_ = currentDepth_;
    return true;
}

bool SearchSession::ClickWhileWaiting()
{
    if (!waiting_)
        return false;
    escapeAnswered_ = false;
    return true;
}

void SearchSession::ToggleBeep()
{
    beepOnSolution_ = 1 - beepOnSolution_;
}

void SearchSession::SetBeepOnSolution(bool beep)
{
    beepOnSolution_ = beep ? 1 : 0;
}

void SearchSession::SetWaitAtSolution(bool wait)
{
    waitAtSolution_ = wait ? 1 : 0;
}

bool SearchSession::BeginShowingSolutions()
{
    if (mode_ != ModeEditing)
        return false;
    mode_ = ModeShowingSolutions;
    return true;
}

void SearchSession::EndShowingSolutions()
{
    if (mode_ == ModeShowingSolutions)
        mode_ = ModeEditing;
}

// ---------------------------------------------------------------------------------------------

SearchOutcome SearchSession::StartSearch(
    FieldRecord& field, PieceTable& table, SearchHost& host, const SearchOptions& options)
{
    if (run_)
        return SearchOutcome::NotStarted;
    nextFirstRequested_ = 0;
    if (mode_ != ModeEditing)
        return SearchOutcome::NotStarted;

    // Any failure before the search proper releases everything acquired so far (the work files
    // are removed where they are made) and only then shows its message.
    std::optional<StartFailure> failure;
    try {
        run_ = std::make_unique<Run>(field, table, host, options);
    } catch (const std::bad_alloc&) {
        failure = StartFailure { kOutOfMemoryText, kCaptionOei };
    }
    if (!failure)
        failure = PrepareTables(*run_);
    if (!failure)
        failure = OpenFiles(*run_);
    if (failure) {
        run_.reset();
        host.ShowMessage(failure->text, failure->caption, MessageIcon::Exclamation);
        return SearchOutcome::NotStarted;
    }
    SearchProper(*run_);
    return Finish(*run_);
}

std::optional<SearchSession::StartFailure> SearchSession::PrepareWorkFiles(
    Run& run, PlacementTable& placements, bool& stopped)
{
    const StartFailure outOfMemory { kOutOfMemoryText, kCaptionOei };
    // The free cells and the scratch mask.
    std::unique_ptr<FreeCellNumbering> numbering;
    std::vector<std::uint32_t> scratch;
    try {
        numbering = std::make_unique<FreeCellNumbering>();
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    }
    const int m = NumberFreeCells(run.field, run.width, run.height, *numbering);
    placements.freeCellCount = m;
    placements.maskWords = MaskWordsFor(m);
    placements.pieceCount = run.pieceCount;
    if (!WithinMemory([&] {
            scratch.assign(static_cast<std::size_t>(placements.maskWords), 0u);
            placements.freeCells.assign(
                numbering->FreeCellList.begin(), numbering->FreeCellList.begin() + m);
        }))
        return outOfMemory;

    WorkFileWriter writer(run.options.directory);
    // The message says which file failed and why.
    const auto workFailure = [&] {
        return StartFailure { writer.Problem().empty()
                ? std::string(kCannotWriteWorkText)
                : std::string(kCannotWriteWorkText) + " (" + writer.Problem() + ")",
            kCaptionOei };
    };
    if (!writer.Open())
        return workFailure();
    run.host.SetPaneText(0, kPreparingText);
    const std::int32_t n = PreparePlacements(run.pieces, run.pieceCount, *numbering, scratch.data(),
        placements.maskWords, writer, placements.ranges, run.options.stop);
    stopped = n < 0;
    if (stopped)
        return std::nullopt;
    if (!writer.Close()) {
        StartFailure closing = workFailure();
        writer.Discard();
        return closing;
    }
    // The work files read back. The records read back are used to index the field and the
    // pieces, so a changed work file is refused like an unreadable one.
    switch (ReadWorkFiles(writer, n, placements.maskWords, placements)) {
    case WorkFileRead::Ok:
        break;
    case WorkFileRead::OutOfMemory:
        return outOfMemory;
    case WorkFileRead::CannotOpen:
    case WorkFileRead::Damaged:
        return StartFailure { kCannotReadWorkText, kCaptionOei };
    }
    if (!PlacementsMatchField(placements, run.pieces, *numbering))
        return StartFailure { kCannotReadWorkText, kCaptionOei };
    return std::nullopt;
}

std::optional<SearchSession::StartFailure> SearchSession::PrepareTables(Run& run)
{
    run.width = std::clamp(run.field.width, 0, kMaxFieldSize);
    run.height = std::clamp(run.field.height, 0, kMaxFieldSize);
    run.pieces = run.document;
    run.pieceCount = std::clamp(run.field.PieceCount, 0, kMaxPieces);

    // The placements, prepared through the work files. A stop asked for while the placements are
    // prepared (or the tables built) ends the search as interrupted before it begins: the files
    // are still opened and closed with their header and trailer.
    PlacementTable placements;
    bool stopped = false;
    if (std::optional<StartFailure> failure = PrepareWorkFiles(run, placements, stopped))
        return failure;

    // The search tables: the model, the reduction when one solution per class is asked for,
    // and the engine.
    const bool tablesBuilt = WithinMemory([&] {
        PreparedSearch prepared = PrepareSearch(std::move(placements), run.pieces, run.pieceCount,
            run.options.unique, run.options.stop, stopped);
        run.model = std::make_unique<PlacementModel>(std::move(prepared.model));
        run.stopped = prepared.stopped;
        if (!run.stopped) {
            run.symmetry = std::move(prepared.start.symmetry);
            run.engine = run.options.engine ? run.options.engine(*run.model)
                                            : MakeCoverSessionEngine(*run.model);
        }
        const auto m = static_cast<std::size_t>(run.model->FreeCellCount());
        run.covered.assign(m, 0);
        run.records.reserve(std::max<std::size_t>(m, 1));
    });
    if (!tablesBuilt)
        return StartFailure { kOutOfMemoryText, kCaptionOei };
    run.freeCells = run.model->FreeCellCount();
    run.placements = run.model->PlacementCount();
    return std::nullopt;
}

std::optional<SearchSession::StartFailure> SearchSession::OpenFiles(Run& run)
{
    run.reportName = ReportFileNameFor(run.width, run.height);
    run.solutionsName = SolutionsFileNameFor(run.width, run.height);
    const std::string reportPath = PathInDirectory(run.options.directory, run.reportName);
    const std::string solutionsPath = PathInDirectory(run.options.directory, run.solutionsName);
    try {
        run.files.emplace(run.field, run.pieces, run.freeCells);
    } catch (const std::bad_alloc&) {
        return StartFailure { kOutOfMemoryText, kCaptionOei };
    }
    if (!run.files->Open(reportPath, solutionsPath)) {
        const std::string& name
            = run.files->FailedPath() == reportPath ? run.reportName : run.solutionsName;
        // Another search is writing the files: nothing of them was touched.
        if (run.files->FailedInUse())
            return StartFailure { FileInUseText(name), kCaptionOei };
        return StartFailure { kCannotWriteFileText, name };
    }
    // The viewer's names change only now that both files are open, so a failure above leaves
    // the previous search's names beside its count.
    ReportFileName = reportPath;
    SolutionsFileName = solutionsPath;
    SolutionCount = 0;
    SolutionsPerClass = run.options.unique;
    run.startTime = run.host.Now();
    run.timed = true;
    run.files->Header(run.startTime, run.symmetry != nullptr ? run.symmetry->GroupSize() : 0);
    return std::nullopt;
}

void SearchSession::SearchProper(Run& run)
{
    SearchHost& host = run.host;
    host.SetPaneText(0, SearchingText(SolutionCount));
    host.PumpMessages();

    mode_ = ModeSearching;
    deepestShown_ = 0;
    host.InvalidateView();

    SearchStart start = MakeSearchStart(run.document, run.pieceCount);
    bool reduced = true;
    if (run.symmetry != nullptr) {
        // The reduction holds for the copies it was made with; the document's copies may have
        // changed while events were processed since.
        try {
            if (start.copies != MakeSearchStart(run.pieces, run.pieceCount).copies)
                run.symmetry = MakeEstimatedSymmetryReduction(*run.model, start);
            start.symmetry = run.symmetry;
        } catch (const std::bad_alloc&) {
            reduced = false;
        }
    }
    SessionEvents events(*this, run.document);
    if (run.stopped || run.engine == nullptr || !reduced)
        mode_ = ModeInterrupting;
    else
        run.engine->Run(events, start, run.counters);

    host.SetPaneText(2, std::string());
    host.SetPaneText(3, std::string());
    host.PumpMessages();
}

SearchOutcome SearchSession::Finish(Run& run)
{
    SearchHost& host = run.host;
    lastStats_ = Stats();
    run.chosen = nullptr;
    run.chosenCapacity = 0;
    run.engine.reset();
    run.symmetry.reset();
    run.model.reset();

    const std::int64_t endTime = host.Now();
    const std::int64_t seconds = endTime - run.startTime;
    const bool interrupted = mode_ == ModeInterrupting;
    const std::string word = interrupted ? kInterruptedWord : kDoneWord;
    mode_ = ModeEditing;
    ClearPieceCodes(run.field, mode_);
    host.InvalidateView();

    run.files->Finish(interrupted, run.startTime, endTime);
    const bool reportFailed = run.files->ReportFailed();
    const bool solutionsFailed = run.files->SolutionsFailed();
    const std::string reportName = run.reportName;
    const std::string solutionsName = run.solutionsName;
    lastElapsed_ = seconds;
    run_.reset();

    if (reportFailed)
        host.ShowMessage(kCannotWriteFileText, reportName, MessageIcon::Exclamation);
    if (solutionsFailed)
        host.ShowMessage(kCannotWriteFileText, solutionsName, MessageIcon::Exclamation);
    const SearchOutcome outcome = interrupted ? SearchOutcome::Interrupted : SearchOutcome::Done;
    // The true number, also beyond the 32 bits of SolutionCount.
    if (!SolutionsPerClass) {
        host.ShowMessage(CountText(lastStats_.solutions), word, MessageIcon::None);
        return outcome;
    }
    const std::string count = CountText(lastStats_.solutions) + kPerClassText;
    // Set first: showing the text at once may draw the invalidated field with it.
    showsClosingText_ = true;
    host.SetPaneText(0, word + ": " + count);
    host.ShowMessage(count, word, MessageIcon::None);
    showsClosingText_ = false;
    return outcome;
}

void SearchSession::RedrawPartialCover(int n)
{
    if (!run_)
        return;
    Run& run = *run_;
    FieldRecord& field = run.field;
    WipePieceCodes(field, run.width, run.height);
    const int count = run.chosen != nullptr ? std::clamp(n, 0, run.chosenCapacity) : 0;
    for (int i = 0; i < count; ++i) {
        const PlacementRecord& record
            = run.model->table.records[static_cast<std::size_t>(run.chosen[i])];
        const PieceRecord& piece = run.pieces[static_cast<std::size_t>(record.piece)];
        const std::uint8_t code = StampPlacement(field, piece, record);
        run.host.DrawPiece(piece, record.rotation, code, record.column, record.row);
    }
    ForEachCell(run.width, run.height, [&](int c, int r) {
        if (field.Cell(c, r) == CELL_FREE)
            run.host.DrawCell(c, r, CELL_FREE);
    });
}

void ClearPieceCodes(FieldRecord& field, std::int32_t mode)
{
    if (mode != ModeEditing)
        return;
    WipePieceCodes(field, field.width, field.height);
}

// ---------------------------------------------------------------------------------------------

SessionEvents::SessionEvents(SearchSession& session, PieceTable& document)
    : session_(session)
    , document_(document)
{ }

void SessionEvents::Begin(const std::int32_t* chosen)
{
    SearchSession::Run& run = *session_.run_;
    run.chosen = chosen;
    run.chosenCapacity = std::max(run.freeCells, 1);
}

void SessionEvents::Pump()
{
    session_.run_->host.PumpMessages();
}

void SessionEvents::ShowDeeper(int d)
{
    session_.RedrawPartialCover(d);
    session_.deepestShown_ = d;
    session_.stepDisplay_ = 0;
    session_.run_->host.SetPaneText(0, SearchingText(session_.SolutionCount));
}

void SessionEvents::Depth0Candidate(int piece)
{
    SearchSession::Run& run = *session_.run_;
    const int percent = run.pieceCount > 0 ? 100 * piece / run.pieceCount : 0;
    run.host.SetPaneText(2, ShownName(run.pieces[static_cast<std::size_t>(piece)]));
    run.host.SetPaneText(3, PercentText(percent));
    run.host.PumpMessages();
}

void SessionEvents::DrawPlacement(int placement, std::uint8_t code)
{
    SearchSession::Run& run = *session_.run_;
    const PlacementModel& model = *run.model;
    const auto first
        = static_cast<std::size_t>(model.cellStart[static_cast<std::size_t>(placement)]);
    const auto last
        = static_cast<std::size_t>(model.cellStart[static_cast<std::size_t>(placement) + 1]);
    for (std::size_t k = first; k < last; ++k) {
        const HexCoord cell = model.table.freeCells[static_cast<std::size_t>(model.cells[k])];
        run.field.Cell(cell.column, cell.row) = code;
        run.host.DrawCell(cell.column, cell.row, code);
    }
}

// A complete cover of d placements, chosen[0 .. d-1]: drawn into the field and on the screen,
// written to the files, counted and shown, then the wait for a key when asked for.
void SessionEvents::Solution(int d, const std::int32_t* chosen)
{
    SearchSession& session = session_;
    SearchSession::Run& run = *session.run_;
    const PlacementModel& model = *run.model;
    session.LastSolutionSize = d;

    // Cells the cover leaves uncovered (fewer hexagons than free cells) are shown and stored
    // as free first, so neither the screen nor the picture keeps a stale piece there.
    std::fill(run.covered.begin(), run.covered.end(), std::uint8_t { 0 });
    std::size_t coveredCount = 0;
    for (int j = 0; j < d; ++j) {
        const auto q = static_cast<std::size_t>(chosen[j]);
        for (auto k = static_cast<std::size_t>(model.cellStart[q]);
             k < static_cast<std::size_t>(model.cellStart[q + 1]); ++k) {
            run.covered[static_cast<std::size_t>(model.cells[k])] = 1;
            ++coveredCount;
        }
    }
    if (coveredCount < run.covered.size()) {
        for (std::size_t i = 0; i < run.covered.size(); ++i) {
            const HexCoord cell = model.table.freeCells[i];
            if (run.covered[i] == 0 && run.field.Cell(cell.column, cell.row) != CELL_FREE) {
                run.field.Cell(cell.column, cell.row) = CELL_FREE;
                run.host.DrawCell(cell.column, cell.row, CELL_FREE);
            }
        }
    }

    run.records.clear();
    for (int j = 0; j < d; ++j) {
        const PlacementRecord& record = model.table.records[static_cast<std::size_t>(chosen[j])];
        const PieceRecord& piece = run.pieces[static_cast<std::size_t>(record.piece)];
        const std::uint8_t code = StampPlacement(run.field, piece, record);
        run.host.DrawPiece(piece, record.rotation, code, record.column, record.row);
        run.records.push_back(record);
    }

    ++run.solutionTotal;
    if (session.SolutionCount < std::numeric_limits<std::int32_t>::max())
        ++session.SolutionCount;
    run.host.SetPaneText(
        0, SolutionFoundText(session.SolutionCount, run.host.Now() - run.startTime));
    if (session.beepOnSolution_ != 0)
        run.host.Beep();
    run.files->Add(run.records.data(), d);
    session.stepDisplay_ = 0;

    std::string text = SearchingText(session.SolutionCount);
    if (session.waitAtSolution_ != 0)
        text += kWaitSuffix;
    run.host.SetPaneText(0, text);
    run.host.PumpMessages();

    if (session.waitAtSolution_ != 0) {
        // While the search waits the files hold every solution found so far.
        run.files->Flush();
        // The handlers answer the wait through PressKey or ClickWhileWaiting; the last answer
        // before the wait returns counts, and a wait that ends unanswered (a quit request)
        // resumes.
        session.waiting_ = true;
        session.escapeAnswered_ = false;
        run.host.WaitForKey();
        session.waiting_ = false;
        if (session.escapeAnswered_)
            session.mode_ = ModeInterrupting;
        else
            run.host.SetPaneText(0, ResumedText(session.SolutionCount));
        run.host.PumpMessages();
    }

    if (run.options.maxSolutions > 0
        && run.solutionTotal >= static_cast<std::uint64_t>(run.options.maxSolutions))
        session.mode_ = ModeInterrupting;
}

} // namespace kv
