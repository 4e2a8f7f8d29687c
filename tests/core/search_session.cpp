// Whole searches through SearchSession: the files they write, the texts they show, the run
// control at the points where events are processed, and the failures before the search.

#include "core/search/search_session.h"
#include "core/search/files/output_file.h"
#include "core/search/files/search_files.h"
#include "core/search/files/search_report.h"
#include "core/search/files/work_files.h"
#include "tests/support/puzzles.h"
#include "tests/support/session_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <tuple>

namespace kv {
namespace {

using test::Puzzle;
using test::RecordingHost;
using test::RunSession;
using test::SessionResult;
using test::SessionSetup;
using test::TempDir;

Puzzle PolyhexPuzzle(const test::Shape& shape, const std::vector<int>& sizes, int copies = 1)
{
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    SetPieces(puzzle, test::PolyhexSet(sizes, copies));
    return puzzle;
}

Puzzle Tetrahexes4x7()
{
    return PolyhexPuzzle(test::Parallelogram(4, 7), { 4 });
}

// The 3 x 2 field of five cells with a triangle AB and a straight domino CD.
Puzzle PictureExample()
{
    Puzzle puzzle;
    puzzle.field.width = 3;
    puzzle.field.height = 2;
    SetPieces(puzzle,
        { test::PieceFromShape("AB", { { 0, 0 }, { 0, 2 }, { 1, 1 } }, 1),
            test::PieceFromShape("CD", { { 0, 0 }, { 0, 2 } }, 1) });
    return puzzle;
}

// Every placement record of the search, decoded, with the depth-0 placement of each solution.
std::vector<std::vector<PlacementRecord>> Covers(const SessionResult& result)
{
    return test::DecodeSolutions(result.solutions);
}

bool HasPieceCodes(const FieldRecord& field)
{
    bool found = false;
    ForEachCell(
        field.width, field.height, [&](int c, int r) { found = found || field.Cell(c, r) < 64; });
    return found;
}

// The lines of the log that start with `prefix`.
std::vector<std::string> Lines(const SessionResult& result, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const std::string& line : result.log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line);
    return lines;
}

// A pump made by the progress display of a first placement.
bool IsProgressPump(const RecordingHost& host)
{
    return host.log.size() >= 2 && host.log[host.log.size() - 2].rfind("pane 3 ", 0) == 0;
}

class UtcClock : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (saved_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", saved_.c_str(), 1);
        tzset();
    }

private:
    std::string saved_;
};

using SearchFiles = UtcClock;

TEST_F(SearchFiles, TetrahexesWriteHeaderEverySolutionAndTrailer)
{
    TempDir dir;
    const Puzzle puzzle = Tetrahexes4x7();
    const SessionResult result = RunSession(puzzle, dir.path());
    ASSERT_EQ(result.outcome, SearchOutcome::Done);
    EXPECT_EQ(result.solutionCount, 18);
    EXPECT_EQ(result.lastSolutionSize, 7);
    EXPECT_EQ(result.stats.solutions, 18u);
    // The clock of the recording host stands at 1700000000: 14-11-2023 22:13:20 UTC.
    const std::string header = "Start zoeken (" + std::to_string(puzzle.field.width) + "-"
        + std::to_string(puzzle.field.height) + ") op 14-11-2023 22:13:20.\n"
        + "Korvalunebestand pieces.kvp.\nAantal korvalune 7, zeshoeken 28, vakjes 28.\n\n";
    EXPECT_EQ(result.report.substr(0, header.size()), header);
    const std::string trailer
        = "\n\nKlaar. Duur: 0:00:00, aantal oplossingen 18, op 14-11-2023 22:13:20";
    ASSERT_GE(result.report.size(), trailer.size());
    EXPECT_EQ(result.report.substr(result.report.size() - trailer.size()), trailer);

    EXPECT_EQ(result.solutions.size(), 18u * (4 + 16 * 7));
    const auto covers = Covers(result);
    const auto pictures = test::ReportPictures(result.report);
    ASSERT_EQ(covers.size(), 18u);
    ASSERT_EQ(pictures.size(), 18u);
    std::set<std::string> distinct;
    for (std::size_t s = 0; s < covers.size(); ++s) {
        EXPECT_EQ(pictures[s], test::ExpectedPicture(puzzle, covers[s])) << "solution " << s + 1;
        // Every piece once.
        std::set<int> pieces;
        for (const PlacementRecord& rec : covers[s])
            pieces.insert(rec.piece);
        EXPECT_EQ(pieces.size(), 7u);
        std::string key;
        for (const PlacementRecord& rec : covers[s])
            key += std::to_string(rec.piece) + "/" + std::to_string(rec.rotation) + "/"
                + std::to_string(rec.column) + "/" + std::to_string(rec.row) + " ";
        distinct.insert(key);
    }
    EXPECT_EQ(distinct.size(), 18u);

    // The end: editing, no piece codes, copies back, panes 2 and 3 empty, the closing box.
    EXPECT_EQ(result.modeAfter, ModeEditing);
    EXPECT_FALSE(HasPieceCodes(result.fieldAfter));
    for (int p = 0; p < 7; ++p)
        EXPECT_EQ(result.tableAfter[static_cast<std::size_t>(p)].copies, 1);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages.back(), "Klaar|Aantal oplossingen 18");
    const auto last = std::find(result.log.rbegin(), result.log.rend(), "pane 2 ");
    ASSERT_NE(last, result.log.rend());
    EXPECT_EQ(*(last - 1), "pane 3 ");
    // The work files are gone.
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp1")));
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp2")));
}

TEST_F(SearchFiles, ThePictureOfTheExampleByteForByte)
{
    TempDir dir;
    const SessionResult result = RunSession(PictureExample(), dir.path());
    ASSERT_EQ(result.solutionCount, 2);
    const std::string first = "Oplossing 1\n\n"
                              "AB    CD \n"
                              "   AB    \n"
                              "AB    CD \n"
                              "         \n"
                              "\n";
    const std::string header = "Start zoeken (3-2) op 14-11-2023 22:13:20.\n"
                               "Korvalunebestand pieces.kvp.\n"
                               "Aantal korvalune 2, zeshoeken 5, vakjes 5.\n\n";
    EXPECT_EQ(result.report.substr(0, header.size() + first.size()), header + first);
}

TEST_F(SearchFiles, APieceShownInAnotherPiecesColourIndexTakesItsName)
{
    TempDir dir;
    Puzzle puzzle = PictureExample();
    puzzle.table[1].colourIndex = 0;
    const SessionResult result = RunSession(puzzle, dir.path());
    const auto pictures = test::ReportPictures(result.report);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0], "AB    AB \n   AB    \nAB    AB \n         \n\n");
}

struct EdgeCase
{
    const char* name;
    std::function<Puzzle()> make;
    int solutions;
    std::vector<int> sizes; // placements per solution, in order
};

