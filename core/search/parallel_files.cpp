#include "parallel_files.h"

#include "search_report.h"
#include "work_files.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <utility>

namespace kv {

namespace {

// Changes whenever the rule by which plans are made changes: shares of different rules never
// belong together.
constexpr const char* kPlanRule = "korvalune-plan 1";
constexpr const char* kPartMagic = "korvalune-part 1";
constexpr int kPieceBytes = 2 + 3 * 4 + kMaxRotations * kMaxPoints * 2 * 4;

void AppendPieces(std::string& out, const PieceTable& pieces, int count)
{
    for (int p = 0; p < count; ++p) {
        const PieceRecord& piece = pieces[static_cast<std::size_t>(p)];
        out += piece.name[0];
        out += piece.name[1];
        AppendLittleEndian(out, piece.colourIndex);
        AppendLittleEndian(out, piece.cellCount);
        AppendLittleEndian(out, piece.rotationCount);
        for (int r = 0; r < kMaxRotations; ++r) {
            for (int k = 0; k < kMaxPoints; ++k) {
                AppendLittleEndian(out, piece.points[r][k].x);
                AppendLittleEndian(out, piece.points[r][k].y);
            }
        }
    }
}

int PieceCountOf(const FieldRecord& field)
{
    return std::clamp(field.PieceCount, 0, kMaxPieces);
}

// The input section of a part file: field record, free cells, pieces.
std::string InputSection(const FieldRecord& field, const PieceTable& pieces, int freeCells)
{
    const auto image = EncodeFieldRecord(field);
    std::string out(reinterpret_cast<const char*>(image.data()), image.size());
    AppendLittleEndian(out, freeCells);
    AppendLittleEndian(out, PieceCountOf(field));
    AppendPieces(out, pieces, PieceCountOf(field));
    return out;
}

std::string HeaderText(const PartHeader& header)
{
    std::string text = std::string(kPartMagic) + "\n";
    text += Format("input %016llx\n", static_cast<unsigned long long>(header.input));
    text += Format("share %d %d\n", header.share, header.shares);
    text += Format("items %llu %llu %llu\n", static_cast<unsigned long long>(header.first),
        static_cast<unsigned long long>(header.end), static_cast<unsigned long long>(header.total));
    text += Format("limit %lld\n", static_cast<long long>(header.limit));
    text += Format("start %lld\n", static_cast<long long>(header.startTime));
    text += Format("end %020lld\n", static_cast<long long>(header.endTime));
    text += Format("outcome %-11s\n", header.interrupted ? kInterruptedWord : kDoneWord);
    text += Format("solutions %020llu\n", static_cast<unsigned long long>(header.solutions));
    text += header.records ? "records yes\n" : "records no\n";
    text += "data\n";
    return text;
}

bool WriteAll(std::FILE* file, const std::string& bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

std::int32_t GetI32(const unsigned char* bytes)
{
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k)
        value |= static_cast<std::uint32_t>(bytes[k]) << (8 * k);
    return static_cast<std::int32_t>(value);
}

bool ReadI32(std::FILE* file, std::int32_t& value)
{
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, file) != 4)
        return false;
    value = GetI32(bytes);
    return true;
}

