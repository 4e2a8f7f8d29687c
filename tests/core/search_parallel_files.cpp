// The files of parallel and shared searches against those of the single-thread search: the
// report pictures drawn from placements, the files of a parallel run, and shares written to
// part files and merged, byte for byte (the clock is the test's, so the times agree too).

#include "core/pieces/piece_file.h"
#include "core/search/files/part_file.h"
#include "core/search/files/part_merge.h"
#include "core/search/files/search_files.h"
#include "core/search/files/search_report.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"
#include "core/search/search_session.h"
#include "examples/example_puzzles.h"
#include "tests/support/puzzles.h"
#include "tests/support/recording_host.h"
#include "tests/support/records_consumer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

namespace kv {
namespace {

using test::Puzzle;

constexpr std::int64_t kClock = 1700000000;

struct SingleRun
{
    SearchOutcome outcome = SearchOutcome::NotStarted;
    std::string report;
    std::string solutions;
    std::int32_t solutionCount = 0;
    std::int32_t lastSolutionSize = 0;
    SearchStats stats;
    std::vector<std::string> messages;
};

struct SessionSetup
{
    std::int64_t maxSolutions = -1;
    SessionEngineFactory engine = nullptr; // the single-thread engine
    std::function<void(test::RecordingHost&, int)> onPump;
    bool unique = false;
};

// A search through the session, as the program runs it.
SingleRun RunSession(const Puzzle& puzzle, const SessionSetup& setup = {})
{
    test::TempDir dir;
    FieldRecord field = puzzle.field;
    PieceTable table = puzzle.table;
    SearchSession session;
    test::RecordingHost host;
    host.session = &session;
    host.logDrawing = false;
    host.clock = kClock;
    host.onPump = setup.onPump;
    SearchOptions options;
    options.directory = dir.path();
    options.maxSolutions = setup.maxSolutions;
    options.engine = setup.engine;
    options.unique = setup.unique;
    SingleRun run;
    run.outcome = session.StartSearch(field, table, host, options);
    const std::string report = dir.File(ReportFileNameFor(field.width, field.height));
    const std::string solutions = dir.File(SolutionsFileNameFor(field.width, field.height));
    if (test::FileExists(report))
        run.report = test::ReadFileBytes(report);
    if (test::FileExists(solutions))
        run.solutions = test::ReadFileBytes(solutions);
    run.solutionCount = session.SolutionCount;
    run.lastSolutionSize = session.LastSolutionSize;
    run.stats = session.Stats();
    run.messages = host.messages;
    return run;
}

SingleRun RunSingle(const Puzzle& puzzle, std::int64_t maxSolutions = -1)
{
    SessionSetup setup;
    setup.maxSolutions = maxSolutions;
    return RunSession(puzzle, setup);
}

using test::Prepare;
using test::Prepared;

using test::RecordsConsumer;

struct ParallelRun
{
    std::string report;
    std::string solutions;
    ParallelEnd end = ParallelEnd::Done;
};

ParallelRun RunThreads(
    const Puzzle& puzzle, int threads, std::size_t memoryLimit, std::int64_t maxSolutions = -1)
{
    const Prepared prepared = Prepare(puzzle);
    const auto engine = MakeCoverSubtreeEngine(prepared.model);
    PlanOptions planOptions;
    planOptions.subtrees = SubtreesForThreads(threads);
    const SearchPlan plan = BuildSearchPlan(prepared.model, prepared.start, *engine, planOptions);
    test::TempDir dir;
    SolutionFilesWriter writer(puzzle.field, puzzle.table, prepared.model.FreeCellCount());
    EXPECT_TRUE(writer.Open(dir.File("report"), dir.File("solutions")));
    writer.Header(kClock);
    RecordsConsumer<SolutionFilesWriter> consumer(prepared.model, writer);
    ParallelOptions options;
    options.threads = threads;
    options.memoryLimit = memoryLimit;
    options.maxSolutions = maxSolutions;
    options.spoolDirectory = dir.path();
    ParallelRun run;
    run.end = RunParallelSearch(prepared.model, prepared.start, plan,
        ShareRange { 0, plan.items.size() }, options, consumer)
                  .end;
    EXPECT_TRUE(writer.Finish(run.end != ParallelEnd::Done, kClock, kClock));
    run.report = test::ReadFileBytes(dir.File("report"));
    run.solutions = test::ReadFileBytes(dir.File("solutions"));
    // The spool files were removed as soon as they were made.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 2u);
    return run;
}

// Runs every share of n into a part file, then merges them; returns the merged files. With
// `unique` the shares keep one solution per symmetry class, as korvalune-solve --unique does.
ParallelRun RunShares(const Puzzle& puzzle, int n, int threads, const std::string& mergeDir,
    std::vector<std::string>* partsOut = nullptr, bool unique = false)
{
    Prepared prepared = Prepare(puzzle);
    if (unique)
        prepared.start.symmetry = MakeEstimatedSymmetryReduction(prepared.model, prepared.start);
    const auto engine = MakeCoverSubtreeEngine(prepared.model);
    PlanOptions planOptions;
    planOptions.subtrees = SubtreesForShares(n);
    const SearchPlan plan = BuildSearchPlan(prepared.model, prepared.start, *engine, planOptions);
    const std::uint64_t input = SearchInputIdentity(
        puzzle.field, puzzle.table, prepared.model.FreeCellCount(), prepared.start);
    std::vector<std::string> parts;
    const int width = puzzle.field.width;
    const int height = puzzle.field.height;
    for (int k = n; k >= 1; --k) { // in any order
        const ShareRange share = PlanShare(plan, k, n);
        PartHeader header;
        header.input = input;
        header.share = k;
        header.shares = n;
        header.first = share.first;
        header.end = share.end;
        header.total = plan.items.size();
        header.startTime = kClock - k;
        header.symmetries = unique ? prepared.start.symmetry->GroupSize() : 0;
        const std::string path = mergeDir + "/" + PartFileNameFor(width, height, k, n);
        PartFileWriter writer;
        EXPECT_TRUE(
            writer.Open(path, header, puzzle.field, puzzle.table, prepared.model.FreeCellCount()));
        RecordsConsumer<PartFileWriter> consumer(prepared.model, writer);
        ParallelOptions options;
        options.threads = threads;
        const ParallelResult result
            = RunParallelSearch(prepared.model, prepared.start, plan, share, options, consumer);
        EXPECT_EQ(result.end, ParallelEnd::Done);
        EXPECT_TRUE(writer.Finish(false, kClock + k));
        parts.push_back(path);
    }
    const MergeResult merged = MergePartFiles(parts, mergeDir);
    EXPECT_EQ(merged.status, MergeStatus::Ok) << merged.file << ": " << merged.problem;
    if (partsOut != nullptr)
        *partsOut = parts;
    ParallelRun run;
    run.report = test::ReadFileBytes(merged.reportPath);
    run.solutions = test::ReadFileBytes(merged.solutionsPath);
    return run;
}

// The report of a merge states the earliest start and the latest end of its shares.
std::string WithTimes(std::string report, std::int64_t start, std::int64_t end)
{
    const std::string from = FormatDateTime(kClock);
    const std::size_t first = report.find(from);
    if (first != std::string::npos)
        report.replace(first, from.size(), FormatDateTime(start));
    const std::size_t last = report.rfind(from);
    if (last != std::string::npos && last > first)
        report.replace(last, from.size(), FormatDateTime(end));
    const std::string zero = "Duur: " + FormatDuration(0);
    const std::size_t duration = report.rfind(zero);
    if (duration != std::string::npos)
        report.replace(duration, zero.size(), "Duur: " + FormatDuration(end - start));
    return report;
}

// Random puzzles of every kind (more, as many, or fewer hexagons than free cells), some with
// piece codes left in blocked cells, small enough to search whole.
std::vector<Puzzle> RandomPuzzles(unsigned seed, int wanted)
{
    std::mt19937 random(seed);
    std::vector<Puzzle> puzzles;
    for (int round = 0; round < 300 && static_cast<int>(puzzles.size()) < wanted; ++round) {
        Puzzle puzzle = test::RandomPuzzle(random, 4);
        if (round % 3 == 0) {
            int left = 3;
            ForEachCell(puzzle.field.width, puzzle.field.height, [&](int c, int r) {
                if (left > 0 && puzzle.field.Cell(c, r) != CELL_FREE) {
                    puzzle.field.Cell(c, r) = static_cast<std::uint8_t>(left - 1);
                    --left;
                }
            });
        }
        const Prepared prepared = Prepare(puzzle);
        struct Budget : CountingEvents
        {
            int pumps = 0;
            void Pump()
            {
                if (++pumps > 300)
                    interrupted = true;
            }
        } budget;
        SearchCounters counters;
        CoverEngine<Budget>(prepared.model).Run(budget, prepared.start, counters);
        if (!budget.interrupted && budget.solutions < 3000)
            puzzles.push_back(std::move(puzzle));
    }
    return puzzles;
}

TEST(ParallelFiles, RandomPuzzlesGiveTheSingleThreadFilesAtEveryThreadCount)
{
    const std::vector<Puzzle> puzzles = RandomPuzzles(11, 24);
    ASSERT_GE(puzzles.size(), 12u);
    int withSolutions = 0;
    for (const Puzzle& puzzle : puzzles) {
        const SingleRun single = RunSingle(puzzle);
        withSolutions += single.solutionCount > 0 ? 1 : 0;
        for (const int threads : { 2, 3, 8 }) {
            const ParallelRun run
                = RunThreads(puzzle, threads, threads == 3 ? 0 : kDefaultSpoolLimit);
            ASSERT_EQ(run.report, single.report) << puzzle.description << " threads " << threads;
            ASSERT_EQ(run.solutions, single.solutions) << puzzle.description;
        }
    }
    EXPECT_GT(withSolutions, 4);
}

TEST(ParallelFiles, SharesMergedGiveTheSingleThreadFiles)
{
    const std::vector<Puzzle> puzzles = RandomPuzzles(5, 12);
    ASSERT_GE(puzzles.size(), 6u);
    for (const Puzzle& puzzle : puzzles) {
        const SingleRun single = RunSingle(puzzle);
        for (const int n : { 1, 2, 5, 7 }) {
            test::TempDir dir;
            const ParallelRun merged = RunShares(puzzle, n, 2, dir.path());
            const std::string report = WithTimes(single.report, kClock - n, kClock + n);
            ASSERT_EQ(merged.report, report) << puzzle.description << " parts " << n;
            ASSERT_EQ(merged.solutions, single.solutions) << puzzle.description;
        }
    }
}

// Shares of a search that keeps one solution per symmetry class split the reduced search; the
// merge writes the files of one such search, its header line included.
TEST(ParallelFiles, UniqueSharesMergedGiveTheUniqueSearchFiles)
{
    std::vector<Puzzle> puzzles;
    for (const auto& example : examples::ExamplePuzzles()) {
        Puzzle puzzle;
        puzzle.field = example.field;
        for (std::size_t p = 0; p < example.pieces.size(); ++p)
            puzzle.table[p] = example.pieces[p];
        puzzle.description = example.fieldFile;
        puzzles.push_back(puzzle);
    }
    // Dihex tilings of a hexagon without its centre: many symmetric solutions, no piece to
    // restrict.
    test::Shape holed = test::Hexagon(3, 2, 4);
    holed.erase(std::find(holed.begin(), holed.end(), HexCoord { 2, 4 }));
    Puzzle dihexes;
    dihexes.field = test::FieldFor(holed);
    SetPieces(dihexes, { test::PieceFromShape("D2", { HexCoord { 0, 0 }, HexCoord { 0, 2 } }, 9) });
    dihexes.description = "dihexes on the holed hexagon";
    puzzles.push_back(dihexes);
    for (const Puzzle& puzzle : puzzles) {
        SessionSetup setup;
        setup.unique = true;
        const SingleRun single = RunSession(puzzle, setup);
        ASSERT_GT(single.stats.symmetries, 0) << puzzle.description;
        for (const int n : { 1, 3, 6 }) {
            test::TempDir dir;
            std::vector<std::string> parts;
            const ParallelRun merged = RunShares(puzzle, n, 2, dir.path(), &parts, true);
            EXPECT_EQ(merged.report, WithTimes(single.report, kClock - n, kClock + n))
                << puzzle.description << " parts " << n;
            EXPECT_EQ(merged.solutions, single.solutions) << puzzle.description << " parts " << n;
            const std::string line = "unique " + std::to_string(single.stats.symmetries);
            EXPECT_NE(
                test::ReadFileBytes(parts.front()).find("\nrecords yes\n" + line + "\ncheck "),
                std::string::npos);
        }
    }
}

// A plain search's input identity is the one its part files have always carried, so shares of
// earlier builds and of this one belong together; keeping one solution per class makes
// another.
TEST(ParallelFiles, PlainInputIdentitiesStayAsTheyWere)
{
    struct Ignored final : MessageSink
    {
        void ShowMessage(const std::string& text, const std::string&, MessageIcon) override
        {
            ADD_FAILURE() << text;
        }
    } sink;
    // The example files as korvalune-solve reads them.
    const std::map<std::string, std::uint64_t> identities {
        { "tetrahexes-4x7.kvf", 0x6283260cb8530208ull },
        { "trihexes-tetrahexes-hexagon4.kvf", 0x08c5c6d34dd9ef97ull },
        { "trihexes-twice-hexagon3.kvf", 0x51c2a542371e0b42ull },
    };
    const std::string directory = std::string(KV_SOURCE_DIR) + "/examples";
    for (const auto& [file, identity] : identities) {
        Puzzle puzzle;
        std::string error;
        ASSERT_TRUE(ReadFieldFile(directory + "/" + file, puzzle.field, error)) << error;
        std::int32_t solutionCount = 0;
        LoadNamedPieceFile(directory, puzzle.field, puzzle.table, solutionCount, sink);
        Prepared prepared = Prepare(puzzle);
        const int freeCells = prepared.model.FreeCellCount();
        EXPECT_EQ(
            SearchInputIdentity(puzzle.field, puzzle.table, freeCells, prepared.start), identity)
            << file;
        prepared.start.symmetry = MakeSymmetryReduction(prepared.model, prepared.start.copies);
        EXPECT_NE(
            SearchInputIdentity(puzzle.field, puzzle.table, freeCells, prepared.start), identity)
            << file;
    }
}

struct FilesCase
{
    const char* name;
    std::function<Puzzle()> make;
};

void PrintTo(const FilesCase& c, std::ostream* os)
{
    *os << c.name;
}

class EdgeFiles : public testing::TestWithParam<FilesCase>
{ };

TEST_P(EdgeFiles, GiveTheSingleThreadFiles)
{
    const Puzzle puzzle = GetParam().make();
    const SingleRun single = RunSingle(puzzle);
    for (const int threads : { 1, 5 }) {
        const ParallelRun run = RunThreads(puzzle, threads, kDefaultSpoolLimit);
        EXPECT_EQ(run.report, single.report) << threads;
        EXPECT_EQ(run.solutions, single.solutions) << threads;
    }
    for (const int n : { 1, 3 }) {
        test::TempDir dir;
        const ParallelRun merged = RunShares(puzzle, n, 3, dir.path());
        EXPECT_EQ(merged.report, WithTimes(single.report, kClock - n, kClock + n)) << n;
        EXPECT_EQ(merged.solutions, single.solutions) << n;
    }
}

Puzzle Polyhexes(const test::Shape& shape, const std::vector<int>& sizes)
{
    Puzzle puzzle;
    puzzle.field = test::FieldFor(shape);
    SetPieces(puzzle, test::PolyhexSet(sizes));
    return puzzle;
}

// Piece codes in blocked cells, as a field file may hold them.
Puzzle WithStaleCodes(Puzzle puzzle)
{
    int code = 0;
    ForEachCell(puzzle.field.width, puzzle.field.height, [&](int c, int r) {
        if (puzzle.field.Cell(c, r) != CELL_FREE && code < 3)
            puzzle.field.Cell(c, r) = static_cast<std::uint8_t>(code++);
    });
    return puzzle;
}

INSTANTIATE_TEST_SUITE_P(Puzzles, EdgeFiles,
    testing::Values(
        FilesCase { "Tetrahexes4x7",
            [] { return WithStaleCodes(Polyhexes(test::Parallelogram(4, 7), { 4 })); } },
        // Solutions of no placements show the field as it was, piece codes and all.
        FilesCase { "NoCopies",
            [] {
                Puzzle puzzle = WithStaleCodes(Polyhexes(test::Parallelogram(2, 2), { 1 }));
                puzzle.table[0].copies = 0;
                return puzzle;
            } },
        FilesCase { "NoFreeCells",
            [] {
                Puzzle puzzle = Polyhexes(test::Parallelogram(2, 2), { 1 });
                ForEachCell(puzzle.field.width, puzzle.field.height,
                    [&](int c, int r) { puzzle.field.Cell(c, r) = CELL_BLOCKED_BASE + 1; });
                return WithStaleCodes(puzzle);
            } },
        // Fewer hexagons than free cells: the pictures leave the rest free.
        FilesCase { "FewerHexagons",
            [] { return WithStaleCodes(Polyhexes(test::Hexagon(2, 1, 3), { 2 })); } },
        FilesCase { "EmptyTree",
            [] {
                return Polyhexes(test::Shape { HexCoord { 0, 0 } }, { 2 });
            } }),
    [](const testing::TestParamInfo<FilesCase>& param) { return std::string(param.param.name); });

TEST(ParallelFiles, SolutionLimitGivesTheSingleThreadFiles)
{
    Puzzle puzzle;
    puzzle.field = test::FieldFor(test::Parallelogram(4, 7));
    SetPieces(puzzle, test::PolyhexSet({ 4 }));
    const SingleRun single = RunSingle(puzzle, 5);
    ASSERT_EQ(single.solutionCount, 5);
    const ParallelRun run = RunThreads(puzzle, 4, kDefaultSpoolLimit, 5);
    EXPECT_EQ(run.end, ParallelEnd::Limit);
    EXPECT_EQ(run.report, single.report);
    EXPECT_EQ(run.solutions, single.solutions);
}

// The writer threads' files against each solution written alone (SolutionPicture::Block and
// AppendSolutionRecord): many solutions of every size, 0 placements too, in batches of every
// size (a flush now and then ends one), each batch's pictures made in parts by several threads.
TEST(SolutionWriting, TheWriterThreadsWriteTheBytesOfOneSolutionAtATime)
{
    const Puzzle puzzle = test::PolyhexPuzzle(test::Hexagon(4, 3, 7), { 3, 4 });
    const FieldRecord& field = puzzle.field;
    std::mt19937 random(7);
    std::vector<std::vector<PlacementRecord>> covers;
    for (int k = 0; k < 20000; ++k) {
        std::vector<PlacementRecord> cover(random() % 12);
        for (PlacementRecord& placement : cover) {
            const int piece = static_cast<int>(random() % 10);
            placement = PlacementRecord { piece,
                static_cast<int>(random()
                    % static_cast<unsigned>(
                        puzzle.table[static_cast<std::size_t>(piece)].rotationCount)),
                static_cast<int>(random() % static_cast<unsigned>(field.width)),
                static_cast<int>(random() % static_cast<unsigned>(2 * field.height)) };
        }
        covers.push_back(cover);
    }
    test::TempDir dir;
    const std::string reportPath = dir.File("report.opl");
    const std::string solutionsPath = dir.File("solutions.opb");
    SolutionFilesWriter writer(field, puzzle.table, 37);
    ASSERT_TRUE(writer.Open(reportPath, solutionsPath));
    writer.Header(kClock);
    std::string report = test::ReadFileBytes(reportPath);
    std::string solutions;
    SolutionPicture picture(field, puzzle.table);
    for (std::size_t k = 0; k < covers.size(); ++k) {
        const auto count = static_cast<int>(covers[k].size());
        writer.Add(covers[k].data(), count);
        report += picture.Block(static_cast<int>(k + 1), covers[k].data(), count);
        AppendSolutionRecord(solutions, covers[k].data(), count);
        if (random() % 3000 == 0) {
            EXPECT_EQ(writer.SolutionsLength(), solutions.size());
            EXPECT_EQ(writer.ReportLength(), report.size());
        }
    }
    ASSERT_TRUE(writer.Finish(false, kClock, kClock));
    report += ReportTrailer(kDoneWord, 0, static_cast<int>(covers.size()), kClock);
    EXPECT_TRUE(test::ReadFileBytes(solutionsPath) == solutions);
    EXPECT_TRUE(test::ReadFileBytes(reportPath) == report);
}

// Where the writes of records or blocks end: at the end of a unit, within one page of the file
// or holding a single unit, and no two that could have been one.
TEST(SolutionWriting, WritesEndAtUnitsAndCrossAPageOnlyWithOneUnit)
{
    struct Case
    {
        std::uint64_t base;
        std::vector<std::size_t> ends;
        std::vector<std::size_t> writes;
    };
    const Case cases[] = {
        { 0, { 100, 200, 4096, 4196 }, { 4096, 4196 } }, // a page filled exactly
        { 4000, { 50, 150, 250 }, { 50, 150, 250 } }, // the middle unit crosses alone
        { 0, { 5000, 5100, 9000 }, { 5000, 5100, 9000 } }, // units larger than a page
        { 96, { 4000, 4100 }, { 4000, 4100 } }, // the first ends at the page boundary
        { 8192, {}, {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PageWriteEnds(c.base, c.ends), c.writes) << c.base;

    const auto page = [](std::uint64_t at) { return at / kWritePageBytes; };
    std::mt19937 random(3);
    for (int round = 0; round < 200; ++round) {
        const std::uint64_t base = random() % 10000;
        const std::size_t largest = round % 2 == 0 ? 600 : 9000;
        std::vector<std::size_t> ends;
        for (std::size_t end = 0; ends.size() < 300;)
            ends.push_back(end += 1 + random() % largest);
        const std::vector<std::size_t> writes = PageWriteEnds(base, ends);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), ends.back());
        std::size_t start = 0;
        std::size_t unit = 0; // the first unit of the write
        for (std::size_t w = 0; w < writes.size(); ++w) {
            const std::size_t end = writes[w];
            ASSERT_GT(end, start);
            const auto last = static_cast<std::size_t>(
                std::find(ends.begin() + static_cast<std::ptrdiff_t>(unit), ends.end(), end)
                - ends.begin());
            ASSERT_LT(last, ends.size()) << "a write ends inside a unit";
            const bool onePage = page(base + start) == page(base + end - 1);
            EXPECT_TRUE(onePage || last == unit) << "a write crosses a page with several units";
            if (w + 1 < writes.size()) {
                // With the next unit it would have broken the rule.
                EXPECT_FALSE(page(base + start) == page(base + ends[last + 1] - 1));
            }
            start = end;
            unit = last + 1;
        }
    }
}

// A cover with fewer hexagons than free cells leaves cells free in the picture, and piece codes
// the field held at the start are gone from every picture of a cover.
TEST(SolutionPicture, DrawsOnlyTheCoverOnAWipedField)
{
    FieldRecord field = test::FieldFor(test::Parallelogram(2, 2));
    field.width = 4;
    field.height = 4;
    field.Cell(3, 3) = 1; // a piece code in a blocked cell
    PieceTable pieces {};
    pieces[0].name[0] = 'A';
    pieces[0].name[1] = 'B';
    pieces[0].colourIndex = 1;
    pieces[0].cellCount = 1;
    pieces[1].name[0] = 'C';
    pieces[1].name[1] = 'D';
    SolutionPicture picture(field, pieces);
    const PlacementRecord one { 0, 0, 0, 0 };
    const std::string block = picture.Block(3, &one, 1);
    EXPECT_EQ(block.substr(0, 13), "Oplossing 3\n\n");
    EXPECT_EQ(block.substr(13, 13), "CD          \n"); // covered cell under colour index 1
    EXPECT_EQ(block.find("CD", 14), std::string::npos);
    // Drawing leaves nothing behind, and no placements show the field as it was.
    const std::string empty = picture.Block(4, nullptr, 0);
    EXPECT_EQ(empty.substr(13, 13), "            \n");
    EXPECT_NE(empty.find("CD"), std::string::npos);
    EXPECT_EQ(picture.Block(3, &one, 1), block);
}

// ---------------------------------------------------------------------------------------------

class MergeChecks : public testing::Test
{
protected:
    void SetUp() override
    {
        puzzle.field = test::FieldFor(test::Parallelogram(4, 7));
        SetPieces(puzzle, test::PolyhexSet({ 4 }));
        RunShares(puzzle, 3, 1, dir.path(), &parts);
        ASSERT_EQ(parts.size(), 3u);
        std::sort(parts.begin(), parts.end());
    }
    MergeResult Merge(const std::vector<std::string>& files)
    {
        test::TempDir out;
        return MergePartFiles(files, out.path());
    }
    void Corrupt(const std::string& path, const std::function<void(std::string&)>& change)
    {
        std::string bytes = test::ReadFileBytes(path);
        change(bytes);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    Puzzle puzzle;
    test::TempDir dir;
    std::vector<std::string> parts;
};

TEST_F(MergeChecks, RefusesMissingAndRepeatedShares)
{
    EXPECT_EQ(Merge({}).status, MergeStatus::NoParts);
    const MergeResult missing = Merge({ parts[0], parts[2] });
    EXPECT_EQ(missing.status, MergeStatus::MissingShare);
    EXPECT_EQ(missing.share, 2);
    const MergeResult twice = Merge({ parts[0], parts[1], parts[1], parts[2] });
    EXPECT_EQ(twice.status, MergeStatus::DuplicateShare);
    EXPECT_EQ(twice.share, 2);
    EXPECT_EQ(
        Merge({ parts[0], parts[1], dir.File("nothing-here") }).status, MergeStatus::CannotOpen);
}

TEST_F(MergeChecks, RefusesPartsOfAnotherSearchOrADamagedPart)
{
    // A share of another input.
    Puzzle other = puzzle;
    other.table[0].copies = 2;
    test::TempDir otherDir;
    std::vector<std::string> otherParts;
    RunShares(other, 3, 1, otherDir.path(), &otherParts);
    std::sort(otherParts.begin(), otherParts.end());
    EXPECT_EQ(Merge({ parts[0], otherParts[1], parts[2] }).status, MergeStatus::OtherInput);
    // The same input cut into another number of shares.
    test::TempDir fourDir;
    std::vector<std::string> four;
    RunShares(puzzle, 4, 1, fourDir.path(), &four);
    EXPECT_EQ(Merge({ parts[0], parts[1], parts[2], four[0] }).status, MergeStatus::OtherInput);

    Corrupt(parts[1], [](std::string& bytes) { bytes[0] = 'X'; });
    EXPECT_EQ(Merge(parts).status, MergeStatus::NotAPart);
    Corrupt(parts[1], [](std::string& bytes) { bytes[0] = 'k'; });
    ASSERT_EQ(Merge(parts).status, MergeStatus::Ok);
    Corrupt(parts[2], [](std::string& bytes) { bytes.resize(bytes.size() - 3); });
    const MergeResult cut = Merge(parts);
    EXPECT_EQ(cut.status, MergeStatus::Damaged);
    EXPECT_EQ(cut.file, parts[2]);
}

// The header lines of a part file, the offset of its data, and the file with its checksum made
// right again for what it now holds: a tampered file that only the range checks can catch.
struct PartBytes
{
    std::vector<std::string> lines; // without their "\n"
    std::size_t data = 0;
};

// `lines`: 12, or 13 for a part file with the "unique" line.
PartBytes SplitPart(const std::string& bytes, std::size_t lines = 12)
{
    PartBytes part;
    std::size_t at = 0;
    while (part.lines.size() < lines) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break;
        part.lines.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    part.data = at;
    return part;
}

std::string Resealed(const std::string& bytes, std::size_t lines = 12)
{
    const PartBytes part = SplitPart(bytes, lines);
    if (part.lines.size() != lines)
        return bytes;
    PartChecksum check;
    check.Add(bytes.substr(part.data));
    std::string text;
    for (std::size_t k = 0; k + 2 < lines; ++k)
        text += part.lines[k] + "\n";
    check.Add(text);
    char line[40];
    std::snprintf(
        line, sizeof line, "check %016llx\n", static_cast<unsigned long long>(check.value));
    return text + line + part.lines[lines - 1] + "\n" + bytes.substr(part.data);
}

std::string WithLine(
    const std::string& bytes, std::size_t index, const std::string& line, std::size_t lines = 12)
{
    PartBytes part = SplitPart(bytes, lines);
    part.lines[index] = line;
    std::string text;
    for (const std::string& each : part.lines)
        text += each + "\n";
    return text + bytes.substr(part.data);
}

void PutI32(std::string& bytes, std::size_t at, std::int32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + static_cast<std::size_t>(k)]
            = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * k));
}