void PrintTo(const EdgeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SearchEdges : public testing::TestWithParam<EdgeCase>
{ };

TEST_P(SearchEdges, RecordTheExpectedCovers)
{
    TempDir dir;
    const Puzzle puzzle = GetParam().make();
    const SessionResult result = RunSession(puzzle, dir.path());
    ASSERT_EQ(result.outcome, SearchOutcome::Done);
    ASSERT_EQ(result.solutionCount, GetParam().solutions);
    const auto covers = Covers(result);
    ASSERT_EQ(covers.size(), static_cast<std::size_t>(GetParam().solutions));
    std::vector<int> sizes;
    for (const auto& cover : covers)
        sizes.push_back(static_cast<int>(cover.size()));
    if (!GetParam().sizes.empty()) {
        EXPECT_EQ(sizes, GetParam().sizes);
    }
    const auto pictures = test::ReportPictures(result.report);
    ASSERT_EQ(pictures.size(), covers.size());
    for (std::size_t s = 0; s < covers.size(); ++s)
        EXPECT_EQ(pictures[s], test::ExpectedPicture(puzzle, covers[s])) << "solution " << s + 1;
    EXPECT_TRUE(result.reportExists);
    EXPECT_TRUE(result.solutionsExists);
    EXPECT_TRUE(
        result.report.find("aantal oplossingen " + std::to_string(GetParam().solutions) + ", op")
        != std::string::npos);
}

Puzzle WithPieces(const test::Shape& free, int width, int height, std::vector<PieceRecord> pieces)
{
    Puzzle puzzle;
    puzzle.field = test::FieldWithFreeCells(width, height, free);
    SetPieces(puzzle, pieces);
    return puzzle;
}

PieceRecord Mono(int copies)
{
    return test::PieceFromLinks("M1", {}, copies);
}
PieceRecord Duo(int copies)
{
    return test::PieceFromLinks("D2", { { 0, 0 } }, copies);
}

// A column of cells (0, 0), (0, 2), ... of the given length.
test::Shape Column(int cells)
{
    test::Shape shape;
    for (int k = 0; k < cells; ++k)
        shape.push_back(HexCoord { 0, 2 * k });
    return shape;
}

INSTANTIATE_TEST_SUITE_P(Covers, SearchEdges,
    testing::Values(
        // No copies at all: the first entry records one cover of no placements.
        EdgeCase {
            "TotalPiecesZero", [] { return WithPieces(Column(3), 4, 4, { Mono(0) }); }, 1, { 0 } },
        // No free cells: complete at once.
        EdgeCase { "NoFreeCells", [] { return WithPieces({}, 4, 4, { Mono(2) }); }, 1, { 0 } },
        // A cell nobody can cover: every node is a dead end.
        EdgeCase { "UncoverableCell",
            [] {
                return WithPieces({ { 0, 0 }, { 0, 2 }, { 2, 6 } }, 4, 4, { Duo(2) });
            },
            0, {} },
        // More hexagons than cells: a cover ends when no cell is left, with fewer pieces.
        EdgeCase { "MoreHexagonsThanCells",
            [] {
                return WithPieces(Column(3), 4, 4, { Duo(1), Mono(3) });
            },
            3, { 2, 2, 3 } },
        // Fewer hexagons than cells: a cover ends when every piece is placed.
        EdgeCase { "FewerHexagonsThanCells",
            [] {
                return WithPieces(Column(5), 4, 5, { Duo(1), Mono(1) });
            },
            2, { 2, 2 } },
        // Copies 0 are never placed, 2 copies can both be placed.
        EdgeCase { "CopiesZeroAndTwo",
            [] {
                return WithPieces(Column(4), 4, 4, { Mono(0), Duo(2) });
            },
            1, { 2 } },
        // Negative copies count as none: no phantom candidates, no early covers.
        EdgeCase { "NegativeCopiesCountAsNone",
            [] {
                return WithPieces(Column(2), 4, 4, { Mono(-1), Duo(1) });
            },
            1, { 1 } }),
    [](const testing::TestParamInfo<EdgeCase>& param) { return std::string(param.param.name); });

TEST_F(SearchFiles, ASearchWithoutSolutionsStillWritesHeaderAndTrailer)
{
    TempDir dir;
    const SessionResult result = RunSession(PolyhexPuzzle(test::Triangle(7), { 4 }), dir.path());
    EXPECT_EQ(result.solutionCount, 0);
    EXPECT_TRUE(result.solutionsExists);
    EXPECT_TRUE(result.solutions.empty());
    EXPECT_NE(result.report.find("\n\nKlaar. Duur: 0:00:00, aantal oplossingen 0, op "),
        std::string::npos);
    EXPECT_NE(result.report.find("Start zoeken (7-7)"), std::string::npos);
}

TEST_F(SearchFiles, FieldsOfTheSameSizeShareTheirFiles)
{
    TempDir dir;
    const Puzzle first = Tetrahexes4x7();
    RunSession(first, dir.path());
    const std::string name = ReportFileNameFor(first.field.width, first.field.height);
    // A second search on a field of the same size, no solutions: both files are replaced.
    Puzzle second = first;
    second.field.Cell(0, 0) = CELL_BLOCKED_BASE;
    const SessionResult again = RunSession(second, dir.path());
    EXPECT_EQ(again.solutionCount, 0);
    EXPECT_TRUE(again.solutions.empty());
    // One of another size leaves them alone.
    const SessionResult other = RunSession(PictureExample(), dir.path());
    EXPECT_EQ(other.solutionCount, 2);
    EXPECT_EQ(test::ReadFileBytes(dir.File(name)), again.report);
    EXPECT_TRUE(test::FileExists(dir.File("korvalune0302.opl")));
}

// Two searches of fields of the same size in one directory: while the first still writes its
// files (held here by a writer of the same kind), the second is refused before it touches them;
// once they are closed, the next search replaces them as always.
TEST_F(SearchFiles, ASearchWhoseFilesAnotherIsWritingIsRefusedAndTouchesNothing)
{
    TempDir dir;
    const Puzzle puzzle = Tetrahexes4x7();
    const std::string reportName = ReportFileNameFor(puzzle.field.width, puzzle.field.height);
    const std::string solutionsName = SolutionsFileNameFor(puzzle.field.width, puzzle.field.height);
    for (const bool holdReport : { true, false }) {
        OutputFile held;
        ASSERT_TRUE(held.Open(dir.File(holdReport ? reportName : solutionsName)));
        held.Write("the other search's bytes");
        std::ofstream(dir.File(holdReport ? solutionsName : reportName)) << "older bytes";
        const SessionResult refused = RunSession(puzzle, dir.path());
        EXPECT_EQ(refused.outcome, SearchOutcome::NotStarted);
        EXPECT_EQ(refused.messages,
            (std::vector<std::string> { "Oei|Bestand " + (holdReport ? reportName : solutionsName)
                + " wordt al door een ander zoeken geschreven" }));
        EXPECT_EQ(test::ReadFileBytes(dir.File(holdReport ? reportName : solutionsName)),
            "the other search's bytes");
        EXPECT_EQ(
            test::ReadFileBytes(dir.File(holdReport ? solutionsName : reportName)), "older bytes");
        held.Close();
        const SessionResult later = RunSession(puzzle, dir.path());
        EXPECT_EQ(later.outcome, SearchOutcome::Done);
        EXPECT_EQ(later.solutionCount, 18);
    }
}

// ---------------------------------------------------------------------------------------------
// Run control.

TEST(SearchControl, EscapeInterruptsAndKeepsTheSolutionsFound)
{
    TempDir dir;
    SessionSetup setup;
    // Interrupt once the first solution has been recorded.
    setup.onPump = [](RecordingHost& host, int) {
        if (host.session->SolutionCount >= 1)
            host.PressEscape();
    };
    const SessionResult result = RunSession(Tetrahexes4x7(), dir.path(), setup);
    ASSERT_EQ(result.outcome, SearchOutcome::Interrupted);
    EXPECT_EQ(result.solutionCount, 1);
    EXPECT_EQ(result.solutions.size(), 4u + 16 * 7);
    EXPECT_NE(result.report.find("\n\nOnderbroken. Duur: 0:00:00, aantal oplossingen 1, op "),
        std::string::npos);
    EXPECT_EQ(result.messages.back(), "Onderbroken|Aantal oplossingen 1");
    EXPECT_EQ(result.modeAfter, ModeEditing);
    EXPECT_FALSE(HasPieceCodes(result.fieldAfter));
    for (int p = 0; p < 7; ++p)
        EXPECT_EQ(result.tableAfter[static_cast<std::size_t>(p)].copies, 1);
}

// After the interrupt the open levels finish their scans: at depth 0 the progress display still
// comes for every remaining first placement, and no further solution is recorded.
TEST(SearchControl, AnInterruptUnwindsThroughEveryRemainingFirstPlacement)
{
    TempDir dir;
    const Puzzle puzzle = PolyhexPuzzle(test::Parallelogram(3, 4), { 1, 2, 3 });
    const SessionResult full = RunSession(puzzle, dir.path());
    const std::size_t firstPlacements = Lines(full, "pane 3 ").size() - 1; // the last empties it
    ASSERT_GE(firstPlacements, 4u);
    SessionSetup setup;
    int progressSeen = 0;
    setup.onPump = [&](RecordingHost& host, int) {
        if (IsProgressPump(host) && ++progressSeen == 2)
            host.Interrupt();
    };
    const SessionResult cut = RunSession(puzzle, dir.path(), setup);
    EXPECT_EQ(cut.outcome, SearchOutcome::Interrupted);
    EXPECT_EQ(Lines(cut, "pane 3 ").size() - 1, firstPlacements);
    EXPECT_LT(cut.solutionCount, full.solutionCount);
}

// The solutions of a search in groups of the same first placement, in search order.
std::vector<std::vector<std::vector<PlacementRecord>>> Groups(
    const std::vector<std::vector<PlacementRecord>>& covers)
{
    std::vector<std::vector<std::vector<PlacementRecord>>> groups;
    for (const auto& cover : covers) {
        if (groups.empty() || !(groups.back().front().front() == cover.front()))
            groups.emplace_back();
        groups.back().push_back(cover);
    }
    return groups;
}

std::vector<std::vector<PlacementRecord>> Flatten(
    const std::vector<std::vector<std::vector<PlacementRecord>>>& groups)
{
    std::vector<std::vector<PlacementRecord>> covers;
    for (const auto& group : groups)
        covers.insert(covers.end(), group.begin(), group.end());
    return covers;
}

class NextFirst : public testing::Test
{
protected:
    void SetUp() override
    {
        full_ = RunSession(puzzle_, dir_.path());
        groups_ = Groups(Covers(full_));
        ASSERT_GE(groups_.size(), 4u);
    }
    // The solution number that opens group g.
    int FirstNumber(std::size_t g) const
    {
        int number = 1;
        for (std::size_t k = 0; k < g; ++k)
            number += static_cast<int>(groups_[k].size());
        return number;
    }
    // Asks for the next first placement at the pump that follows solution `number`.
    SessionResult AfterSolution(int number)
    {
        SessionSetup setup;
        const std::string text
            = "pane 0 Zoeken bezig, aantal oplossingen " + std::to_string(number);
        setup.onPump = [text](RecordingHost& host, int) {
            if (host.log.size() >= 2 && host.log[host.log.size() - 2] == text)
                host.RequestNextFirst();
        };
        return RunSession(puzzle_, dir_.path(), setup);
    }

    TempDir dir_;
    const Puzzle puzzle_ = PolyhexPuzzle(test::Parallelogram(3, 4), { 1, 2, 3 });
    SessionResult full_;
    std::vector<std::vector<std::vector<PlacementRecord>>> groups_;
};

// Given during the exploration of a first placement, the rest of its subtree is skipped and the
// search goes on with the next first placement; what was recorded before stays.
TEST_F(NextFirst, SkipsTheRestOfTheCurrentFirstPlacement)
{
    std::size_t g = 2;
    while (g < groups_.size() && groups_[g].size() < 2)
        ++g;
    ASSERT_LT(g, groups_.size());
    const SessionResult result = AfterSolution(FirstNumber(g));
    auto expected = groups_;
    expected[g].resize(1);
    EXPECT_EQ(result.outcome, SearchOutcome::Done);
    EXPECT_EQ(Covers(result), Flatten(expected));
    EXPECT_EQ(Lines(result, "pane 3 ").size(), Lines(full_, "pane 3 ").size());
}

// Given while the last first placement is explored, it ends the search as done.
TEST_F(NextFirst, DuringTheLastFirstPlacementEndsTheSearchAsDone)
{
    const std::size_t g = groups_.size() - 1;
    const SessionResult result = AfterSolution(FirstNumber(g));
    auto expected = groups_;
    expected[g].resize(1);
    EXPECT_EQ(result.outcome, SearchOutcome::Done);
    EXPECT_EQ(result.messages.back().rfind("Klaar|", 0), 0u);
    EXPECT_EQ(Covers(result), Flatten(expected));
}

// Given while the progress display of a first placement processes events, that placement is
// skipped whole: the solutions are those of the full search without at most one group.
TEST_F(NextFirst, AtTheProgressDisplaySkipsThatFirstPlacement)
{
    SessionSetup setup;
    int progress = 0;
    setup.onPump = [&](RecordingHost& host, int) {
        if (IsProgressPump(host) && ++progress == 3)
            host.RequestNextFirst();
    };
    const SessionResult result = RunSession(puzzle_, dir_.path(), setup);
    const auto got = Covers(result);
    const auto all = Covers(full_);
    bool matched = got == all;
    for (std::size_t g = 0; g < groups_.size() && !matched; ++g) {
        auto without = groups_;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(g));
        matched = got == Flatten(without);
    }
    EXPECT_TRUE(matched);
    EXPECT_EQ(Lines(result, "pane 3 ").size(), Lines(full_, "pane 3 ").size());
}

