#include "core/search/files/part_file.h"

#include "core/search/engine/prepared_search.h"
#include "core/search/engine/symmetry.h"
#include "core/search/engine/tree_estimate.h"
#include "core/search/files/search_report.h"
#include "core/search/files/solutions_file.h"
#include "core/search/parallel/share.h"

#include "core/field/little_endian.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr const char* kPartMagic = "korvalune-part 2";
constexpr const char* kPartFormat = "korvalune-part ";
constexpr int kPieceBytes = 2 + 3 * 4 + kMaxRotations * kMaxPoints * 2 * 4;
// Calendar seconds a part file may state: 0 up to the end of the year 9999. Any difference of
// two of them fits an int64 many times over.
constexpr std::int64_t kLatestTime = 253402300799;
// A piece's points stay this close to its anchor, so no cell of a record computed from them can
// leave the range of an int.
constexpr std::int32_t kPointReach = 2 * kGridRows;

using Checksum = PartChecksum;

int PieceCountOf(const FieldRecord& field)
{
    return std::clamp(field.PieceCount, 0, kMaxPieces);
}

// The header lines that the checksum covers: every line before "check".
std::string CheckedHeaderLines(const PartHeader& header)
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
    // Only a run that kept one solution per symmetry class has this line, so every other run's
    // header is the one it always was.
    if (header.symmetries > 0)
        text += Format("unique %d\n", header.symmetries);
    // Likewise only a search with excluded rotations has this one.
    if (!header.excluded.empty())
        text += "excluded " + header.excluded + "\n";
    return text;
}

// The whole header. `data` is the checksum of everything after "data\n"; the check value
// continues it over the lines before "check".
std::string HeaderText(const PartHeader& header, Checksum data)
{
    const std::string lines = CheckedHeaderLines(header);
    data.Add(lines);
    return lines + Format("check %016llx\n", static_cast<unsigned long long>(data.value))
        + "data\n";
}