// Every header value out of its range, or spelled otherwise than the writer spells it, is
// refused before it is used: no share count allocates, no time or count overflows. The file is
// resealed, so only the checks of the values themselves can catch it.
TEST_F(MergeChecks, RefusesHeaderValuesOutOfRange)
{
    struct Row
    {
        std::size_t line;
        const char* text;
    };
    const std::string original = test::ReadFileBytes(parts[1]);
    for (const Row& row :
        std::initializer_list<Row> { { 2, "share 2 2147483647" }, { 2, "share 2 4097" },
            { 2, "share 0 3" }, { 2, "share 4 3" }, { 2, "share 02 3" }, { 2, "share -2 3" },
            { 2, "share 2 3 1" }, { 2, "share 2" }, { 1, "input 0123456789ABCDEF" },
            { 1, "input 0123" }, { 3, "items 9 3 18" }, { 3, "items 1 2 18446744073709551616" },
            { 4, "limit 0" }, { 4, "limit -2" }, { 4, "limit 9223372036854775808" },
            { 5, "start -9223372036854775808" }, { 5, "start 9223372036854775807" },
            { 5, "start 253402300800" }, { 6, "end -0000000000000000001" },
            { 6, "end 99999999999999999999" }, { 7, "outcome Klaar" }, { 7, "outcome Anders     " },
            { 8, "solutions 18446744073709551616" }, { 8, "solutions 6" }, { 9, "records ja" },
            { 11, "gegevens" } }) {
        Corrupt(parts[1],
            [&](std::string& bytes) { bytes = Resealed(WithLine(original, row.line, row.text)); });
        const MergeResult merged = Merge(parts);
        EXPECT_EQ(merged.status, MergeStatus::NotAPart) << row.text;
        EXPECT_EQ(merged.file, parts[1]) << row.text;
    }
    // The extreme times the header can hold merge without overflowing the duration.
    Corrupt(parts[1], [&](std::string& bytes) {
        bytes = Resealed(WithLine(WithLine(original, 5, "start 0"), 6, "end 00000000253402300799"));
    });
    EXPECT_EQ(Merge(parts).status, MergeStatus::Ok);
    // A check value of another length, and a wrong one.
    Corrupt(parts[1], [&](std::string& bytes) { bytes = WithLine(original, 10, "check 0123"); });
    EXPECT_EQ(Merge(parts).status, MergeStatus::NotAPart);
    Corrupt(parts[1],
        [&](std::string& bytes) { bytes = WithLine(original, 10, "check 0123456789abcdef"); });
    EXPECT_EQ(Merge(parts).problem, "its checksum does not match");
    // A part file of the first version, which has no checksum.
    Corrupt(
        parts[1], [&](std::string& bytes) { bytes = WithLine(original, 0, "korvalune-part 1"); });
    EXPECT_EQ(Merge(parts).status, MergeStatus::OtherVersion);
}