TEST(SearchControl, WaitingAtSolutionsShowsTheCountAndResumes)
{
    TempDir dir;
    SessionSetup setup;
    setup.waitAtSolution = 1;
    // Any key but Escape resumes; Escape at the third solution ends the search.
    setup.onWait = [](RecordingHost&, int wait) { return wait == 3 ? 27 : 0; };
    const SessionResult result = RunSession(Tetrahexes4x7(), dir.path(), setup);
    EXPECT_EQ(result.outcome, SearchOutcome::Interrupted);
    EXPECT_EQ(result.solutionCount, 3);
    const std::vector<std::string> expected {
        "pane 0 Zoeken bezig, aantal oplossingen 1, toets iets...", "pump", "wait",
        "pane 0 Zoeken hervat, aantal oplossingen 1", "pump"
    };
    const auto at
        = std::search(result.log.begin(), result.log.end(), expected.begin(), expected.end());
    EXPECT_NE(at, result.log.end());
    const std::vector<std::string> escape {
        "pane 0 Zoeken bezig, aantal oplossingen 3, toets iets...", "pump", "wait", "pump"
    };
    EXPECT_NE(std::search(result.log.begin(), result.log.end(), escape.begin(), escape.end()),
        result.log.end());
    EXPECT_EQ(Lines(result, "wait").size(), 3u);
}

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// While the search waits for the user the files hold every solution found so far, whole.
TEST(SolutionWriting, WhileTheSearchWaitsTheFilesHoldEverySolutionFoundSoFar)
{
    TempDir dir;
    const FieldRecord field = Tetrahexes4x7().field;
    const std::filesystem::path report
        = std::filesystem::path(dir.path()) / ReportFileNameFor(field.width, field.height);
    const std::filesystem::path solutions
        = std::filesystem::path(dir.path()) / SolutionsFileNameFor(field.width, field.height);
    SessionSetup setup;
    setup.waitAtSolution = 1;
    std::vector<std::string> problems;
    setup.onWait = [&](RecordingHost&, int wait) {
        const std::string bytes = ReadBytes(solutions);
        const std::string text = ReadBytes(report);
        if (bytes.size() != static_cast<std::size_t>(wait) * (4 + 16 * 7))
            problems.push_back("wait " + std::to_string(wait) + ": " + std::to_string(bytes.size())
                + " bytes of records");
        if (text.find("Oplossing " + std::to_string(wait) + "\n") == std::string::npos
            || text.find("Oplossing " + std::to_string(wait + 1) + "\n") != std::string::npos
            || text.back() != '\n')
            problems.push_back("wait " + std::to_string(wait) + ": the report is not whole");
        return 0;
    };
    const SessionResult waited = RunSession(Tetrahexes4x7(), dir.path(), setup);
    EXPECT_EQ(problems, std::vector<std::string> {});
    EXPECT_EQ(Lines(waited, "wait").size(), 18u);

    setup.waitAtSolution = 0;
    setup.onWait = nullptr;
    const SessionResult straight = RunSession(Tetrahexes4x7(), dir.path(), setup);
    EXPECT_EQ(waited.solutions, straight.solutions);
}

