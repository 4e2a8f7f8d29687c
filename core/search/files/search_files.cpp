#include "core/search/files/search_files.h"

#include "core/search/files/search_report.h"

#include <algorithm>
#include <climits>

namespace kv {

SolutionPicture::SolutionPicture(const FieldRecord& field, const PieceTable& pieces)
    : original_(field)
    , wiped_(field)
    , pieces_(pieces)
    , width_(std::clamp(field.width, 0, kMaxFieldSize))
    , height_(std::clamp(field.height, 0, kMaxFieldSize))
    , text_(pieces, width_, height_)
{
    WipePieceCodes(wiped_, width_, height_);
    drawn_ = wiped_;
}

std::string SolutionPicture::Block(int number, const PlacementRecord* records, int count)
{
    std::string codes;
    AppendCodes(codes, records, count);
    std::string block;
    text_.AppendBlock(block, number, reinterpret_cast<const unsigned char*>(codes.data()));
    return block;
}

void SolutionPicture::AppendCodes(std::string& out, const PlacementRecord* records, int count)
{
    if (count <= 0) {
        text_.AppendCodes(out, original_);
        return;
    }
    const auto pieceOf = [&](const PlacementRecord& record) -> const PieceRecord& {
        return pieces_[static_cast<std::size_t>(std::clamp(record.piece, 0, kMaxPieces - 1))];
    };
    for (int j = 0; j < count; ++j)
        StampPlacement(drawn_, pieceOf(records[j]), records[j]);
    text_.AppendCodes(out, drawn_);
    for (int j = 0; j < count; ++j) {
        ForEachPlacementCell(pieceOf(records[j]), records[j],
            [&](int c, int r) { drawn_.Cell(c, r) = wiped_.Cell(c, r); });
    }
}

ReportFacts ReportFactsFor(const FieldRecord& field, int freeCells)
{
    ReportFacts facts;
    facts.width = std::clamp(field.width, 0, kMaxFieldSize);
    facts.height = std::clamp(field.height, 0, kMaxFieldSize);
    facts.pieceFilePath = PieceFilePath(field);
    facts.pieceCount = field.PieceCount;
    facts.hexagonTotal = field.PieceHexagonTotal;
    facts.freeCells = freeCells;
    return facts;
}

// ---------------------------------------------------------------------------------------------

SolutionFilesWriter::SolutionFilesWriter(
    const FieldRecord& field, const PieceTable& pieces, int freeCells)
    : facts_(ReportFactsFor(field, freeCells))
    , picture_(field, pieces)
{
    facts_.excludedRotations = ExcludedRotationsLine(pieces, field.PieceCount);
}

SolutionFilesWriter::~SolutionFilesWriter() = default;

bool SolutionFilesWriter::Open(
    const std::string& reportPath, const std::string& solutionsPath, bool markable)
{
    failedInUse_ = false;
    const auto refuse = [&](const std::string& path, const OutputFile& file) {
        failedPath_ = path;
        failedInUse_ = file.InUse();
        report_.Close();
        solutions_file_.Close();
        return false;
    };
    // Both files are held before either is emptied, so a refusal changes neither.
    if (!reportPath.empty() && report_.Claim(reportPath, markable) != ClaimResult::Claimed)
        return refuse(reportPath, report_);
    if (!solutionsPath.empty()
        && solutions_file_.Claim(solutionsPath, markable) != ClaimResult::Claimed)
        return refuse(solutionsPath, solutions_file_);
    if (!reportPath.empty() && !report_.Empty())
        return refuse(reportPath, report_);
    if (!solutionsPath.empty() && !solutions_file_.Empty())
        return refuse(solutionsPath, solutions_file_);
    return true;
}

ResumeResult SolutionFilesWriter::Resume(const std::string& reportPath,
    const OutputMark& reportMark, const std::string& solutionsPath, const OutputMark& solutionsMark,
    std::uint64_t solutions)
{
    failedInUse_ = false;
    const auto refuse = [&](const std::string& path, const OutputFile& file, ResumeResult why) {
        failedPath_ = path;
        failedInUse_ = file.InUse();
        report_.Close();
        solutions_file_.Close();
        return why;
    };
    // Both files are claimed and checked before either is cut back.
    ResumeResult result = ResumeResult::Resumed;
    if (!reportPath.empty()
        && (result = report_.ClaimToResume(reportPath)) != ResumeResult::Resumed)
        return refuse(reportPath, report_, result);
    if (!solutionsPath.empty()
        && (result = solutions_file_.ClaimToResume(solutionsPath)) != ResumeResult::Resumed)
        return refuse(solutionsPath, solutions_file_, result);
    if (!reportPath.empty()) {
        ReportBlockCount blocks;
        result = report_.CheckMark(reportMark, 0, blocks.Scan());
        if (result == ResumeResult::Resumed && !blocks.Matches(solutions))
            result = ResumeResult::Mismatch;
        if (result != ResumeResult::Resumed)
            return refuse(reportPath, report_, result);
    }
    if (!solutionsPath.empty()) {
        RecordCount records;
        result = solutions_file_.CheckMark(solutionsMark, 0, records.Scan());
        if (result == ResumeResult::Resumed && !records.Matches(solutions))
            result = ResumeResult::Mismatch;
        if (result != ResumeResult::Resumed)
            return refuse(solutionsPath, solutions_file_, result);
    }
    if (!reportPath.empty() && !report_.CutTo(reportMark))
        return refuse(reportPath, report_, ResumeResult::CannotOpen);
    if (!solutionsPath.empty() && !solutions_file_.CutTo(solutionsMark))
        return refuse(solutionsPath, solutions_file_, ResumeResult::CannotOpen);
    solutions_ = solutions;
    return ResumeResult::Resumed;
}

bool SolutionFilesWriter::Sync()
{
    const bool report = !report_.IsOpen() || report_.Sync();
    const bool records = !solutions_file_.IsOpen() || solutions_file_.Sync();
    return report && records;
}

void SolutionFilesWriter::Header(std::int64_t startTime, int symmetries)
{
    std::string header = ReportHeader(facts_.width, facts_.height, startTime, facts_.pieceFilePath,
        facts_.pieceCount, facts_.hexagonTotal, facts_.freeCells);
    header += facts_.excludedRotations;
    if (symmetries > 0)
        header += UniqueHeaderLine(symmetries);
    report_.Write(header);
}

std::int32_t SolutionFilesWriter::SolutionCount() const
{
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(solutions_, static_cast<std::uint64_t>(INT32_MAX)));
}