// A change to the field record, the pieces or the records under an intact header fails the
// checksum; resealed, a value out of range still fails its own check, coordinates near the ends
// of an int included.
TEST_F(MergeChecks, RefusesTamperedDataUnderAnIntactHeader)
{
    const std::string original = test::ReadFileBytes(parts[2]);
    const std::size_t data = SplitPart(original).data;
    const std::size_t freeCellsAt = data + kFieldFileBytes;
    const std::size_t piecesAt = freeCellsAt + 8;
    const std::size_t pointsAt = piecesAt + 14;
    const auto pieceCount = static_cast<std::size_t>(puzzle.field.PieceCount);
    const std::size_t recordsAt
        = piecesAt + pieceCount * (2 + 3 * 4 + kMaxRotations * kMaxPoints * 2 * 4);
    ASSERT_GT(original.size(), recordsAt + 4 + 16);
    const std::size_t firstRecord = recordsAt + 4;
    struct Row
    {
        const char* name;
        std::function<void(std::string&)> change;
        const char* problem; // resealed; nullptr: no range check catches it
        MergeStatus resealed = MergeStatus::Damaged;
    };
    const std::vector<Row> rows {
        { "field width", [&](std::string& b) { PutI32(b, data + 8, 5); }, "",
            MergeStatus::OtherInput },
        { "field width beyond 40", [&](std::string& b) { PutI32(b, data + 8, 2147483647); },
            "its field record is out of range" },
        { "a field cell", [&](std::string& b) { b[data + 200] = static_cast<char>(0x7f); },
            nullptr },
        { "free cells", [&](std::string& b) { PutI32(b, freeCellsAt, 27); },
            "its free cells or pieces do not match its field" },
        { "piece colour", [&](std::string& b) { PutI32(b, piecesAt + 2, 5); }, nullptr },
        { "piece cells", [&](std::string& b) { PutI32(b, piecesAt + 6, 11); },
            "a piece is out of range" },
        { "piece point", [&](std::string& b) { PutI32(b, pointsAt, 2147483600); },
            "a piece is out of range" },
        { "record count", [&](std::string& b) { PutI32(b, recordsAt, 2147483647); },
            "a record is out of range" },
        { "record piece", [&](std::string& b) { PutI32(b, firstRecord, 7); },
            "a record is out of range" },
        { "record column", [&](std::string& b) { PutI32(b, firstRecord + 8, 2147483647); },
            "a record is out of range" },
        { "record row", [&](std::string& b) { PutI32(b, firstRecord + 12, -2147483647 - 1); },
            "a record is out of range" },
        { "record moved",
            [&](std::string& b) {
                b[firstRecord + 12] = static_cast<char>(b[firstRecord + 12] + 2);
            },
            nullptr },
        { "records swapped",
            [&](std::string& b) {
                std::swap_ranges(b.begin() + static_cast<std::ptrdiff_t>(firstRecord),
                    b.begin() + static_cast<std::ptrdiff_t>(firstRecord + 16),
                    b.begin() + static_cast<std::ptrdiff_t>(firstRecord + 16));
            },
            nullptr },
        { "a record more", [&](std::string& b) { b += b.substr(recordsAt, 4 + 7 * 16); },
            "its records do not match its solution count" },
        // The pieces' hexagons reach the free cells: every record must cover all of them.
        { "a record of one placement",
            [&](std::string& b) {
                PutI32(b, recordsAt, 1);
                b.erase(firstRecord + 16, 6 * 16);
            },
            "a record leaves free cells uncovered" },
        { "an empty record",
            [&](std::string& b) {
                PutI32(b, recordsAt, 0);
                b.erase(firstRecord, 7 * 16);
            },
            "a record leaves free cells uncovered" },
    };
    for (const Row& row : rows) {
        std::string tampered = original;
        row.change(tampered);
        ASSERT_TRUE(tampered != original) << row.name;
        Corrupt(parts[2], [&](std::string& bytes) { bytes = tampered; });
        MergeResult merged = Merge(parts);
        EXPECT_EQ(merged.status, MergeStatus::Damaged) << row.name;
        EXPECT_EQ(merged.file, parts[2]);
        if (row.problem != nullptr) {
            Corrupt(parts[2], [&](std::string& bytes) { bytes = Resealed(tampered); });
            merged = Merge(parts);
            EXPECT_EQ(merged.status, row.resealed) << row.name;
            EXPECT_EQ(merged.problem, row.problem) << row.name;
        }
    }
    Corrupt(parts[2], [&](std::string& bytes) { bytes = original; });
    EXPECT_EQ(Merge(parts).status, MergeStatus::Ok);
}