// One part file as the merge reads it: header, input, then the records one at a time.
class PartReader
{
public:
    PartReader() = default;
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;
    ~PartReader()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }

    MergeStatus Open(const std::string& path)
    {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr)
            return MergeStatus::CannotOpen;
        std::string lines[11];
        for (std::string& line : lines) {
            if (!ReadLine(line))
                return MergeStatus::NotAPart;
        }
        unsigned long long input = 0, first = 0, end = 0, total = 0, solutions = 0;
        long long limit = 0, start = 0, stop = 0;
        char outcome[16] = {};
        int share = 0, shares = 0;
        if (lines[0] != kPartMagic || std::sscanf(lines[1].c_str(), "input %16llx", &input) != 1
            || std::sscanf(lines[2].c_str(), "share %d %d", &share, &shares) != 2
            || std::sscanf(lines[3].c_str(), "items %llu %llu %llu", &first, &end, &total) != 3
            || std::sscanf(lines[4].c_str(), "limit %lld", &limit) != 1
            || std::sscanf(lines[5].c_str(), "start %lld", &start) != 1
            || std::sscanf(lines[6].c_str(), "end %lld", &stop) != 1
            || std::sscanf(lines[7].c_str(), "outcome %15s", outcome) != 1
            || std::sscanf(lines[8].c_str(), "solutions %llu", &solutions) != 1
            || (lines[9] != "records yes" && lines[9] != "records no") || lines[10] != "data")
            return MergeStatus::NotAPart;
        header.records = lines[9] == "records yes";
        header.input = input;
        header.share = share;
        header.shares = shares;
        header.first = first;
        header.end = end;
        header.total = total;
        header.limit = limit;
        header.startTime = start;
        header.endTime = stop;
        header.solutions = solutions;
        if (std::strcmp(outcome, kInterruptedWord) == 0)
            header.interrupted = true;
        else if (std::strcmp(outcome, kDoneWord) != 0)
            return MergeStatus::NotAPart;
        if (shares < 1 || share < 1 || share > shares || first > end || end > total)
            return MergeStatus::NotAPart;

        std::array<unsigned char, kFieldFileBytes> image {};
        if (std::fread(image.data(), 1, image.size(), file_) != image.size())
            return MergeStatus::Damaged;
        DecodeFieldRecord(image.data(), image.size(), field);
        std::int32_t pieceCount = 0;
        if (!ReadI32(file_, freeCells) || !ReadI32(file_, pieceCount) || freeCells < 0
            || freeCells > kFreeCellListSize || pieceCount != PieceCountOf(field))
            return MergeStatus::Damaged;
        for (int p = 0; p < pieceCount; ++p) {
            unsigned char bytes[kPieceBytes];
            if (std::fread(bytes, 1, sizeof bytes, file_) != sizeof bytes)
                return MergeStatus::Damaged;
            PieceRecord& piece = pieces[static_cast<std::size_t>(p)];
            piece.name[0] = static_cast<char>(bytes[0]);
            piece.name[1] = static_cast<char>(bytes[1]);
            piece.colourIndex = GetI32(bytes + 2);
            piece.cellCount = GetI32(bytes + 6);
            piece.rotationCount = GetI32(bytes + 10);
            const unsigned char* point = bytes + 14;
            for (int r = 0; r < kMaxRotations; ++r) {
                for (int k = 0; k < kMaxPoints; ++k) {
                    piece.points[r][k].x = GetI32(point);
                    piece.points[r][k].y = GetI32(point + 4);
                    point += 8;
                }
            }
        }
        return MergeStatus::Ok;
    }

    // The next record; false at the end of the file. `damaged` is set when the file ends inside
    // a record, or a record cannot be one of this search's.
    bool Next(std::vector<PlacementRecord>& records, bool& damaged)
    {
        std::int32_t count = 0;
        unsigned char first[4];
        const std::size_t got = std::fread(first, 1, 4, file_);
        if (got == 0)
            return false;
        if (got != 4) {
            damaged = true;
            return false;
        }
        count = GetI32(first);
        if (count < 0 || count > std::max(freeCells, 0)) {
            damaged = true;
            return false;
        }
        records.resize(static_cast<std::size_t>(count));
        for (PlacementRecord& record : records) {
            unsigned char bytes[kPlacementRecordBytes];
            if (std::fread(bytes, 1, sizeof bytes, file_) != sizeof bytes) {
                damaged = true;
                return false;
            }
            record.piece = GetI32(bytes);
            record.rotation = GetI32(bytes + 4);
            record.column = GetI32(bytes + 8);
            record.row = GetI32(bytes + 12);
            // Only records the search could have written are drawn.
            if (record.piece < 0 || record.piece >= PieceCountOf(field) || record.rotation < 0
                || record.rotation >= kMaxRotations || record.column < -2
                || record.column >= kGridColumns || record.row < -1 || record.row >= kGridRows) {
                damaged = true;
                return false;
            }
            const PieceRecord& piece = pieces[static_cast<std::size_t>(record.piece)];
            const int cells = std::clamp(piece.cellCount, 0, kMaxPoints);
            for (int k = 0; k < cells; ++k) {
                const int c = record.column + piece.points[record.rotation][k].x;
                const int r = record.row + piece.points[record.rotation][k].y;
                if (c < 0 || c >= kGridColumns || r < 0 || r >= kGridRows) {
                    damaged = true;
                    return false;
                }
            }
        }
        return true;
    }

    PartHeader header;
    FieldRecord field;
    PieceTable pieces {};
    std::int32_t freeCells = 0;