void SolutionFilesWriter::Add(const PlacementRecord* records, int count)
{
    ++solutions_;
    codes_.clear();
    if (report_.IsOpen())
        picture_.AppendCodes(codes_, records, count);
    Write(records, count);
}

void SolutionFilesWriter::Add(const PlacementRecord* records, int count, const FieldRecord& drawn)
{
    ++solutions_;
    codes_.clear();
    if (report_.IsOpen())
        picture_.Text().AppendCodes(codes_, drawn);
    Write(records, count);
}

void SolutionFilesWriter::Write(const PlacementRecord* records, int count)
{
    // Record first: a block never reaches the report before its record.
    if (solutions_file_.IsOpen()) {
        record_.clear();
        AppendSolutionRecord(record_, records, count);
        solutions_file_.Write(record_);
    }
    if (report_.IsOpen()) {
        block_.clear();
        picture_.Text().AppendBlock(
            block_, SolutionCount(), reinterpret_cast<const unsigned char*>(codes_.data()));
        report_.Write(block_);
    }
}

bool SolutionFilesWriter::Finish(bool interrupted, std::int64_t startTime, std::int64_t endTime)
{
    report_.Write(ReportTrailer(
        interrupted ? kInterruptedWord : kDoneWord, endTime - startTime, SolutionCount(), endTime));
    report_.Close();
    solutions_file_.Close();
    return !report_.Failed() && !solutions_file_.Failed();
}

} // namespace kv