// A share reads its part file back before it reports success: a byte changed anywhere is found.
TEST_F(MergeChecks, APartFileIsVerifiedAsTheMergeReadsIt)
{
    std::string problem;
    EXPECT_TRUE(VerifyPartFile(parts[1], problem)) << problem;
    const std::string original = test::ReadFileBytes(parts[1]);
    Corrupt(parts[1], [&](std::string& bytes) {
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    });
    EXPECT_FALSE(VerifyPartFile(parts[1], problem));
    EXPECT_FALSE(problem.empty());
    Corrupt(parts[1], [&](std::string& bytes) { bytes = original; });
}

// A piece name with a line break cannot add lines to the merged report: it is written as \x0A,
// as in the report of a single search.
TEST_F(MergeChecks, APieceNameWithALineBreakAddsNoLine)
{
    const auto pieceCount = static_cast<std::size_t>(puzzle.field.PieceCount);
    for (const std::string& path : parts) {
        Corrupt(path, [&](std::string& bytes) {
            const std::size_t piecesAt = SplitPart(bytes).data + kFieldFileBytes + 8;
            for (std::size_t p = 0; p < pieceCount; ++p)
                bytes[piecesAt + p * (2 + 3 * 4 + kMaxRotations * kMaxPoints * 8) + 1] = '\n';
            bytes = Resealed(bytes);
        });
    }
    test::TempDir out;
    const MergeResult merged = MergePartFiles(parts, out.path());
    ASSERT_EQ(merged.status, MergeStatus::Ok) << merged.problem;
    const std::string report = test::ReadFileBytes(merged.reportPath);
    EXPECT_NE(report.find("\\x0A "), std::string::npos);
    // Every line of a picture is three characters a column, with the name escaped.
    std::size_t lines = 0;
    for (const char c : report)
        lines += c == '\n' ? 1 : 0;
    const std::size_t pictureLines = 2 * static_cast<std::size_t>(puzzle.field.height) + 3;
    EXPECT_EQ(lines, 4 + merged.solutions * pictureLines + 2);
}