// The writer writes the header at once, every solution's record and block once flushed (a
// writer thread batches them), then the trailer at the end.
TEST(SolutionWriting, TheWriterHasEachSolutionWholeInTheFilesOnceFlushed)
{
    TempDir dir;
    const Puzzle puzzle = Tetrahexes4x7();
    const PlacementRecord records[2] = { { 0, 1, 2, 3 }, { 4, 5, 6, 7 } };
    const std::size_t recordBytes = 4 + 16 * 2;
    const std::string reportPath = dir.path() + "/report.opl";
    const std::string solutionsPath = dir.path() + "/solutions.opb";
    SolutionFilesWriter writer(puzzle.field, puzzle.table, 28);
    ASSERT_TRUE(writer.Open(reportPath, solutionsPath));
    writer.Header(0);
    const std::string header = ReadBytes(reportPath);
    const std::string start
        = Format("Start zoeken (%d-%d) op ", puzzle.field.width, puzzle.field.height);
    EXPECT_EQ(header.rfind(start, 0), 0u);
    for (int k = 1; k <= 3; ++k) {
        writer.Add(records, 2);
        writer.Flush();
        EXPECT_EQ(ReadBytes(solutionsPath).size(), recordBytes * static_cast<std::size_t>(k));
        EXPECT_NE(
            ReadBytes(reportPath).find("Oplossing " + std::to_string(k) + "\n"), std::string::npos);
    }
    writer.Add(records, 2);
    EXPECT_TRUE(writer.Finish(false, 0, 0));
    EXPECT_EQ(ReadBytes(solutionsPath).size(), 4 * recordBytes);
    EXPECT_NE(ReadBytes(reportPath).find("\n\nKlaar. Duur: 0:00:00, aantal oplossingen 4, op "),
        std::string::npos);
}

TEST(SearchControl, EverySolutionShowsItsTimeAndBeepsWhenAsked)
{
    TempDir dir;
    SessionSetup setup;
    const SessionResult beeping = RunSession(Tetrahexes4x7(), dir.path(), setup);
    EXPECT_EQ(Lines(beeping, "beep").size(), 18u);
    EXPECT_EQ(Lines(beeping, "pane 0 Oplossing 18 na 0:00:00").size(), 1u);
    setup.beepOnSolution = 0;
    const SessionResult quiet = RunSession(Tetrahexes4x7(), dir.path(), setup);
    EXPECT_TRUE(Lines(quiet, "beep").empty());
}

TEST(SearchControl, StartsWithTheStatedTextsAndPumps)
{
    TempDir dir;
    const SessionResult result = RunSession(Tetrahexes4x7(), dir.path());
    const std::vector<std::string> start { "pane 0 Bezig met passen en meten rotaties",
        "pane 0 Zoeken bezig, aantal oplossingen 0", "pump", "invalidate" };
    ASSERT_GE(result.log.size(), start.size());
    EXPECT_TRUE(std::equal(start.begin(), start.end(), result.log.begin()));
}