bool WriteAll(std::FILE* file, const std::string& bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// A header number: decimal digits only (a leading '-' where allowed), in range.
bool ParseWhole(const std::string& text, bool negative, std::uint64_t& out)
{
    std::size_t at = negative && !text.empty() && text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.size() - at > 20)
        return false;
    std::uint64_t value = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

bool ParseSigned(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& out)
{
    std::uint64_t magnitude = 0;
    if (!ParseWhole(text, true, magnitude))
        return false;
    const bool negative = text[0] == '-';
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    const auto value
        = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

// The words of a header line after its key, which must match.
bool Fields(
    const std::string& line, const char* key, std::size_t count, std::vector<std::string>& fields)
{
    fields.clear();
    std::size_t at = 0;
    while (at <= line.size()) {
        const std::size_t blank = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    if (fields.empty() || fields[0] != key)
        return false;
    fields.erase(fields.begin());
    // A padded word leaves empty words behind it; they are allowed at the end only.
    while (fields.size() > count && fields.back().empty())
        fields.pop_back();
    return fields.size() == count;
}

// The check of a share that kept one solution per symmetry class: is each record the one its
// class keeps? The part file does not say how many copies each piece had. Where every cover
// places every copy, the first record tells them, and the input identity of the header
// confirms them: the reduction is then made again as the search made it, and every record must
// be one it keeps; a share whose identity is that of the search that kept every solution is
// refused outright. Otherwise the symmetries used are those that keep every piece's placements
// (H, a subgroup of the search's group G, so |H| divides G): a kept solution is the least of its
// images under G, or (symmetry.h) places some piece of one copy at the lowest-numbered
// placement of its orbit and is the least of its images under that placement's stabilizer, and
// under H each of these still holds.
class ClassCheck
{
public:
    ClassCheck(const FieldRecord& field, const PieceTable& pieces, std::int32_t freeCells,
        const PartHeader& header)
        : field_(field)
        , pieces_(pieces)
        , freeCells_(freeCells)
        , header_(header)
        , pieceCount_(std::clamp(field.PieceCount, 0, kMaxPieces))
    {
        model_ = PrepareSearch(field, pieces, pieceCount_, false).model;
        std::array<std::int32_t, kMaxPieces> copies {};
        copies.fill(model_.FreeCellCount() + 1);
        subgroup_ = MakeSymmetryReduction(model_, copies);
        for (std::int32_t k = 0; k < model_.PlacementCount(); ++k)
            number_.emplace(Key(model_.table.records[static_cast<std::size_t>(k)]), k);
        if (header.symmetries % subgroup_->GroupSize() != 0)
            problem_ = "its symmetries do not match its field";
    }
    // Looks at the next record; what is wrong is kept for Problem().
    void Add(const std::vector<PlacementRecord>& records)
    {
        if (!problem_.empty())
            return;
        own_.clear();
        for (const PlacementRecord& record : records) {
            const auto found = number_.find(Key(record));
            if (found == number_.end()) {
                problem_ = "a record holds a placement the search does not make";
                return;
            }
            own_.push_back(found->second);
        }
        if (first_) {
            first_ = false;
            Reduce(records);
            if (!problem_.empty())
                return;
        }
        const bool kept = exact_ != nullptr ? KeptByReduction() : KeptUnderSubgroup();
        if (!kept)
            problem_ = "a record is not the one solution its symmetry class keeps";
    }
    // Empty while nothing is wrong.
    const std::string& Problem() const { return problem_; }

private:
    static std::array<std::int32_t, 4> Key(const PlacementRecord& r)
    {
        return { r.piece, r.rotation, r.column, r.row };
    }
    // The copies as the first record places them, checked against the input identity.
    void Reduce(const std::vector<PlacementRecord>& records)
    {
        PieceTable counted = pieces_;
        for (int p = 0; p < pieceCount_; ++p)
            counted[static_cast<std::size_t>(p)].copies = 0;
        for (const PlacementRecord& record : records)
            ++counted[static_cast<std::size_t>(record.piece)].copies;
        SearchStart start = MakeSearchStart(counted, pieceCount_);
        if (SearchInputIdentity(field_, counted, freeCells_, start) == header_.input) {
            problem_ = "it kept every solution, not one per symmetry class";
            return;
        }
        start.symmetry = MakeEstimatedSymmetryReduction(model_, start);
        if (SearchInputIdentity(field_, counted, freeCells_, start) != header_.input)
            return;
        exact_ = start.symmetry;
        if (exact_->GroupSize() != header_.symmetries)
            problem_ = "its symmetries do not match its field";
    }
    // The search starts from the reduction's placements only (its restricted piece at the
    // representatives of its orbits), and keeps what Keep says.
    bool KeptByReduction() const
    {
        const std::vector<std::uint64_t>& root = exact_->RootMask();
        for (const std::int32_t q : own_) {
            if (((root[static_cast<std::size_t>(q) / 64] >> (q % 64)) & 1u) == 0)
                return false;
        }
        return exact_->Keep(own_.data(), static_cast<int>(own_.size()));
    }
    bool KeptUnderSubgroup()
    {
        std::sort(own_.begin(), own_.end());
        if (LeastUnder(nullptr))
            return true;
        for (std::size_t i = 0; i < own_.size(); ++i) {
            const std::int32_t q = own_[i];
            const std::int32_t piece = model_.pieceOf[static_cast<std::size_t>(q)];
            const bool once
                = (i == 0 || model_.pieceOf[static_cast<std::size_t>(own_[i - 1])] != piece)
                && (i + 1 == own_.size()
                    || model_.pieceOf[static_cast<std::size_t>(own_[i + 1])] != piece);
            if (once && LowestOfOrbit(q) && LeastUnder(&q))
                return true;
        }
        return false;
    }
    bool LowestOfOrbit(std::int32_t q) const
    {
        for (int g = 1; g < subgroup_->GroupSize(); ++g) {
            if (subgroup_->Image(g, q) < q)
                return false;
        }
        return true;
    }
    // Whether the record is the least of its images under the symmetries of H other than the
    // identity, or only those that keep placement `*fixed`.
    bool LeastUnder(const std::int32_t* fixed)
    {
        for (int g = 1; g < subgroup_->GroupSize(); ++g) {
            if (fixed != nullptr && subgroup_->Image(g, *fixed) != *fixed)
                continue;
            image_.clear();
            for (const std::int32_t q : own_)
                image_.push_back(subgroup_->Image(g, q));
            std::sort(image_.begin(), image_.end());
            if (image_ < own_)
                return false;
        }
        return true;
    }

    const FieldRecord& field_;
    const PieceTable& pieces_;
    std::int32_t freeCells_;
    const PartHeader& header_;
    int pieceCount_;
    PlacementModel model_;
    std::shared_ptr<const SymmetryReduction> subgroup_;
    std::shared_ptr<const SymmetryReduction> exact_;
    std::map<std::array<std::int32_t, 4>, std::int32_t> number_;
    std::vector<std::int32_t> own_;
    std::vector<std::int32_t> image_;
    bool first_ = true;
    std::string problem_;
};

} // namespace

// One part file as the merge reads it: header, input, then the records one at a time. Every
// value is checked against its range before it is used, and the checksum when the records end.
class PartFileReader::Parser
{
public:
    Parser() = default;
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }

    MergeStatus Open(const std::string& path)
    {
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr)
            return MergeStatus::CannotOpen;
        // Twelve lines, one more for each of the "unique" and "excluded" lines after
        // "records".
        std::vector<std::string> lines(12);
        if (!ReadLine(lines[0]))
            return MergeStatus::NotAPart;
        if (lines[0] != kPartMagic)
            return lines[0].rfind(kPartFormat, 0) == 0 ? MergeStatus::OtherVersion
                                                       : MergeStatus::NotAPart;
        for (std::size_t k = 1; k < lines.size(); ++k) {
            if (!ReadLine(lines[k]))
                return Problem(MergeStatus::NotAPart, "its header is cut short");
            if (k == 10 && lines[k].rfind("unique ", 0) == 0)
                lines.emplace_back();
            if (k >= 10 && k <= 11 && lines[k].rfind("excluded ", 0) == 0)
                lines.emplace_back();
        }
        if (!ParseHeader(lines))
            return Problem(MergeStatus::NotAPart, "its header is not one korvalune-solve writes");

        std::array<unsigned char, kFieldFileBytes> image {};
        if (!Read(image.data(), image.size()))
            return Problem(MergeStatus::Damaged, "it is cut short");
        DecodeFieldRecord(image.data(), image.size(), field);
        // A field record a search used is already in range: decoding it changes nothing.
        if (EncodeFieldRecord(field) != image)
            return Problem(MergeStatus::Damaged, "its field record is out of range");
        std::int32_t pieceCount = 0;
        if (!ReadI32(freeCells) || !ReadI32(pieceCount))
            return Problem(MergeStatus::Damaged, "it is cut short");
        const int width = std::clamp(field.width, 0, kMaxFieldSize);
        const int height = std::clamp(field.height, 0, kMaxFieldSize);
        if (freeCells != NumberFreeCells(field, width, height, numbering_)
            || pieceCount != PieceCountOf(field))
            return Problem(MergeStatus::Damaged, "its free cells or pieces do not match its field");
        for (int p = 0; p < pieceCount; ++p) {
            unsigned char bytes[kPieceBytes];
            if (!Read(bytes, sizeof bytes))
                return Problem(MergeStatus::Damaged, "it is cut short");
            PieceRecord& piece = pieces[static_cast<std::size_t>(p)];
            piece.name[0] = static_cast<char>(bytes[0]);
            piece.name[1] = static_cast<char>(bytes[1]);
            piece.colourIndex = LoadLittleEndianInt32(bytes + 2);
            piece.cellCount = LoadLittleEndianInt32(bytes + 6);
            piece.rotationCount = LoadLittleEndianInt32(bytes + 10);
            if (piece.cellCount < 1 || piece.cellCount > kMaxPoints || piece.rotationCount < 0
                || piece.rotationCount > kMaxRotations)
                return Problem(MergeStatus::Damaged, "a piece is out of range");
            // The part file keeps no inclusion flags: the rotations it read all take part.
            for (int r = 0; r < kMaxRotations; ++r)
                piece.included[r] = r < piece.rotationCount ? 1 : 0;
            const unsigned char* point = bytes + 14;
            for (int r = 0; r < kMaxRotations; ++r) {
                for (int k = 0; k < kMaxPoints; ++k) {
                    PiecePoint& at = piece.points[r][k];
                    at.x = LoadLittleEndianInt32(point);
                    at.y = LoadLittleEndianInt32(point + 4);
                    point += 8;
                    if (r < piece.rotationCount && k < piece.cellCount
                        && (at.x < -kPointReach || at.x > kPointReach || at.y < -kPointReach
                            || at.y > kPointReach))
                        return Problem(MergeStatus::Damaged, "a piece is out of range");
                }
            }
        }
        if (!ApplyExcluded(header.excluded, pieceCount))
            return Problem(MergeStatus::Damaged, "its excluded rotations are out of range");
        if (header.symmetries > 1)
            classes_ = std::make_unique<ClassCheck>(field, pieces, freeCells, header);
        // What the merge compares between shares: the input but for the piece file's name,
        // which machines may spell differently.
        FieldRecord unnamed = field;
        unnamed.PieceFilePath.fill('\0');
        input = SearchInputBytes(unnamed, pieces, freeCells);
        return MergeStatus::Ok;
    }

    // The next record; false at the end of the file. `damaged` is set (with Problem()) when the
    // file ends inside a record, a record cannot be one of this search's, or the checksum does
    // not match at the end.
    bool Next(std::vector<PlacementRecord>& records, bool& damaged)
    {
        const auto broken = [&](const char* problem) {
            problem_ = problem;
            damaged = true;
            return false;
        };
        unsigned char first[4];
        const std::size_t got = std::fread(first, 1, 4, file_);
        if (got == 0) {
            if (std::ferror(file_) != 0)
                return broken("it cannot be read to its end");
            Checksum check = data_;
            check.Add(checkedLines_);
            if (check.value != check_)
                return broken("its checksum does not match");
            // Told once the file is known whole, so that a damaged file is called damaged.
            if (classes_ != nullptr && !classes_->Problem().empty())
                return broken(classes_->Problem().c_str());
            return false;
        }
        data_.Add(first, got);
        if (got != 4)
            return broken("it ends inside a record");
        const std::int32_t count = LoadLittleEndianInt32(first);
        if (count < 0 || count > freeCells)
            return broken("a record is out of range");
        records.resize(static_cast<std::size_t>(count));
        owner_.fill(0);
        std::int32_t placed = 0;
        std::int32_t covered = 0;
        for (PlacementRecord& record : records) {
            ++placed;
            unsigned char bytes[kPlacementRecordBytes];
            if (!Read(bytes, sizeof bytes))
                return broken("it ends inside a record");
            record = DecodePlacementRecord(bytes);
            // Only placements the search could have made: a piece of the field, one of its
            // rotations, every cell a free cell of the field and none covered by two.
            if (record.piece < 0 || record.piece >= PieceCountOf(field))
                return broken("a record is out of range");
            const PieceRecord& piece = pieces[static_cast<std::size_t>(record.piece)];
            if (record.rotation < 0 || record.rotation >= piece.rotationCount || record.column < -2
                || record.column >= kGridColumns || record.row < -1 || record.row >= kGridRows)
                return broken("a record is out of range");
            for (int k = 0; k < piece.cellCount; ++k) {
                const int c = record.column + piece.points[record.rotation][k].x;
                const int r = record.row + piece.points[record.rotation][k].y;
                if (c < 0 || c >= kGridColumns || r < 0 || r >= kGridRows
                    || numbering_.IndexAt(c, r) == kNotFree)
                    return broken("a record covers a cell that is not free");
                // A piece may name a cell twice; two placements may not share one.
                std::int32_t& owner = owner_[static_cast<std::size_t>(c * kGridRows + r)];
                if (owner != 0 && owner != placed)
                    return broken("two placements of a record share a cell");
                covered += owner == 0 ? 1 : 0;
                owner = placed;
            }
        }
        // Where the pieces' hexagons reach the free cells, every solution covers all of them.
        if (field.PieceHexagonTotal >= freeCells && covered != freeCells)
            return broken("a record leaves free cells uncovered");
        if (classes_ != nullptr)
            classes_->Add(records);
        return true;
    }

    const std::string& Problem() const { return problem_; }

    // Clears the inclusion flags that `list` (ExcludedRotationsList's form) names; false when
    // it names no rotation of a piece read.
    bool ApplyExcluded(const std::string& list, int pieceCount)
    {
        std::size_t at = 0;
        while (at < list.size()) {
            std::size_t end = list.find(' ', at);
            if (end == std::string::npos)
                end = list.size();
            const std::string item = list.substr(at, end - at);
            const std::size_t colon = item.find(':');
            std::uint64_t p = 0;
            if (colon == std::string::npos || !ParseWhole(item.substr(0, colon), false, p) || p < 1
                || p > static_cast<std::uint64_t>(pieceCount))
                return false;
            PieceRecord& piece = pieces[static_cast<std::size_t>(p - 1)];
            std::size_t r0 = colon + 1;
            while (r0 <= item.size()) {
                std::size_t r1 = item.find(',', r0);
                if (r1 == std::string::npos)
                    r1 = item.size();
                std::uint64_t r = 0;
                if (!ParseWhole(item.substr(r0, r1 - r0), false, r) || r < 1
                    || r > static_cast<std::uint64_t>(piece.rotationCount))
                    return false;
                piece.included[r - 1] = 0;
                r0 = r1 + 1;
            }
            at = end + 1;
        }
        return true;
    }

    PartHeader header;
    FieldRecord field;
    PieceTable pieces {};
    std::int32_t freeCells = 0;
    std::string input;

private:
    MergeStatus Problem(MergeStatus status, const char* problem)
    {
        problem_ = problem;
        return status;
    }

    bool ParseHeader(const std::vector<std::string>& lines)
    {
        std::vector<std::string> f;
        std::uint64_t identity = 0;
        std::uint64_t share = 0;
        std::uint64_t shares = 0;
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        std::uint64_t total = 0;
        std::uint64_t solutions = 0;
        std::int64_t limit = 0;
        std::int64_t start = 0;
        std::int64_t stop = 0;
        if (!Fields(lines[1], "input", 1, f) || f[0].size() != 16
            || f[0].find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        identity = std::stoull(f[0], nullptr, 16);
        if (!Fields(lines[2], "share", 2, f) || !ParseWhole(f[0], false, share)
            || !ParseWhole(f[1], false, shares) || shares < 1
            || shares > static_cast<std::uint64_t>(kMaxShares) || share < 1 || share > shares)
            return false;
        if (!Fields(lines[3], "items", 3, f) || !ParseWhole(f[0], false, first)
            || !ParseWhole(f[1], false, end) || !ParseWhole(f[2], false, total) || first > end
            || end > total)
            return false;
        if (!Fields(lines[4], "limit", 1, f)
            || !ParseSigned(f[0], -1, std::numeric_limits<std::int64_t>::max(), limit)
            || limit == 0)
            return false;
        if (!Fields(lines[5], "start", 1, f) || !ParseSigned(f[0], 0, kLatestTime, start)
            || !Fields(lines[6], "end", 1, f) || !ParseSigned(f[0], 0, kLatestTime, stop))
            return false;
        if (!Fields(lines[7], "outcome", 1, f) || (f[0] != kDoneWord && f[0] != kInterruptedWord))
            return false;
        const bool interrupted = f[0] == kInterruptedWord;
        if (!Fields(lines[8], "solutions", 1, f) || !ParseWhole(f[0], false, solutions))
            return false;
        if (lines[9] != "records yes" && lines[9] != "records no")
            return false;
        // The lines before "check": ten, and "unique" and "excluded" where they are.
        const std::size_t checked = lines.size() - 2;
        std::size_t next = 10;
        std::uint64_t symmetries = 0;
        if (next < checked && lines[next].rfind("unique ", 0) == 0) {
            if (!Fields(lines[next], "unique", 1, f) || !ParseWhole(f[0], false, symmetries)
                || symmetries < 1 || symmetries > static_cast<std::uint64_t>(kHexTransforms))
                return false;
            ++next;
        }
        if (next < checked) {
            if (lines[next].rfind("excluded ", 0) != 0)
                return false;
            header.excluded = lines[next].substr(9);
            ++next;
        }
        if (next != checked)
            return false;
        if (!Fields(lines[checked], "check", 1, f) || f[0].size() != 16
            || f[0].find_first_not_of("0123456789abcdef") != std::string::npos
            || lines[checked + 1] != "data")
            return false;
        check_ = std::stoull(f[0], nullptr, 16);
        header.input = identity;
        header.share = static_cast<int>(share);
        header.shares = static_cast<int>(shares);
        header.first = first;
        header.end = end;
        header.total = total;
        header.limit = limit;
        header.startTime = start;
        header.endTime = stop;
        header.interrupted = interrupted;
        header.solutions = solutions;
        header.records = lines[9] == "records yes";
        header.symmetries = static_cast<int>(symmetries);
        // Only the one spelling the writer gives each value.
        checkedLines_ = CheckedHeaderLines(header);
        std::string read;
        for (std::size_t k = 0; k < checked; ++k)
            read += lines[k] + "\n";
        return read == checkedLines_;
    }

    bool Read(void* out, std::size_t size)
    {
        if (std::fread(out, 1, size, file_) != size)
            return false;
        data_.Add(out, size);
        return true;
    }
    bool ReadI32(std::int32_t& value)
    {
        unsigned char bytes[4];
        if (!Read(bytes, 4))
            return false;
        value = LoadLittleEndianInt32(bytes);
        return true;
    }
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
    FreeCellNumbering numbering_;
    std::unique_ptr<ClassCheck> classes_; // a share that kept one solution per class
    std::array<std::int32_t, kGridBytes> owner_ {}; // per cell: 1 + the placement covering it
    std::string checkedLines_;
    std::uint64_t check_ = 0;
    Checksum data_;
    std::string problem_;
};

PartFileReader::PartFileReader()
    : parser_(std::make_unique<Parser>())
{ }

PartFileReader::~PartFileReader() = default;

MergeStatus PartFileReader::Open(const std::string& path)
{
    return parser_->Open(path);
}

bool PartFileReader::Next(std::vector<PlacementRecord>& records, bool& damaged)
{
    return parser_->Next(records, damaged);
}

const std::string& PartFileReader::Problem() const
{
    return parser_->Problem();
}

const PartHeader& PartFileReader::Header() const
{
    return parser_->header;
}

const FieldRecord& PartFileReader::Field() const
{
    return parser_->field;
}

const PieceTable& PartFileReader::Pieces() const
{
    return parser_->pieces;
}

std::int32_t PartFileReader::FreeCells() const
{
    return parser_->freeCells;
}

const std::string& PartFileReader::Input() const
{
    return parser_->input;
}

bool VerifyPartFile(const std::string& path, std::string& problem)
{
    PartFileReader reader;
    if (reader.Open(path) != MergeStatus::Ok) {
        problem = reader.Problem().empty() ? "it cannot be read" : reader.Problem();
        return false;
    }
    std::vector<PlacementRecord> records;
    std::uint64_t count = 0;
    bool damaged = false;
    while (reader.Next(records, damaged))
        ++count;
    if (damaged) {
        problem = reader.Problem();
        return false;
    }
    if (count != (reader.Header().records ? reader.Header().solutions : 0)) {
        problem = "its records do not match its solution count";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

std::string ExcludedRotationsList(const PieceTable& pieces, int pieceCount)
{
    std::string list;
    for (int p = 0; p < std::clamp(pieceCount, 0, kMaxPieces); ++p) {
        const PieceRecord& piece = pieces[static_cast<std::size_t>(p)];
        std::string rotations;
        for (int r = 0; r < std::clamp(piece.rotationCount, 0, kMaxRotations); ++r) {
            if (piece.included[r] == 0)
                rotations += Format("%s%d", rotations.empty() ? "" : ",", r + 1);
        }
        if (!rotations.empty())
            list += Format("%s%d:", list.empty() ? "" : " ", p + 1) + rotations;
    }
    return list;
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
    const FieldRecord& field, const PieceTable& pieces, int freeCells, bool markable)
{
    header_ = header;
    header_.excluded = ExcludedRotationsList(pieces, PieceCountOf(field));
    ClaimResult claimed = ClaimResult::Claimed;
    const int fd = ClaimOutput(path, true, markable, claimed);
    inUse_ = claimed == ClaimResult::InUse;
    if (fd < 0)
        return false;
    if (!EmptyOutput(fd) || (file_ = ::fdopen(fd, markable ? "w+b" : "wb")) == nullptr) {
        ::close(fd);
        return false;
    }
    const std::string input = SearchInputBytes(field, pieces, freeCells);
    check_.Add(input);
    const std::string text = HeaderText(header_, check_);
    headerLength_ = text.size();
    if (!WriteAll(file_, text) || !WriteAll(file_, input))
        failed_ = true;
    length_ = text.size() + input.size();
    return true;
}

namespace {

// Counts the records of a part file's data: the field record, the free cells and the piece
// count come first, then the pieces, then the records.
class PartRecordCount
{
public:
    void Add(const unsigned char* bytes, std::size_t size)
    {
        constexpr std::size_t kBeforePieces = kFieldFileBytes + 8;
        while (size > 0 && start_.size() < kBeforePieces) {
            start_.push_back(*bytes++);
            --size;
            if (start_.size() == kBeforePieces) {
                const std::int32_t pieces
                    = LoadLittleEndianInt32(start_.data() + kFieldFileBytes + 4);
                records_ = RecordCount(
                    static_cast<std::uint64_t>(std::clamp(pieces, 0, kMaxPieces)) * kPieceBytes);
            }
        }
        if (size > 0)
            records_.Add(bytes, size);
    }
    bool Matches(std::uint64_t records) const
    {
        return start_.size() == kFieldFileBytes + 8 && records_.Matches(records);
    }

private:
    std::vector<unsigned char> start_;
    RecordCount records_;
};

} // namespace

ResumeResult PartFileWriter::Resume(
    const std::string& path, const PartHeader& header, const OutputMark& mark, std::uint64_t check)
{
    header_ = header;
    headerLength_ = HeaderText(header_, check_).size();
    OutputFile file;
    PartRecordCount records;
    ResumeResult result = file.ClaimToResume(path);
    inUse_ = file.InUse();
    if (result == ResumeResult::Resumed)
        result = file.CheckMark(mark, headerLength_,
            [&](const unsigned char* bytes, std::size_t size) { records.Add(bytes, size); });
    if (result == ResumeResult::Resumed && check != mark.check)
        result = ResumeResult::Changed;
    if (result == ResumeResult::Resumed && header.records && !records.Matches(header.solutions))
        result = ResumeResult::Mismatch;
    if (result == ResumeResult::Resumed && !file.CutTo(mark))
        result = ResumeResult::CannotOpen;
    if (result != ResumeResult::Resumed)
        return result;
    const int fd = file.Release();
    file_ = ::fdopen(fd, "r+b");
    if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0
        || std::ftell(file_) != static_cast<long>(mark.length)) {
        if (file_ != nullptr)
            std::fclose(file_);
        else
            ::close(fd);
        file_ = nullptr;
        return ResumeResult::CannotOpen;
    }
    check_.value = check;
    length_ = mark.length;
    return ResumeResult::Resumed;
}

void PartFileWriter::Add(const PlacementRecord* records, int count)
{
    ++header_.solutions;
    if (file_ == nullptr || !header_.records)
        return;
    bytes_.clear();
    AppendSolutionRecord(bytes_, records, count);
    check_.Add(bytes_);
    if (!WriteAll(file_, bytes_))
        failed_ = true;
    length_ += bytes_.size();
}

bool PartFileWriter::Sync()
{
    if (file_ == nullptr || failed_)
        return false;
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0)
        failed_ = true;
    return !failed_;
}

bool PartFileWriter::Finish(bool interrupted, std::int64_t endTime)
{
    if (file_ == nullptr)
        return false;
    header_.interrupted = interrupted;
    header_.endTime = endTime;
    // The header keeps its length: only the fixed-width numbers change.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0
        || !WriteAll(file_, HeaderText(header_, check_)))
        failed_ = true;
    if (std::fclose(file_) != 0)
        failed_ = true;
    file_ = nullptr;
    return !failed_;
}

} // namespace kv
