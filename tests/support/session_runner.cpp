#include "session_runner.h"

#include "core/search/files/search_report.h"
#include "tests/support/links_engine.h"
#include "tests/support/reference_search.h"

#include <filesystem>
#include <sstream>

namespace kv::test {

SessionResult RunSession(
    const Puzzle& puzzle, const std::string& directory, const SessionSetup& setup)
{
    SessionResult result;
    FieldRecord field = puzzle.field;
    PieceTable table = puzzle.table;
    SearchSession session;
    session.SetWaitAtSolution(setup.waitAtSolution != 0);
    session.SetBeepOnSolution(setup.beepOnSolution != 0);
    RecordingHost host;
    host.session = &session;
    host.onPump = setup.onPump;
    host.onWait = setup.onWait;
    host.logDrawing = setup.logDrawing;
    host.stopAt = setup.stopAt;
    if (setup.stopAt == RecordingHost::StopAt::BeforeStart)
        host.stop.Request();
    SearchOptions options;
    options.directory = directory;
    options.maxSolutions = setup.maxSolutions;
    options.engine = setup.engine;
    options.unique = setup.unique;
    options.stop = &host.stop;
    result.outcome = session.StartSearch(field, table, host, options);
    result.log = host.log;
    result.messages = host.messages;
    const std::string reportPath = directory + "/" + ReportFileNameFor(field.width, field.height);
    const std::string solutionsPath
        = directory + "/" + SolutionsFileNameFor(field.width, field.height);
    result.reportExists = FileExists(reportPath);
    result.solutionsExists = FileExists(solutionsPath);
    // Only regular files are read back (a test may point a name at a device).
    std::error_code ec;
    if (std::filesystem::is_regular_file(reportPath, ec))
        result.report = ReadFileBytes(reportPath);
    if (std::filesystem::is_regular_file(solutionsPath, ec))
        result.solutions = ReadFileBytes(solutionsPath);
    result.solutionCount = session.SolutionCount;
    result.lastSolutionSize = session.LastSolutionSize;
    result.stats = session.Stats();
    result.fieldAfter = field;
    result.tableAfter = table;
    result.modeAfter = session.Mode();
    return result;
}

std::unique_ptr<SessionEngine> MakeReferenceSessionEngine(const PlacementModel& model)
{
    return std::make_unique<SessionEngineFor<ReferenceEngine>>(model);
}

std::unique_ptr<SessionEngine> MakeLinksSessionEngine(const PlacementModel& model)
{
    return std::make_unique<SessionEngineFor<LinksEngine>>(model);
}

namespace {

std::int32_t Int32At(const std::string& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + k]))
            << (8 * k);
    return static_cast<std::int32_t>(value);
}

} // namespace

std::vector<std::vector<PlacementRecord>> DecodeSolutions(const std::string& bytes)
{
    std::vector<std::vector<PlacementRecord>> solutions;
    std::size_t offset = 0;
    while (offset + 4 <= bytes.size()) {
        const std::int32_t count = Int32At(bytes, offset);
        offset += 4;
        std::vector<PlacementRecord> cover;
        for (std::int32_t j = 0; j < count && offset + 16 <= bytes.size(); ++j, offset += 16)
            cover.push_back(PlacementRecord { Int32At(bytes, offset), Int32At(bytes, offset + 4),
                Int32At(bytes, offset + 8), Int32At(bytes, offset + 12) });
        solutions.push_back(cover);
    }
    return solutions;
}

std::string ExpectedPicture(const Puzzle& puzzle, const std::vector<PlacementRecord>& cover)
{
    FieldRecord field = puzzle.field;
    ForEachCell(field.width, field.height, [&](int c, int r) {
        if (field.Cell(c, r) < 64)
            field.Cell(c, r) = CELL_FREE;
    });
    for (const PlacementRecord& rec : cover) {
        const PieceRecord& piece = puzzle.table[static_cast<std::size_t>(rec.piece)];
        for (int k = 0; k < piece.cellCount; ++k)
            field.Cell(rec.column + piece.points[rec.rotation][k].x,
                rec.row + piece.points[rec.rotation][k].y)
                = static_cast<std::uint8_t>(piece.colourIndex);
    }
    const std::string block = SolutionBlock(1, field, field.width, field.height, puzzle.table);
    return block.substr(block.find("\n\n") + 2);
}

std::vector<std::string> ReportPictures(const std::string& report)
{
    std::vector<std::string> pictures;
    std::size_t at = 0;
    for (int number = 1;; ++number) {
        const std::string title = "Oplossing " + std::to_string(number) + "\n\n";
        const std::size_t start = report.find(title, at);
        if (start == std::string::npos)
            break;
        const std::size_t body = start + title.size();
        std::size_t end = report.find("\n\n", body);
        if (end == std::string::npos)
            end = report.size();
        else
            end += 2;
        pictures.push_back(report.substr(body, end - body));
        at = end;
    }
    return pictures;
}

} // namespace kv::test