TEST(SearchControl, KeyPressesSwitchTheStepDisplayAndRedraw)
{
    TempDir dir;
    SessionSetup setup;
    // A key press at the second pump switches the step display on: the next placements are
    // drawn cell by cell until the next new depth or solution switches it off.
    setup.onPump = [](RecordingHost& host, int pump) {
        if (pump == 2)
            host.PressKey();
        if (pump == 3)
            host.Repaint();
    };
    const SessionResult result = RunSession(Tetrahexes4x7(), dir.path(), setup);
    EXPECT_EQ(result.outcome, SearchOutcome::Done);
    EXPECT_EQ(result.solutionCount, 18);
    // Only the step display draws single cells in a piece's colour.
    const auto cells = Lines(result, "cell ");
    EXPECT_TRUE(std::any_of(cells.begin(), cells.end(),
        [](const std::string& line) { return std::stoi(line.substr(line.rfind(' ') + 1)) < 64; }));
}

TEST(SearchControl, RefusesToStartOutsideEditingOrWhileRunning)
{
    TempDir dir;
    Puzzle puzzle = Tetrahexes4x7();
    SearchSession session;
    {
        // A "Volgende eerste" at the search's last event processing outlives the search.
        TempDir earlier;
        RecordingHost user;
        user.session = &session;
        user.onPump = [](RecordingHost& h, int) { h.RequestNextFirst(); };
        SearchOptions options;
        options.directory = earlier.path();
        ASSERT_EQ(
            session.StartSearch(puzzle.field, puzzle.table, user, options), SearchOutcome::Done);
        ASSERT_EQ(session.NextFirstRequested(), 1);
    }
    ASSERT_TRUE(session.BeginShowingSolutions());
    session.SolutionCount = 5;
    RecordingHost host;
    SearchOptions options;
    options.directory = dir.path();
    EXPECT_EQ(
        session.StartSearch(puzzle.field, puzzle.table, host, options), SearchOutcome::NotStarted);
    EXPECT_EQ(session.NextFirstRequested(), 0);
    EXPECT_EQ(session.SolutionCount, 5);
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // The events processed before the search proper run in ModeEditing; a second start from
    // there is refused.
    session.EndShowingSolutions();
    SearchOutcome nested = SearchOutcome::Done;
    host.session = &session;
    host.onPump = [&](RecordingHost& h, int pump) {
        if (pump == 1)
            nested = session.StartSearch(puzzle.field, puzzle.table, h, options);
    };
    EXPECT_EQ(session.StartSearch(puzzle.field, puzzle.table, host, options), SearchOutcome::Done);
    EXPECT_EQ(nested, SearchOutcome::NotStarted);
    EXPECT_EQ(session.SolutionCount, 18);
    EXPECT_FALSE(session.IsRunning());
}

// The run-control rules, each action in each place a user can give it: idle in editing, while
// the search prepares (events are processed with the mode still at editing), while searching,
// while the search unwinds an interrupt, while it waits at a solution, and while solutions are
// browsed. The expectations are written here independently of the session's code.
enum class UserAction { Key, EscapeKey, EscapeCharacter, NextFirst, Interrupt, Repaint, Click };
enum class Place { Idle, Preparing, Searching, Interrupting, Waiting, ShowingSolutions };
enum class Effect { None, SwitchesStep, Interrupts, AsksNextFirst, Redraws, Resumes, EscapeAnswer };

Effect ExpectedEffect(UserAction action, Place place)
{
    const bool searching = place == Place::Searching || place == Place::Waiting;
    switch (action) {
    case UserAction::Key:
        return place == Place::Waiting  ? Effect::Resumes
            : place == Place::Searching ? Effect::SwitchesStep
                                        : Effect::None;
    case UserAction::EscapeKey:
        return place == Place::Waiting  ? Effect::EscapeAnswer
            : place == Place::Searching ? Effect::SwitchesStep
                                        : Effect::None;
    case UserAction::EscapeCharacter:
    case UserAction::Interrupt:
        return searching ? Effect::Interrupts : Effect::None;
    case UserAction::NextFirst:
        return searching ? Effect::AsksNextFirst : Effect::None;
    case UserAction::Repaint:
        return searching ? Effect::Redraws : Effect::None;
    case UserAction::Click:
        return place == Place::Waiting ? Effect::Resumes : Effect::None;
    }
    return Effect::None;
}

const char* NameOf(UserAction action)
{
    static const char* const names[]
        = { "Key", "EscapeKey", "EscapeCharacter", "NextFirst", "Interrupt", "Repaint", "Click" };
    return names[static_cast<int>(action)];
}

const char* NameOf(Place place)
{
    static const char* const names[]
        = { "Idle", "Preparing", "Searching", "Interrupting", "Waiting", "ShowingSolutions" };
    return names[static_cast<int>(place)];
}

void PrintTo(UserAction action, std::ostream* os)
{
    *os << NameOf(action);
}

void PrintTo(Place place, std::ostream* os)
{
    *os << NameOf(place);
}

struct RunControlState
{
    std::int32_t mode = 0;
    std::int32_t stepDisplay = 0;
    std::int32_t deepestShown = 0;
    std::int32_t nextFirst = 0;
    std::int32_t depth = 0;
    friend bool operator==(const RunControlState&, const RunControlState&) = default;
};

void PrintTo(const RunControlState& s, std::ostream* os)
{
    *os << "mode " << s.mode << ", step " << s.stepDisplay << ", deepest " << s.deepestShown
        << ", next first " << s.nextFirst << ", depth " << s.depth;
}

RunControlState StateOf(const SearchSession& session)
{
    return RunControlState { session.Mode(), session.StepDisplay(), session.DeepestShown(),
        session.NextFirstRequested(), session.CurrentDepth() };
}

// Hands the session one action, as the window's handlers do.
bool Give(SearchSession& session, UserAction action)
{
    switch (action) {
    case UserAction::Key:
        return session.PressKey(false);
    case UserAction::EscapeKey:
        return session.PressKey(true);
    case UserAction::EscapeCharacter:
        session.TypeEscape();
        return false;
    case UserAction::NextFirst:
        session.RequestNextFirst();
        return false;
    case UserAction::Interrupt:
        session.Interrupt();
        return false;
    case UserAction::Repaint:
        return session.RepaintPartialCover();
    case UserAction::Click:
        return session.ClickWhileWaiting();
    }
    return false;
}

struct Observed
{
    bool given = false;
    RunControlState before;
    RunControlState after;
    bool result = false;
    std::vector<std::string> calls; // what the host was asked to do by the action itself
    SearchOutcome outcome = SearchOutcome::NotStarted;
    std::vector<std::string> log;
};