// A piece name with a line break in the merged report's header, where it names the piece's
// excluded rotations: written as \x0A, as in the header of a single search, so that it adds no
// line there either.
TEST_F(MergeChecks, APieceNameWithALineBreakAddsNoHeaderLine)
{
    Puzzle excluded = puzzle;
    excluded.table[0].name[0] = '\n';
    excluded.table[0].name[1] = 'Q';
    excluded.table[0].included[1] = 0;
    test::TempDir shares;
    std::vector<std::string> files;
    const ParallelRun merged = RunShares(excluded, 3, 1, shares.path(), &files);
    const std::string header = merged.report.substr(0, merged.report.find("Oplossing 1\n"));
    EXPECT_NE(header.find("\nUitgesloten rotaties: \\x0AQ 2 ("), std::string::npos) << header;
    EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 6) << header;
}

// Counting parts whose counts add up beyond 2^64 are refused instead of wrapping round.
TEST_F(MergeChecks, RefusesCountsThatAddUpBeyondAnyCount)
{
    for (const std::string& path : parts) {
        Corrupt(path, [&](std::string& bytes) {
            const PartBytes part = SplitPart(bytes);
            const auto pieces = static_cast<std::size_t>(puzzle.field.PieceCount);
            std::string counted
                = WithLine(bytes.substr(0,
                               part.data + kFieldFileBytes + 8
                                   + pieces * (2 + 3 * 4 + kMaxRotations * kMaxPoints * 8)),
                    9, "records no");
            bytes = Resealed(WithLine(counted, 8, "solutions 18446744073709551613"));
        });
    }
    MergeResult merged = Merge({ parts[0], parts[1], parts[2] });
    EXPECT_EQ(merged.status, MergeStatus::Damaged);
    EXPECT_EQ(merged.problem, "the shares' solutions add up beyond any count");
}