private:
    bool ReadLine(std::string& line)
    {
        line.clear();
        while (line.size() < 200) {
            const int c = std::fgetc(file_);
            if (c == EOF)
                return false;
            if (c == '\n')
                return true;
            line += static_cast<char>(c);
        }
        return false;
    }

    std::FILE* file_ = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------------

SolutionPicture::SolutionPicture(const FieldRecord& field, const PieceTable& pieces)
    : original_(field)
    , drawn_(field)
    , pieces_(pieces)
    , width_(std::clamp(field.width, 0, kMaxFieldSize))
    , height_(std::clamp(field.height, 0, kMaxFieldSize))
{
    ForEachCell(width_, height_, [&](int c, int r) {
        if (drawn_.Cell(c, r) < 64)
            drawn_.Cell(c, r) = CELL_FREE;
    });
}

std::string SolutionPicture::Block(int number, const PlacementRecord* records, int count)
{
    if (count <= 0)
        return SolutionBlock(number, original_, width_, height_, pieces_);
    std::vector<std::pair<int, std::uint8_t>> touched;
    for (int j = 0; j < count; ++j) {
        const PlacementRecord& record = records[j];
        const PieceRecord& piece
            = pieces_[static_cast<std::size_t>(std::clamp(record.piece, 0, kMaxPieces - 1))];
        const auto code = static_cast<std::uint8_t>(std::clamp(piece.colourIndex, 0, 63));
        const int rotation = std::clamp(record.rotation, 0, kMaxRotations - 1);
        const int cells = std::clamp(piece.cellCount, 0, kMaxPoints);
        for (int k = 0; k < cells; ++k) {
            const int c = record.column + piece.points[rotation][k].x;
            const int r = record.row + piece.points[rotation][k].y;
            if (c < 0 || c >= kGridColumns || r < 0 || r >= kGridRows)
                continue;
            touched.emplace_back(c * kGridRows + r, drawn_.Cell(c, r));
            drawn_.Cell(c, r) = code;
        }
    }
    std::string block = SolutionBlock(number, drawn_, width_, height_, pieces_);
    for (auto it = touched.rbegin(); it != touched.rend(); ++it)
        drawn_.FieldGrid[static_cast<std::size_t>(it->first)] = it->second;
    return block;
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
{ }

SolutionFilesWriter::~SolutionFilesWriter() = default;

bool SolutionFilesWriter::Open(const std::string& reportPath, const std::string& solutionsPath)
{
    if (!reportPath.empty() && !report_.Open(reportPath)) {
        failedPath_ = reportPath;
        return false;
    }
    if (!solutionsPath.empty() && !solutions_file_.Open(solutionsPath)) {
        failedPath_ = solutionsPath;
        report_.Close();
        return false;
    }
    return true;
}

void SolutionFilesWriter::Header(std::int64_t startTime)
{
    report_.Write(ReportHeader(facts_.width, facts_.height, startTime, facts_.pieceFilePath,
        facts_.pieceCount, facts_.hexagonTotal, facts_.freeCells));
}

std::int32_t SolutionFilesWriter::SolutionCount() const
{
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(solutions_, static_cast<std::uint64_t>(INT32_MAX)));
}