// Brings a session to `place` and gives it `action` there, once.
Observed GiveAt(Place place, UserAction action)
{
    Observed seen;
    SearchSession session;
    const auto give = [&](RecordingHost* host) {
        seen.given = true;
        seen.before = StateOf(session);
        const std::size_t at = host != nullptr ? host->log.size() : 0;
        seen.result = Give(session, action);
        seen.after = StateOf(session);
        if (host != nullptr)
            seen.calls.assign(host->log.begin() + static_cast<std::ptrdiff_t>(at), host->log.end());
    };
    if (place == Place::Idle || place == Place::ShowingSolutions) {
        if (place == Place::ShowingSolutions) {
            EXPECT_TRUE(session.BeginShowingSolutions());
        }
        give(nullptr);
        return seen;
    }
    TempDir dir;
    Puzzle puzzle = Tetrahexes4x7();
    RecordingHost host;
    host.session = &session;
    session.SetWaitAtSolution(place == Place::Waiting);
    host.onPump = [&](RecordingHost& h, int pump) {
        if (seen.given || place == Place::Waiting)
            return;
        if (place == Place::Preparing) {
            if (pump == 1 && session.IsRunning())
                give(&h);
            return;
        }
        // A pump after the first new depth was drawn, so that a key visibly resets it.
        if (session.Mode() == ModeSearching && session.DeepestShown() > 0) {
            if (place == Place::Interrupting)
                session.Interrupt();
            give(&h);
        }
    };
    host.onWait = [&](RecordingHost& h, int) {
        if (seen.given)
            return 0;
        give(&h);
        return -1; // the action alone answers this wait, or leaves it unanswered
    };
    SearchOptions options;
    options.directory = dir.path();
    seen.outcome = session.StartSearch(puzzle.field, puzzle.table, host, options);
    seen.log = host.log;
    return seen;
}

class RunControlRules : public testing::TestWithParam<std::tuple<UserAction, Place>>
{ };

