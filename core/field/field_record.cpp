/*
 * Converts a field record to and from a fixed-size file image and holds the values it reads within
 * set limits. ReadFieldFile passes the file's bytes to DecodeFieldRecord, which lays them over the
 * record's own encoding and ends in SanitiseFieldRecord; encoding and decoding must therefore use
 * the same offsets. The other functions work on a record in memory, clearing piece codes from the
 * grid and getting or setting the piece path in its fixed array.
 */
#include "field_record.h"

#include "file_io.h"
#include "little_endian.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// Offsets of the members in the field file.
constexpr std::size_t kWidthOffset = 0;
constexpr std::size_t kHeightOffset = 4;
constexpr std::size_t kMarginOffset = 8;
constexpr std::size_t kBackgroundOffset = 12;
constexpr std::size_t kGridOffset = 16;
constexpr std::size_t kPathOffset = kGridOffset + kGridBytes;
constexpr std::size_t kPieceCountOffset = kPathOffset + kPathBytes;
constexpr std::size_t kHexagonTotalOffset = kPieceCountOffset + 4;
constexpr std::size_t kLineThicknessOffset = kHexagonTotalOffset + 4;
// From the path on, each offset builds on the one before; the build stops here when the last
// member no longer ends exactly at the file size.
static_assert(kLineThicknessOffset + 4 == kFieldFileBytes);

constexpr int kMaxPathCharacters = kPathBytes - 1;

using FileImage = std::array<std::uint8_t, kFieldFileBytes>;

void PutU32(FileImage& image, std::size_t offset, std::uint32_t value)
{
    StoreLittleEndian32(image.data() + offset, value);
}

void PutI32(FileImage& image, std::size_t offset, std::int32_t value)
{
    PutU32(image, offset, static_cast<std::uint32_t>(value));
}

std::uint32_t GetU32(const FileImage& image, std::size_t offset)
{
    return LoadLittleEndian32(image.data() + offset);
}

std::int32_t GetI32(const FileImage& image, std::size_t offset)
{
    return LoadLittleEndianInt32(image.data() + offset);
}

} // namespace

FieldRecord::FieldRecord()
{
    FieldDefaults(*this);
}

void FieldDefaults(FieldRecord& record)
{
    record.width = 11;
    record.height = 9;
    record.margin = 30;
    record.BackgroundColour = 0x00B0C4AE;
    record.LineThickness = 1;
    record.PieceCount = 0;
    record.PieceHexagonTotal = 0;
    // A zero in the first character is enough for an empty path, since PieceFilePath stops there.
    record.PieceFilePath[0] = '\0';
    record.FieldGrid.fill(CELL_FREE);
}

// Writes the members as they are, without range checks; the path goes out as its whole array,
// including what lies behind the terminator.
std::array<std::uint8_t, kFieldFileBytes> EncodeFieldRecord(const FieldRecord& record)
{
    FileImage image {};
    PutI32(image, kWidthOffset, record.width);
    PutI32(image, kHeightOffset, record.height);
    PutI32(image, kMarginOffset, record.margin);
    PutU32(image, kBackgroundOffset, record.BackgroundColour);
    std::copy(record.FieldGrid.begin(), record.FieldGrid.end(),
        image.begin() + static_cast<std::ptrdiff_t>(kGridOffset));
    std::transform(record.PieceFilePath.begin(), record.PieceFilePath.end(),
        image.begin() + static_cast<std::ptrdiff_t>(kPathOffset),
        [](char c) { return static_cast<std::uint8_t>(c); });
    PutI32(image, kPieceCountOffset, record.PieceCount);
    PutI32(image, kHexagonTotalOffset, record.PieceHexagonTotal);
    PutI32(image, kLineThicknessOffset, record.LineThickness);
    return image;
}