void SolutionFilesWriter::Add(const PlacementRecord* records, int count)
{
    ++solutions_;
    if (solutions_file_.IsOpen()) {
        bytes_.clear();
        AppendSolutionRecord(bytes_, records, count);
        solutions_file_.Write(bytes_);
    }
    if (report_.IsOpen())
        report_.Write(picture_.Block(SolutionCount(), records, count));
}

bool SolutionFilesWriter::Finish(bool interrupted, std::int64_t startTime, std::int64_t endTime)
{
    report_.Write(ReportTrailer(
        interrupted ? kInterruptedWord : kDoneWord, endTime - startTime, SolutionCount(), endTime));
    report_.Close();
    solutions_file_.Close();
    return !failed_ && !report_.Failed() && !solutions_file_.Failed();
}

// ---------------------------------------------------------------------------------------------

std::uint64_t SearchInputIdentity(
    const FieldRecord& field, const PieceTable& pieces, int freeCells, const SearchStart& start)
{
    // Where the pieces were read from is no part of the search: machines may name the same
    // piece file differently.
    FieldRecord searched = field;
    searched.PieceFilePath.fill('\0');
    std::string bytes = kPlanRule;
    bytes += InputSection(searched, pieces, freeCells);
    for (int p = 0; p < PieceCountOf(field); ++p) {
        const PieceRecord& piece = pieces[static_cast<std::size_t>(p)];
        AppendLittleEndian(bytes, piece.copies);
        for (const std::int32_t included : piece.included)
            AppendLittleEndian(bytes, included);
    }
    for (const std::int32_t copies : start.copies)
        AppendLittleEndian(bytes, copies);
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string PartFileNameFor(int width, int height, int share, int shares)
{
    return Format("korvalune%02d%02d.part-%d-of-%d.kvpart", width, height, share, shares);
}

std::string PartReportFileNameFor(int width, int height, int share, int shares)
{
    return Format("korvalune%02d%02d.part-%d-of-%d.opl", width, height, share, shares);
}

PartFileWriter::~PartFileWriter()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool PartFileWriter::Open(const std::string& path, const PartHeader& header,
    const FieldRecord& field, const PieceTable& pieces, int freeCells)
{
    header_ = header;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr)
        return false;
    if (!WriteAll(file_, HeaderText(header_))
        || !WriteAll(file_, InputSection(field, pieces, freeCells)))
        failed_ = true;
    return true;
}

void PartFileWriter::Add(const PlacementRecord* records, int count)
{
    ++header_.solutions;
    if (file_ == nullptr || !header_.records)
        return;
    bytes_.clear();
    AppendSolutionRecord(bytes_, records, count);
    if (!WriteAll(file_, bytes_))
        failed_ = true;
}

bool PartFileWriter::Finish(bool interrupted, std::int64_t endTime)
{
    if (file_ == nullptr)
        return false;
    header_.interrupted = interrupted;
    header_.endTime = endTime;
    // The header keeps its length: only the fixed-width numbers change.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0
        || !WriteAll(file_, HeaderText(header_)))
        failed_ = true;
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

// ---------------------------------------------------------------------------------------------