TEST_P(RunControlRules, ActOnlyWhereTheyApply)
{
    const auto [action, place] = GetParam();
    const Effect effect = ExpectedEffect(action, place);
    const Observed seen = GiveAt(place, action);
    ASSERT_TRUE(seen.given);

    RunControlState expected = seen.before;
    bool result = false;
    switch (effect) {
    case Effect::None:
        break;
    case Effect::SwitchesStep:
        expected.stepDisplay = 1 - expected.stepDisplay;
        expected.deepestShown = 0;
        break;
    case Effect::Interrupts:
        expected.mode = ModeInterrupting;
        break;
    case Effect::AsksNextFirst:
        expected.nextFirst = 1;
        break;
    case Effect::Redraws:
        expected.deepestShown = expected.depth;
        result = true;
        break;
    case Effect::Resumes:
    case Effect::EscapeAnswer:
        result = true; // the key or click is eaten
        break;
    }
    EXPECT_EQ(seen.after, expected);
    EXPECT_EQ(seen.result, result);

    // Only a repaint draws, and then the partial cover: pieces first, then free cells.
    EXPECT_EQ(!seen.calls.empty(), effect == Effect::Redraws);
    for (const std::string& call : seen.calls)
        EXPECT_TRUE(call.rfind("piece ", 0) == 0 || call.rfind("cell ", 0) == 0) << call;

    if (place == Place::Idle || place == Place::ShowingSolutions)
        return;
    const bool interrupted = place == Place::Interrupting || effect == Effect::Interrupts
        || effect == Effect::EscapeAnswer;
    EXPECT_EQ(seen.outcome, interrupted ? SearchOutcome::Interrupted : SearchOutcome::Done);
    if (place == Place::Waiting) {
        // Only Escape ends the wait without resuming; a wait left unanswered resumes.
        const auto wait = std::find(seen.log.begin(), seen.log.end(), "wait");
        const auto next = wait + 1 + static_cast<std::ptrdiff_t>(seen.calls.size());
        ASSERT_LT(next, seen.log.end());
        EXPECT_EQ(*next,
            effect == Effect::EscapeAnswer ? "pump" : "pane 0 Zoeken hervat, aantal oplossingen 1");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryActionEverywhere, RunControlRules,
    testing::Combine(
        testing::Values(UserAction::Key, UserAction::EscapeKey, UserAction::EscapeCharacter,
            UserAction::NextFirst, UserAction::Interrupt, UserAction::Repaint, UserAction::Click),
        testing::Values(Place::Idle, Place::Preparing, Place::Searching, Place::Interrupting,
            Place::Waiting, Place::ShowingSolutions)),
    [](const testing::TestParamInfo<std::tuple<UserAction, Place>>& param) {
        return std::string(NameOf(std::get<0>(param.param))) + "While"
            + NameOf(std::get<1>(param.param));
    });

// The beep is read at every solution: switched off after the fifth, the rest are silent. A
// search never switches it itself.
TEST(SearchControl, TheSoundSwitchActsFromTheNextSolution)
{
    TempDir dir;
    Puzzle puzzle = Tetrahexes4x7();
    SearchSession session;
    EXPECT_EQ(session.BeepOnSolution(), 1);
    EXPECT_EQ(session.WaitAtSolution(), 0);
    RecordingHost host;
    host.session = &session;
    host.onPump = [&](RecordingHost&, int) {
        if (session.SolutionCount == 5 && session.BeepOnSolution() == 1)
            session.ToggleBeep();
    };
    SearchOptions options;
    options.directory = dir.path();
    ASSERT_EQ(session.StartSearch(puzzle.field, puzzle.table, host, options), SearchOutcome::Done);
    EXPECT_EQ(session.SolutionCount, 18);
    EXPECT_EQ(host.Count("beep"), 5);
    EXPECT_EQ(session.BeepOnSolution(), 0);
    session.ToggleBeep();
    EXPECT_EQ(session.BeepOnSolution(), 1);
}

// Browsing solutions is a mode of its own: only from editing, never during a search, and no
// search starts from it.
TEST(SearchControl, ShowingSolutionsOnlyFromEditing)
{
    TempDir dir;
    Puzzle puzzle = Tetrahexes4x7();
    SearchSession session;
    ASSERT_TRUE(session.BeginShowingSolutions());
    EXPECT_EQ(session.Mode(), ModeShowingSolutions);
    EXPECT_FALSE(session.BeginShowingSolutions());
    RecordingHost host;
    host.session = &session;
    SearchOptions options;
    options.directory = dir.path();
    EXPECT_EQ(
        session.StartSearch(puzzle.field, puzzle.table, host, options), SearchOutcome::NotStarted);
    session.EndShowingSolutions();
    EXPECT_EQ(session.Mode(), ModeEditing);

    std::vector<std::int32_t> modes;
    host.onPump = [&](RecordingHost&, int) {
        if (session.Mode() != ModeSearching || !modes.empty())
            return;
        EXPECT_FALSE(session.BeginShowingSolutions());
        session.EndShowingSolutions();
        modes.push_back(session.Mode());
    };
    EXPECT_EQ(session.StartSearch(puzzle.field, puzzle.table, host, options), SearchOutcome::Done);
    EXPECT_EQ(modes, (std::vector<std::int32_t> { ModeSearching }));
    EXPECT_EQ(session.Mode(), ModeEditing);
}

// Every session keeps its own mode and flags: searches on several threads at once, one of them
// interrupted, do not see each other's.
TEST(SearchControl, SessionsOnSeveralThreadsKeepTheirOwnMode)
{
    constexpr int kSessions = 4;
    std::vector<SessionResult> results(kSessions);
    std::vector<TempDir> dirs(kSessions);
    std::vector<std::thread> threads;
    for (int k = 0; k < kSessions; ++k) {
        threads.emplace_back([&, k] {
            SessionSetup setup;
            setup.logDrawing = false;
            if (k == 0) {
                setup.onPump = [](RecordingHost& host, int) {
                    if (host.session->SolutionCount >= 2)
                        host.Interrupt();
                };
            } else {
                setup.onPump = [](RecordingHost& host, int) { host.PressKey(); };
            }
            results[static_cast<std::size_t>(k)]
                = RunSession(Tetrahexes4x7(), dirs[static_cast<std::size_t>(k)].path(), setup);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(results[0].outcome, SearchOutcome::Interrupted);
    EXPECT_EQ(results[0].solutionCount, 2);
    for (int k = 1; k < kSessions; ++k) {
        EXPECT_EQ(results[static_cast<std::size_t>(k)].outcome, SearchOutcome::Done) << k;
        EXPECT_EQ(results[static_cast<std::size_t>(k)].solutionCount, 18) << k;
        EXPECT_EQ(results[static_cast<std::size_t>(k)].modeAfter, ModeEditing) << k;
    }
}

TEST(SearchControl, MaxSolutionsStopsAsInterrupted)
{
    TempDir dir;
    SessionSetup setup;
    setup.maxSolutions = 4;
    const SessionResult result = RunSession(Tetrahexes4x7(), dir.path(), setup);
    EXPECT_EQ(result.outcome, SearchOutcome::Interrupted);
    EXPECT_EQ(result.solutionCount, 4);
}

// A stop asked for while the placements are prepared ends the search before it begins, as
// interrupted: header and trailer written, no solution, no work file left.
struct EarlyStop
{
    const char* name;
    RecordingHost::StopAt stopAt; // where the stop flag is requested
};

void PrintTo(const EarlyStop& c, std::ostream* os)
{
    *os << c.name;
}

class EarlyStops : public testing::TestWithParam<EarlyStop>
{ };

TEST_P(EarlyStops, EndTheSearchAsInterruptedWithItsFiles)
{
    TempDir dir;
    SessionSetup setup;
    setup.stopAt = GetParam().stopAt;
    const SessionResult result = RunSession(Tetrahexes4x7(), dir.path(), setup);
    EXPECT_EQ(result.outcome, SearchOutcome::Interrupted);
    EXPECT_EQ(result.solutionCount, 0);
    EXPECT_EQ(result.stats.nodes, 0u);
    EXPECT_EQ(result.messages.back(), "Onderbroken|Aantal oplossingen 0");
    EXPECT_EQ(result.modeAfter, ModeEditing);
    EXPECT_EQ(result.report.rfind("Start zoeken (", 0), 0u);
    EXPECT_NE(result.report.find("\n\nOnderbroken. Duur: 0:00:00, aantal oplossingen 0, op "),
        std::string::npos);
    EXPECT_TRUE(result.solutionsExists);
    EXPECT_EQ(result.solutions, "");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    for (int p = 0; p < 7; ++p)
        EXPECT_EQ(result.tableAfter[static_cast<std::size_t>(p)].copies, 1);
}

INSTANTIATE_TEST_SUITE_P(Preparation, EarlyStops,
    testing::Values(EarlyStop { "before the search starts", RecordingHost::StopAt::BeforeStart },
        EarlyStop { "while the placements are prepared", RecordingHost::StopAt::WhenPreparing }));

// ---------------------------------------------------------------------------------------------
// Failures before the search: a message, nothing started, nothing left behind.

TEST(SearchFailures, WorkFilesThatCannotBeWritten)
{
    TempDir dir;
    const std::string text = "Kan niet eens een bestand schrijven... (" + dir.File("missing")
        + "/korvalune.tmp1: No such file or directory)";
    const SessionResult result = RunSession(Tetrahexes4x7(), dir.File("missing"));
    EXPECT_EQ(result.outcome, SearchOutcome::NotStarted);
    EXPECT_EQ(result.messages, (std::vector<std::string> { "Oei|" + text }));
    EXPECT_EQ(result.log.back(), "message Oei|" + text + "|!");
    EXPECT_EQ(result.modeAfter, ModeEditing);
}

// Every pair of work file names taken (by other searches, or left behind): the message says so.
TEST(SearchFailures, EveryPairOfWorkFileNamesTaken)
{
    TempDir dir;
    for (int index = 1; index <= kMaxWorkFilePairs; ++index)
        std::ofstream(dir.File(MaskWorkFileName(index))) << "taken";
    const SessionResult result = RunSession(Tetrahexes4x7(), dir.path());
    EXPECT_EQ(result.outcome, SearchOutcome::NotStarted);
    EXPECT_EQ(result.messages,
        (std::vector<std::string> { "Oei|Kan niet eens een bestand schrijven... (korvalune.tmp1 "
                                    "tot en met korvalune.999.tmp2 zijn alle bezet)" }));
}

struct OutputFailure
{
    const char* blocked; // made a directory, so it cannot be opened as a file
};

void PrintTo(const OutputFailure& c, std::ostream* os)
{
    *os << c.blocked << " blocked";
}

class OutputFailures : public testing::TestWithParam<OutputFailure>
{ };

TEST_P(OutputFailures, AreReportedUnderTheFilesName)
{
    TempDir dir;
    const Puzzle puzzle = Tetrahexes4x7();
    const bool report = std::string(GetParam().blocked) == ".opl";
    const std::string blocked = report
        ? ReportFileNameFor(puzzle.field.width, puzzle.field.height)
        : SolutionsFileNameFor(puzzle.field.width, puzzle.field.height);
    std::filesystem::create_directory(dir.File(blocked));
    SearchSession session;
    session.SolutionCount = 9;
    session.ReportFileName = "old.opl";
    session.SolutionsFileName = "old.opb";
    FieldRecord field = puzzle.field;
    PieceTable table = puzzle.table;
    RecordingHost host;
    SearchOptions options;
    options.directory = dir.path();
    EXPECT_EQ(session.StartSearch(field, table, host, options), SearchOutcome::NotStarted);
    EXPECT_EQ(host.messages, (std::vector<std::string> { blocked + "|Bestand niet te schrijven" }));
    EXPECT_EQ(session.SolutionCount, 9);
    EXPECT_EQ(session.ReportFileName, "old.opl");
    EXPECT_EQ(session.SolutionsFileName, "old.opb");
    EXPECT_EQ(session.Mode(), ModeEditing);
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp1")));
    EXPECT_FALSE(test::FileExists(dir.File("korvalune.tmp2")));
    if (report) {
        EXPECT_FALSE(test::FileExists(
            dir.File(SolutionsFileNameFor(puzzle.field.width, puzzle.field.height))));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutputFailures, testing::Values(OutputFailure { ".opl" }, OutputFailure { ".opb" }));

TEST(SearchFailures, AWriteThatFailsDuringTheSearchIsReportedAtTheEnd)
{
    TempDir dir;
    const Puzzle puzzle = Tetrahexes4x7();
    const std::string name = SolutionsFileNameFor(puzzle.field.width, puzzle.field.height);
    std::filesystem::create_symlink("/dev/full", dir.File(name));
    const SessionResult result = RunSession(puzzle, dir.path());
    EXPECT_EQ(result.outcome, SearchOutcome::Done);
    EXPECT_EQ(result.messages,
        (std::vector<std::string> {
            name + "|Bestand niet te schrijven", "Klaar|Aantal oplossingen 18" }));
}

// ---------------------------------------------------------------------------------------------

struct DurationCase
{
    std::int64_t seconds;
    const char* text;
};

void PrintTo(const DurationCase& c, std::ostream* os)
{
    *os << c.seconds << " s";
}

class Durations : public testing::TestWithParam<DurationCase>
{ };

TEST_P(Durations, AreHoursMinutesSeconds)
{
    EXPECT_EQ(FormatDuration(GetParam().seconds), GetParam().text);
    EXPECT_EQ(
        SolutionFoundText(2, GetParam().seconds), std::string("Oplossing 2 na ") + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Times, Durations,
    testing::Values(DurationCase { 0, "0:00:00" }, DurationCase { 59, "0:00:59" },
        DurationCase { 3725, "1:02:05" }, DurationCase { 86399, "23:59:59" },
        DurationCase { 360000, "100:00:00" }, DurationCase { -4, "0:00:00" }));

using Dates = UtcClock;

TEST_F(Dates, AreDayMonthYearAndTime)
{
    EXPECT_EQ(FormatDateTime(0), "01-01-1970 00:00:00");
    EXPECT_EQ(FormatDateTime(1709629622), "05-03-2024 09:07:02");
    EXPECT_EQ(ReportTrailer("Klaar", 3725, 12, 1709629622),
        "\n\nKlaar. Duur: 1:02:05, aantal oplossingen 12, op 05-03-2024 09:07:02");
}

// The closing message counts every solution, beyond the 32 bits of the report's numbers too.
TEST(ClosingMessage, CountsEverySolution)
{
    for (const std::uint64_t n : { std::uint64_t { 0 }, std::uint64_t { 2147483647 },
             std::uint64_t { 2317631400 }, std::uint64_t { 18446744073709551615u } })
        EXPECT_EQ(CountText(n), "Aantal oplossingen " + std::to_string(n));
}

// The piece file's name in the report header: control characters become \xNN, so a name cannot
// add lines of its own; every other byte stands as it is.
struct ShownNameCase
{
    std::string name;
    std::string shown;
};

// Printed as the header shows it, bytes beyond ASCII as '?' so that the test's name stays text.
void PrintTo(const ShownNameCase& c, std::ostream* os)
{
    for (const char ch : c.shown)
        *os << (static_cast<unsigned char>(ch) < 0x80 ? ch : '?');
}

class PieceFileNames : public testing::TestWithParam<ShownNameCase>
{ };

TEST_P(PieceFileNames, StandInTheHeaderWithoutControlCharacters)
{
    EXPECT_EQ(WithoutControlCharacters(GetParam().name), GetParam().shown);
    const std::string header = ReportHeader(4, 7, 0, GetParam().name, 7, 28, 28);
    const std::string line = "Korvalunebestand " + GetParam().shown + ".\n";
    EXPECT_NE(header.find("\n" + line + "Aantal korvalune 7,"), std::string::npos) << header;
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 4);
}

INSTANTIATE_TEST_SUITE_P(Names, PieceFileNames,
    testing::Values(ShownNameCase { "pieces.kvp", "pieces.kvp" },
        ShownNameCase { "C:\\Puzzels\\x41 set.kvp", "C:\\Puzzels\\x41 set.kvp" },
        ShownNameCase { "st\xC3\xBCkken \xE9~.kvp", "st\xC3\xBCkken \xE9~.kvp" },
        ShownNameCase { "p.kvp\n\nOplossing 1\n", "p.kvp\\x0A\\x0AOplossing 1\\x0A" },
        ShownNameCase { "a\rb\tc\x7F\x1B[2J", "a\\x0Db\\x09c\\x7F\\x1B[2J" },
        ShownNameCase { std::string("nul\0.kvp", 8), "nul\\x00.kvp" }));

TEST_F(SearchFiles, APieceFileNameCannotForgeReportLines)
{
    TempDir dir;
    Puzzle puzzle = Tetrahexes4x7();
    SetPieceFilePath(puzzle.field, "p.kvp\n\nKlaar. Duur: 0:00:00, aantal oplossingen 99");
    const SessionResult result = RunSession(puzzle, dir.path());
    ASSERT_EQ(result.outcome, SearchOutcome::Done);
    const std::string line
        = "\nKorvalunebestand p.kvp\\x0A\\x0AKlaar. Duur: 0:00:00, aantal oplossingen 99.\n"
          "Aantal korvalune 7,";
    EXPECT_NE(result.report.find(line), std::string::npos) << result.report.substr(0, 200);
    EXPECT_EQ(result.report.find("\nKlaar."), result.report.rfind("\nKlaar."));
}

TEST(FileNames, CarryWidthAndHeightInTwoDigits)
{
    EXPECT_EQ(ReportFileNameFor(11, 9), "korvalune1109.opl");
    EXPECT_EQ(SolutionsFileNameFor(11, 9), "korvalune1109.opb");
    EXPECT_EQ(SolutionsFileNameFor(40, 40), "korvalune4040.opb");
}

TEST(ClearPieceCodes, OnlyInEditing)
{
    FieldRecord field;
    field.Cell(0, 0) = 3;
    field.Cell(1, 1) = CELL_BLOCKED_BASE;
    ClearPieceCodes(field, ModeSearching);
    EXPECT_EQ(field.Cell(0, 0), 3);
    ClearPieceCodes(field, ModeEditing);
    EXPECT_EQ(field.Cell(0, 0), CELL_FREE);
    EXPECT_EQ(field.Cell(1, 1), CELL_BLOCKED_BASE);
}

} // namespace
} // namespace kv