// Random damage to a part file, with a fixed seed and a bounded number of rounds: the merge
// refuses every changed file unless the change was resealed, and reading never goes wrong
// (the sanitizer build checks every access and every overflow).
TEST_F(MergeChecks, FuzzedPartFilesAreRefusedOrMergedSoundly)
{
    const std::string original = test::ReadFileBytes(parts[0]);
    const std::size_t data = SplitPart(original).data;
    std::mt19937 random(20261218);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    int refused = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string bytes = original;
        const int changes = 1 + static_cast<int>(below(4));
        for (int k = 0; k < changes && !bytes.empty(); ++k) {
            switch (below(6)) {
            case 0: // a random byte anywhere
                bytes[below(bytes.size())] = static_cast<char>(random());
                break;
            case 1: // a byte of the header
                bytes[below(data)] = static_cast<char>(random() % 128);
                break;
            case 2: // an int32 of the data at a random extreme
            {
                const std::int32_t extremes[] = { 0, -1, 1, 40, 41, 2147483647, -2147483647 - 1 };
                const std::size_t at = data + below((bytes.size() - data) / 4) * 4;
                if (at + 4 <= bytes.size())
                    PutI32(bytes, at, extremes[below(std::size(extremes))]);
                break;
            }
            case 3: // cut short
                bytes.resize(below(bytes.size()));
                break;
            case 4: // a header number replaced
            {
                const std::size_t line = 1 + below(9);
                const std::string numbers[] = { "0", "-1", "2147483647", "9223372036854775807",
                    "-9223372036854775808", "18446744073709551615", "99999999999999999999" };
                PartBytes part = SplitPart(bytes);
                if (part.lines.size() == 12) {
                    const std::size_t blank = part.lines[line].find(' ');
                    bytes = WithLine(bytes, line,
                        part.lines[line].substr(0, blank + 1) + numbers[below(std::size(numbers))]);
                }
                break;
            }
            default: // bytes inserted
                bytes.insert(below(bytes.size() + 1),
                    std::string(1 + below(20), static_cast<char>(random())));
                break;
            }
        }
        const bool resealed = below(2) == 0;
        if (resealed)
            bytes = Resealed(bytes);
        Corrupt(parts[0], [&](std::string& file) { file = bytes; });
        const MergeResult merged = Merge(parts);
        if (bytes != original && !resealed) {
            EXPECT_NE(merged.status, MergeStatus::Ok) << "round " << round;
        }
        if (merged.status != MergeStatus::Ok)
            ++refused;
        else
            EXPECT_LE(merged.solutions, 18u);
    }
    EXPECT_GT(refused, 1000);
}