MergeResult MergePartFiles(const std::vector<std::string>& parts, const std::string& directory)
{
    MergeResult result;
    if (parts.empty()) {
        result.status = MergeStatus::NoParts;
        return result;
    }
    const auto fail = [&](MergeStatus status, const std::string& file, int share = 0) {
        result.status = status;
        result.file = file;
        result.share = share;
        return result;
    };

    // Every file read whole once before anything is written: headers, input and records.
    std::vector<PartHeader> headers(parts.size());
    std::vector<const std::string*> byShare;
    std::vector<PlacementRecord> records;
    FieldRecord field;
    PieceTable pieces {};
    std::int32_t freeCells = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        PartReader reader;
        const MergeStatus status = reader.Open(parts[i]);
        if (status != MergeStatus::Ok)
            return fail(status, parts[i]);
        const PartHeader& header = reader.header;
        if (header.share == 1) {
            field = reader.field;
            pieces = reader.pieces;
            freeCells = reader.freeCells;
        }
        if (i == 0) {
            result.shares = header.shares;
            byShare.assign(static_cast<std::size_t>(header.shares), nullptr);
        } else if (header.input != headers[0].input || header.shares != headers[0].shares
            || header.total != headers[0].total || header.limit != headers[0].limit
            || header.records != headers[0].records) {
            return fail(MergeStatus::OtherInput, parts[i]);
        }
        const std::string*& slot = byShare[static_cast<std::size_t>(header.share - 1)];
        if (slot != nullptr)
            return fail(MergeStatus::DuplicateShare, parts[i], header.share);
        slot = &parts[i];
        headers[i] = header;
        std::uint64_t count = 0;
        bool damaged = false;
        while (reader.Next(records, damaged))
            ++count;
        if (damaged || count != (header.records ? header.solutions : 0))
            return fail(MergeStatus::Damaged, parts[i]);
    }
    for (std::size_t k = 0; k < byShare.size(); ++k) {
        if (byShare[k] == nullptr)
            return fail(MergeStatus::MissingShare, std::string(), static_cast<int>(k) + 1);
    }
    // The shares of one plan follow each other without a gap.
    std::vector<const PartHeader*> ordered(byShare.size(), nullptr);
    for (const PartHeader& header : headers)
        ordered[static_cast<std::size_t>(header.share - 1)] = &header;
    std::uint64_t next = 0;
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        if (ordered[k]->first != next)
            return fail(MergeStatus::OtherInput, *byShare[k]);
        next = ordered[k]->end;
    }
    if (next != headers[0].total)
        return fail(MergeStatus::OtherInput, *byShare.back());

    std::int64_t startTime = std::numeric_limits<std::int64_t>::max();
    std::int64_t endTime = std::numeric_limits<std::int64_t>::min();
    bool interrupted = false;
    for (const PartHeader& header : headers) {
        startTime = std::min(startTime, header.startTime);
        endTime = std::max(endTime, header.endTime);
        interrupted = interrupted || header.interrupted;
    }
    const std::int64_t limit = headers[0].limit;
    if (!headers[0].records) {
        // Counting runs: their counts in share order, up to the limit.
        std::uint64_t total = 0;
        for (const PartHeader* header : ordered)
            total += header->solutions;
        const bool reachedLimit = limit > 0 && total >= static_cast<std::uint64_t>(limit);
        result.records = false;
        result.solutions = reachedLimit ? static_cast<std::uint64_t>(limit) : total;
        result.interrupted = interrupted || reachedLimit;
        return result;
    }

    const int width = std::clamp(field.width, 0, kMaxFieldSize);
    const int height = std::clamp(field.height, 0, kMaxFieldSize);
    result.reportPath = PathInDirectory(directory, ReportFileNameFor(width, height));
    result.solutionsPath = PathInDirectory(directory, SolutionsFileNameFor(width, height));
    SolutionFilesWriter writer(field, pieces, freeCells);
    if (!writer.Open(result.reportPath, result.solutionsPath))
        return fail(MergeStatus::CannotWrite, writer.FailedPath());
    writer.Header(startTime);
    bool reachedLimit = false;
    for (std::size_t k = 0; k < byShare.size() && !reachedLimit; ++k) {
        PartReader reader;
        if (reader.Open(*byShare[k]) != MergeStatus::Ok)
            return fail(MergeStatus::CannotOpen, *byShare[k]);
        bool damaged = false;
        while (!reachedLimit && reader.Next(records, damaged)) {
            writer.Add(records.data(), static_cast<int>(records.size()));
            reachedLimit = limit > 0 && writer.Solutions() >= static_cast<std::uint64_t>(limit);
        }
        if (damaged)
            return fail(MergeStatus::Damaged, *byShare[k]);
    }
    result.interrupted = interrupted || reachedLimit;
    result.solutions = writer.Solutions();
    if (!writer.Finish(result.interrupted, startTime, endTime))
        return fail(MergeStatus::CannotWrite, result.reportPath);
    return result;
}

} // namespace kv
