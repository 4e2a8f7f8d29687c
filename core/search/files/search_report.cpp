#include "core/search/files/search_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kv {

std::string ReportFileNameFor(int width, int height)
{
    return Format("korvalune%02d%02d.opl", width, height);
}

std::string SolutionsFileNameFor(int width, int height)
{
    return Format("korvalune%02d%02d.opb", width, height);
}

std::string FormatDateTime(std::int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return {};
    char buffer[64];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%d-%m-%Y %H:%M:%S", &local);
    return std::string(buffer, length);
}

std::string FormatDuration(std::int64_t seconds)
{
    const std::int64_t s = std::max<std::int64_t>(seconds, 0);
    const std::int64_t hours = s / 3600;
    return Format("%lld:%02d:%02d", static_cast<long long>(hours),
        static_cast<int>(s / 60 - 60 * hours), static_cast<int>(s % 60));
}

std::string WithoutControlCharacters(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            shown += Format("\\x%02X", byte);
        else
            shown += c;
    }
    return shown;
}

std::string ReportHeader(int width, int height, std::int64_t startTime,
    const std::string& pieceFilePath, int pieceCount, int hexagonTotal, int freeCells)
{
    return Format("Start zoeken (%d-%d) op %s.\n", width, height, FormatDateTime(startTime).c_str())
        + Format("Korvalunebestand %s.\nAantal korvalune %d, zeshoeken %d, vakjes %d.\n\n",
            WithoutControlCharacters(pieceFilePath).c_str(), pieceCount, hexagonTotal, freeCells);
}

std::string ExcludedRotationsLine(const PieceTable& pieces, int pieceCount)
{
    std::string list;
    for (int p = 0; p < std::clamp(pieceCount, 0, kMaxPieces); ++p) {
        const PieceRecord& piece = pieces[static_cast<std::size_t>(p)];
        const int rotations = std::clamp(piece.rotationCount, 0, kMaxRotations);
        std::string excluded;
        int included = 0;
        for (int r = 0; r < rotations; ++r) {
            if (piece.included[r] == 0)
                excluded += Format(" %d", r + 1);
            else
                ++included;
        }
        if (excluded.empty())
            continue;
        list += (list.empty() ? "" : "; ") + WithoutControlCharacters(ShownName(piece)) + excluded
            + Format(" (%d van %d doen mee)", included, rotations);
    }
    return list.empty() ? list : "Uitgesloten rotaties: " + list + ".\n\n";
}

std::string ShownName(const PieceRecord& piece)
{
    std::string name;
    for (const char c : piece.name) {
        if (c == '\0')
            break;
        name += c;
    }
    return name;
}

std::string SolutionBlock(
    int solutionNumber, const FieldRecord& field, int width, int height, const PieceTable& table)
{
    const SolutionText text(table, width, height);
    std::string codes;
    text.AppendCodes(codes, field);
    std::string block;
    text.AppendBlock(block, solutionNumber, reinterpret_cast<const unsigned char*>(codes.data()));
    return block;
}

SolutionText::SolutionText(const PieceTable& table, int width, int height)
    : width_(std::clamp(width, 0, kMaxFieldSize))
    , height_(std::clamp(height, 0, kMaxFieldSize))
{
    constexpr std::size_t kBlanks = 64; // the entry of every code from 64 on
    for (std::size_t code = 0; code <= kBlanks; ++code) {
        // A name of two characters written as \xNN each is the longest: 8 characters and a blank.
        const std::string entry = code < kBlanks
            ? WithoutControlCharacters(ShownName(table[code])) + ' '
            : std::string("   ");
        Entry& to = entries_[code];
        to.size = std::min(entry.size(), to.bytes.size());
        std::memcpy(to.bytes.data(), entry.data(), to.size);
        longest_ = std::max(longest_, to.size);
    }
}

void SolutionText::AppendCodes(std::string& out, const FieldRecord& field) const
{
    // Only cells are interpreted; bytes of the grid outside the field never are.
    const std::size_t at = out.size();
    out.resize(at + CodeCount(), static_cast<char>(CELL_FREE));
    char* codes = out.data() + at;
    for (int c = 0; c < width_; ++c) {
        for (int r = c % 2; r < RowLimit(height_); r += 2)
            codes[r * width_ + c] = static_cast<char>(field.Cell(c, r));
    }
}

void SolutionText::AppendBlock(
    std::string& out, int solutionNumber, const unsigned char* codes) const
{
    out += "Oplossing ";
    out += std::to_string(solutionNumber);
    out += "\n\n";
    // Written in place: room for the widest entries first (and for the padding of the last
    // store), cut back to what was written.
    const std::size_t at = out.size();
    out.resize(at
        + static_cast<std::size_t>(2 * height_) * (longest_ * static_cast<std::size_t>(width_) + 1)
        + 1 + sizeof(Entry::bytes));
    char* to = out.data() + at;
    for (int r = 0; r < 2 * height_; ++r) {
        for (int c = 0; c < width_; ++c, ++codes) {
            const Entry& entry = entries_[*codes < 64 ? *codes : 64];
            std::memcpy(to, entry.bytes.data(), entry.bytes.size());
            to += entry.size;
        }
        *to++ = '\n';
    }
    *to++ = '\n';
    out.resize(static_cast<std::size_t>(to - out.data()));
}

std::string ReportTrailer(
    const std::string& closingWord, std::int64_t seconds, int solutions, std::int64_t endTime)
{
    return Format("\n\n%s. Duur: %s, aantal oplossingen %d, op %s", closingWord.c_str(),
        FormatDuration(seconds).c_str(), solutions, FormatDateTime(endTime).c_str());
}

void AppendSolutionRecord(std::string& out, const PlacementRecord* records, int count)
{
    const std::size_t at = out.size();
    const auto placements = static_cast<std::size_t>(std::max(count, 0));
    out.resize(at + 4 + static_cast<std::size_t>(kPlacementRecordBytes) * placements);
    auto* to = reinterpret_cast<unsigned char*>(out.data() + at);
    const auto store = [&to](std::int32_t value) {
        StoreLittleEndian32(to, static_cast<std::uint32_t>(value));
        to += 4;
    };
    store(count);
    for (std::size_t j = 0; j < placements; ++j) {
        store(records[j].piece);
        store(records[j].rotation);
        store(records[j].column);
        store(records[j].row);
    }
}

std::string SearchingText(int solutions)
{
    return Format("Zoeken bezig, aantal oplossingen %d", solutions);
}

std::string SolutionFoundText(int solutions, std::int64_t seconds)
{
    return Format("Oplossing %d na ", solutions) + FormatDuration(seconds);
}

std::string ResumedText(int solutions)
{
    return Format("Zoeken hervat, aantal oplossingen %d", solutions);
}

std::string CountText(int solutions)
{
    return Format("Aantal oplossingen %d", solutions);
}

std::string CountText(std::uint64_t solutions)
{
    return CountText(std::to_string(solutions));
}

std::string CountText(const std::string& digits)
{
    return Format("Aantal oplossingen %s", digits.c_str());
}

std::string FileInUseText(const std::string& name)
{
    return Format("Bestand %s wordt al door een ander zoeken geschreven", name.c_str());
}

std::string UniqueHeaderLine(int symmetries)
{
    return Format(
        "E\xE9n oplossing per symmetrieklasse; symmetrie\xEBn van het veld: %d\n\n", symmetries);
}

} // namespace kv