// Bytes beyond kFieldFileBytes are ignored. With size 0 data is not read, and the record changes
// only where the limits at the end require it.
void DecodeFieldRecord(const std::uint8_t* data, std::size_t size, FieldRecord& record)
{
    // Start from the record's own image, so a short file changes only the bytes it holds.
    FileImage image = EncodeFieldRecord(record);
    const std::size_t taken = std::min(size, kFieldFileBytes);
    if (taken > 0)
        std::memcpy(image.data(), data, taken);

    record.width = GetI32(image, kWidthOffset);
    record.height = GetI32(image, kHeightOffset);
    record.margin = GetI32(image, kMarginOffset);
    record.BackgroundColour = GetU32(image, kBackgroundOffset);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(kGridOffset), kGridBytes,
        record.FieldGrid.begin());
    std::transform(image.begin() + static_cast<std::ptrdiff_t>(kPathOffset),
        image.begin() + static_cast<std::ptrdiff_t>(kPathOffset + kPathBytes),
        record.PieceFilePath.begin(), [](std::uint8_t b) { return static_cast<char>(b); });
    record.PieceCount = GetI32(image, kPieceCountOffset);
    record.PieceHexagonTotal = GetI32(image, kHexagonTotalOffset);
    record.LineThickness = GetI32(image, kLineThicknessOffset);
    SanitiseFieldRecord(record);
}

void SanitiseFieldRecord(FieldRecord& record)
{
    // A thickness out of range becomes 1 rather than the nearest limit, unlike the sizes below,
    // where a width of -5 becomes 1 and one of 500 becomes kMaxFieldSize.
    if (record.LineThickness < kMinLineThickness || record.LineThickness > kMaxLineThickness)
        record.LineThickness = 1;
    // The grid has storage for 40 columns of 80 doubled rows; 2 * 40 - 1 rows fit.
    record.width = std::clamp(record.width, 1, kMaxFieldSize);
    record.height = std::clamp(record.height, 1, kMaxFieldSize);
    // Zero keeps every drawing offset non-negative; 300 keeps the arithmetic far from overflow.
    record.margin = std::clamp(record.margin, 0, kMaxMargin);
    record.PieceCount = std::clamp(record.PieceCount, 0, static_cast<std::int32_t>(64));
    const auto path_end = record.PieceFilePath.end();
    // A path that fills the whole array gives up its last character for a terminator.
    if (std::find(record.PieceFilePath.begin(), path_end, '\0') == path_end)
        record.PieceFilePath[kMaxPathCharacters] = '\0';
}

// On false, error holds the message and the record is untouched. A file shorter than the image,
// even an empty one, still succeeds: the missing members keep what the record held before.
bool ReadFieldFile(const std::string& path, FieldRecord& record, std::string& error)
{
    InputFile in;
    switch (in.Open(path)) {
    case OpenResult::Opened:
        break;
    case OpenResult::CannotOpen:
        error = "Cannot open file " + path + ".";
        return false;
    case OpenResult::Directory:
        error = "Cannot open file " + path + ": it is a directory.";
        return false;
    case OpenResult::NotRegular:
        error = "Cannot open file " + path + ": it is not a regular file.";
        return false;
    }
    std::array<std::uint8_t, kFieldFileBytes> buffer {};
    const std::ptrdiff_t read = in.ReadFully(buffer.data(), buffer.size());
    if (read < 0) {
        error = "Cannot read file " + path + ".";
        return false;
    }
    DecodeFieldRecord(buffer.data(), static_cast<std::size_t>(read), record);
    return true;
}

// The area comes from the arguments, not from the record's own size, and is clamped to the grid.
// Cells with CELL_FREE or a higher code stay as they are.
void WipePieceCodes(FieldRecord& field, int width, int height)
{
    ForEachCell(std::clamp(width, 0, kMaxFieldSize), std::clamp(height, 0, kMaxFieldSize),
        [&](int c, int r) {
            if (field.Cell(c, r) < CELL_FREE)
                field.Cell(c, r) = CELL_FREE;
        });
}

std::string PieceFilePath(const FieldRecord& record)
{
    const auto begin = record.PieceFilePath.begin();
    // The search ends at kMaxPathCharacters, so an array without a terminator still gives a
    // bounded string.
    const auto end = std::find(begin, begin + kMaxPathCharacters, '\0');
    return std::string(begin, end);
}

// Cuts a longer path silently to kMaxPathCharacters, which leaves room for the terminator;
// characters behind it keep their old values.
void SetPieceFilePath(FieldRecord& record, const std::string& path)
{
    const std::size_t length = std::min(path.size(), static_cast<std::size_t>(kMaxPathCharacters));
    std::copy_n(path.begin(), length, record.PieceFilePath.begin());
    record.PieceFilePath[length] = '\0';
}

} // namespace kv