// The "unique" line of shares that kept one solution per class: covered by the checksum, held
// to 1 .. 12 as the writer spells it, and the same in every share; a share of the plain search
// of the same input and split never merges with them.
TEST_F(MergeChecks, RefusesUniqueLinesOutOfRangeOrMixedWithPlainShares)
{
    test::TempDir uniqueDir;
    std::vector<std::string> unique;
    RunShares(puzzle, 3, 1, uniqueDir.path(), &unique, true);
    std::sort(unique.begin(), unique.end());
    const std::string original = test::ReadFileBytes(unique[1]);
    ASSERT_EQ(SplitPart(original, 13).lines[10], "unique 2");
    EXPECT_EQ(Merge(unique).symmetries, 2);

    EXPECT_EQ(Merge({ parts[0], unique[1], parts[2] }).status, MergeStatus::OtherInput);
    EXPECT_EQ(Merge({ unique[0], parts[1], unique[2] }).status, MergeStatus::OtherInput);

    Corrupt(unique[1], [&](std::string& bytes) { bytes = WithLine(original, 10, "unique 3", 13); });
    EXPECT_EQ(Merge(unique).problem, "its checksum does not match");
    for (const char* line :
        { "unique 0", "unique 13", "unique 02", "unique -2", "unique 2 2", "unique", "unique x" }) {
        Corrupt(unique[1],
            [&](std::string& bytes) { bytes = Resealed(WithLine(original, 10, line, 13), 13); });
        EXPECT_EQ(Merge(unique).status, MergeStatus::NotAPart) << line;
    }
    // Sealed and in range, but not what the other shares say.
    Corrupt(unique[1],
        [&](std::string& bytes) { bytes = Resealed(WithLine(original, 10, "unique 12", 13), 13); });
    EXPECT_EQ(Merge(unique).status, MergeStatus::OtherInput);
    // Without its line the share is a plain one of another search.
    Corrupt(unique[1], [&](std::string& bytes) {
        PartBytes part = SplitPart(original, 13);
        part.lines.erase(part.lines.begin() + 10);
        std::string text;
        for (const std::string& each : part.lines)
            text += each + "\n";
        bytes = Resealed(text + original.substr(part.data));
    });
    EXPECT_EQ(Merge(unique).status, MergeStatus::OtherInput);
    Corrupt(unique[1], [&](std::string& bytes) { bytes = original; });
    EXPECT_EQ(Merge(unique).status, MergeStatus::Ok);
}

// Plain shares given a "unique" line, resealed, are refused: by their input identity, which is
// that of the search that kept every solution; given the identity of the search that kept one
// solution per class as well, by the records that are not the ones it keeps; and symmetries
// that the field's own do not divide, at once. The shares that did keep one solution per class
// merge.
TEST_F(MergeChecks, RefusesPlainSharesThatCallThemselvesOnePerClass)
{
    // The pieces as a piece file gives them: no rotation beyond their own marked as taking
    // part, as the part file restores them.
    Puzzle read = puzzle;
    for (PieceRecord& piece : read.table) {
        for (int r = std::max(piece.rotationCount, 0); r < kMaxRotations; ++r)
            piece.included[r] = 0;
    }
    test::TempDir plainDir;
    parts.clear();
    RunShares(read, 3, 1, plainDir.path(), &parts);
    std::sort(parts.begin(), parts.end());
    test::TempDir uniqueDir;
    std::vector<std::string> unique;
    RunShares(read, 3, 1, uniqueDir.path(), &unique, true);
    std::sort(unique.begin(), unique.end());
    const MergeResult kept = Merge(unique);
    ASSERT_EQ(kept.status, MergeStatus::Ok) << kept.problem;
    EXPECT_EQ(kept.symmetries, 2);
    EXPECT_GT(kept.solutions, 0u);
    const std::string uniqueInput = SplitPart(test::ReadFileBytes(unique[0]), 13).lines[1];

    std::vector<std::string> originals;
    for (const std::string& path : parts)
        originals.push_back(test::ReadFileBytes(path));
    const auto tamper = [&](const std::string& line, const std::string& input) {
        for (std::size_t k = 0; k < parts.size(); ++k) {
            Corrupt(parts[k], [&](std::string& bytes) {
                PartBytes part = SplitPart(originals[k]);
                part.lines.insert(part.lines.begin() + 10, line);
                if (!input.empty())
                    part.lines[1] = input;
                std::string text;
                for (const std::string& each : part.lines)
                    text += each + "\n";
                bytes = Resealed(text + originals[k].substr(part.data), 13);
            });
        }
        return Merge(parts);
    };
    struct Row
    {
        const char* line;
        std::string input; // empty: as the plain share has it
        const char* problem;
    };
    const Row rows[] = {
        { "unique 2", "", "it kept every solution, not one per symmetry class" },
        { "unique 2", uniqueInput, "a record is not the one solution its symmetry class keeps" },
        { "unique 3", "", "its symmetries do not match its field" },
        { "unique 4", uniqueInput, "its symmetries do not match its field" },
    };
    for (const Row& row : rows) {
        const MergeResult merged = tamper(row.line, row.input);
        EXPECT_EQ(merged.status, MergeStatus::Damaged) << row.line << " " << row.input;
        EXPECT_EQ(merged.problem, row.problem) << row.line << " " << row.input;
    }
}

TEST_F(MergeChecks, WritesNothingWhenACheckFails)
{
    test::TempDir out;
    EXPECT_EQ(MergePartFiles({ parts[0], parts[1] }, out.path()).status, MergeStatus::MissingShare);
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

} // namespace
} // namespace kv
