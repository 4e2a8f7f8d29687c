// The field record and its file: default bytes, short and long files, what loading repairs and
// what it must leave exactly as read.

#include "core/field/field_record.h"
#include "tests/support/hostile_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::array<std::uint8_t, kFieldFileBytes>& image)
{
    return Bytes(image.begin(), image.end());
}

std::uint32_t ReadLe32(const Bytes& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset])
        | static_cast<std::uint32_t>(bytes[offset + 1]) << 8
        | static_cast<std::uint32_t>(bytes[offset + 2]) << 16
        | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

void WriteLe32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t k = 0; k < 4; ++k)
        bytes[offset + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

constexpr std::size_t kWidthAt = 0;
constexpr std::size_t kHeightAt = 4;
constexpr std::size_t kMarginAt = 8;
constexpr std::size_t kBackgroundAt = 12;
constexpr std::size_t kGridAt = 16;
constexpr std::size_t kPathAt = 3216;
constexpr std::size_t kPieceCountAt = 3476;
constexpr std::size_t kHexagonTotalAt = 3480;
constexpr std::size_t kLineThicknessAt = 3484;

// A valid record unlike the defaults in every member, so a test sees which bytes came from where.
FieldRecord OtherRecord()
{
    FieldRecord r;
    r.width = 20;
    r.height = 12;
    r.margin = 44;
    r.BackgroundColour = 0x00123456;
    for (int k = 0; k < kGridBytes; ++k)
        r.FieldGrid[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>('A' + k % 5);
    SetPieceFilePath(r, "stukken.kvp");
    r.PieceCount = 7;
    r.PieceHexagonTotal = 28;
    r.LineThickness = 3;
    return r;
}

class TempDir
{
public:
    TempDir()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path()
            / ("kv-field-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }
    std::filesystem::path Path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(FieldDefaults, NewFieldIsElevenByNineWithNinetyFourFreeCells)
{
    const FieldRecord r;
    EXPECT_EQ(r.width, 11);
    EXPECT_EQ(r.height, 9);
    EXPECT_EQ(r.margin, 30);
    EXPECT_EQ(r.LineThickness, 1);
    EXPECT_EQ(r.BackgroundColour, 0x00B0C4AEu);
    EXPECT_EQ(PieceFilePath(r), "");
    EXPECT_EQ(r.PieceCount, 0);
    EXPECT_EQ(r.PieceHexagonTotal, 0);

    int cells = 0;
    int perColumn[11] {};
    ForEachCell(r.width, r.height, [&](int i, int j) {
        EXPECT_EQ(r.Cell(i, j), CELL_FREE);
        ++perColumn[i];
        ++cells;
    });
    EXPECT_EQ(cells, 94);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(perColumn[i], i % 2 == 0 ? 9 : 8) << "column " << i;
}

TEST(FieldDefaults, SavedNewFieldHasTheDocumentedBytes)
{
    const Bytes bytes = ToBytes(EncodeFieldRecord(FieldRecord {}));
    ASSERT_EQ(bytes.size(), 3488u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16),
        (Bytes { 0x0B, 0, 0, 0, 0x09, 0, 0, 0, 0x1E, 0, 0, 0, 0xAE, 0xC4, 0xB0, 0x00 }));
    EXPECT_TRUE(std::all_of(
        bytes.begin() + 16, bytes.begin() + 3216, [](std::uint8_t b) { return b == 0x40; }));
    EXPECT_EQ(bytes[kPathAt], 0);
    EXPECT_EQ(ReadLe32(bytes, kPieceCountAt), 0u);
    EXPECT_EQ(ReadLe32(bytes, kHexagonTotalAt), 0u);
    EXPECT_EQ(Bytes(bytes.begin() + 3484, bytes.end()), (Bytes { 1, 0, 0, 0 }));
}

TEST(FieldDefaults, ResetKeepsPathBytesAfterTheTerminator)
{
    FieldRecord r = OtherRecord();
    FieldDefaults(r);
    const Bytes bytes = ToBytes(EncodeFieldRecord(r));
    EXPECT_EQ(bytes[kPathAt], 0);
    EXPECT_EQ(bytes[kPathAt + 1], 't'); // "stukken.kvp" minus its first byte stays
    EXPECT_EQ(PieceFilePath(r), "");
}

TEST(FieldWalk, VisitsColumnsInOrderAndRowsUpwardsInStepsOfTwo)
{
    std::vector<std::pair<int, int>> visited;
    ForEachCell(3, 2, [&](int i, int j) { visited.emplace_back(i, j); });
    EXPECT_EQ(visited,
        (std::vector<std::pair<int, int>> { { 0, 0 }, { 0, 2 }, { 1, 1 }, { 2, 0 }, { 2, 2 } }));
}

TEST(FieldWalk, LargestFieldStaysInsideTheGrid)
{
    int cells = 0;
    ForEachCell(kMaxFieldSize, kMaxFieldSize, [&](int i, int j) {
        EXPECT_LT(i * kGridRows + j, kGridBytes);
        EXPECT_TRUE(IsFieldCell(kMaxFieldSize, kMaxFieldSize, i, j));
        ++cells;
    });
    EXPECT_EQ(cells, 20 * 40 + 20 * 39);
}

TEST(FieldFile, EncodeDecodeRoundTripsEveryMember)
{
    const FieldRecord original = OtherRecord();
    FieldRecord decoded;
    const auto image = EncodeFieldRecord(original);
    DecodeFieldRecord(image.data(), image.size(), decoded);
    EXPECT_EQ(EncodeFieldRecord(decoded), image);
    EXPECT_EQ(decoded.width, 20);
    EXPECT_EQ(decoded.height, 12);
    EXPECT_EQ(decoded.margin, 44);
    EXPECT_EQ(decoded.BackgroundColour, 0x00123456u);
    EXPECT_EQ(PieceFilePath(decoded), "stukken.kvp");
    EXPECT_EQ(decoded.PieceCount, 7);
    EXPECT_EQ(decoded.PieceHexagonTotal, 28);
    EXPECT_EQ(decoded.LineThickness, 3);
    EXPECT_EQ(decoded.Cell(3, 5), original.Cell(3, 5));
}

// A file of `size` bytes replaces exactly its leading bytes of the record; a longer file is read
// only to 3488 bytes.
class FileLength : public testing::TestWithParam<std::size_t>
{ };

TEST_P(FileLength, ReplacesOnlyTheLeadingBytesItHolds)
{
    const std::size_t size = GetParam();
    const Bytes fromFile = ToBytes(EncodeFieldRecord(OtherRecord()));
    Bytes file(fromFile);
    file.resize(size, 0x5A); // bytes beyond 3488 must be ignored

    FieldRecord record; // the defaults: every byte differs from OtherRecord somewhere
    const Bytes before = ToBytes(EncodeFieldRecord(record));
    DecodeFieldRecord(file.data(), file.size(), record);

    const std::size_t taken = std::min(size, kFieldFileBytes);
    Bytes expected(fromFile.begin(), fromFile.begin() + static_cast<std::ptrdiff_t>(taken));
    expected.insert(
        expected.end(), before.begin() + static_cast<std::ptrdiff_t>(taken), before.end());
    EXPECT_EQ(ToBytes(EncodeFieldRecord(record)), expected);

    TempDir dir;
    FieldRecord fromDisk;
    std::string error;
    ASSERT_TRUE(ReadFieldFile(dir.Write("veld.kvf", file), fromDisk, error)) << error;
    EXPECT_EQ(ToBytes(EncodeFieldRecord(fromDisk)), expected);
}

// 0: empty; 2: half the width; 16: up to the grid; 3217: one path byte; 3487: all but the last.
INSTANTIATE_TEST_SUITE_P(Sizes, FileLength,
    testing::Values(std::size_t { 0 }, std::size_t { 2 }, std::size_t { 16 }, std::size_t { 3217 },
        std::size_t { 3482 }, std::size_t { 3487 }, std::size_t { 3488 }, std::size_t { 3489 },
        std::size_t { 5000 }));

struct ThicknessCase
{
    std::int32_t stored;
    std::int32_t loaded;
};

void PrintTo(const ThicknessCase& c, std::ostream* os)
{
    *os << "stored " << c.stored;
}

class LineThickness : public testing::TestWithParam<ThicknessCase>
{ };

TEST_P(LineThickness, OutsideOneToNineBecomesOne)
{
    Bytes file = ToBytes(EncodeFieldRecord(FieldRecord {}));
    WriteLe32(file, kLineThicknessAt, static_cast<std::uint32_t>(GetParam().stored));
    FieldRecord r;
    DecodeFieldRecord(file.data(), file.size(), r);
    EXPECT_EQ(r.LineThickness, GetParam().loaded);
}

INSTANTIATE_TEST_SUITE_P(Values, LineThickness,
    testing::Values(ThicknessCase { 0, 1 }, ThicknessCase { 12, 1 }, ThicknessCase { -1, 1 },
        ThicknessCase { INT32_MIN, 1 }, ThicknessCase { 10, 1 }, ThicknessCase { 1, 1 },
        ThicknessCase { 5, 5 }, ThicknessCase { 9, 9 }));

// A damaged member is brought just inside what the grid, the table and the drawing can take.
struct DamageCase
{
    const char* what;
    std::size_t offset;
    std::int32_t stored;
    std::int32_t loaded;
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.what;
}

class DamagedValue : public testing::TestWithParam<DamageCase>
{ };

TEST_P(DamagedValue, IsClampedOnlyAsFarAsSafetyNeeds)
{
    const DamageCase& c = GetParam();
    Bytes file = ToBytes(EncodeFieldRecord(OtherRecord()));
    WriteLe32(file, c.offset, static_cast<std::uint32_t>(c.stored));
    FieldRecord r;
    DecodeFieldRecord(file.data(), file.size(), r);
    const Bytes loaded = ToBytes(EncodeFieldRecord(r));
    EXPECT_EQ(static_cast<std::int32_t>(ReadLe32(loaded, c.offset)), c.loaded) << c.what;
    // Every other byte arrives as stored.
    Bytes rest(loaded);
    WriteLe32(rest, c.offset, static_cast<std::uint32_t>(c.stored));
    EXPECT_EQ(rest, file) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Members, DamagedValue,
    testing::Values(DamageCase { "width 0", kWidthAt, 0, 1 },
        DamageCase { "width negative", kWidthAt, -7, 1 },
        DamageCase { "width 2", kWidthAt, 2, 2 }, // below the dialog's range, shown as is
        DamageCase { "width 41", kWidthAt, 41, 40 },
        DamageCase { "width huge", kWidthAt, INT32_MAX, 40 },
        DamageCase { "height 0", kHeightAt, 0, 1 }, DamageCase { "height 41", kHeightAt, 41, 40 },
        DamageCase { "height lowest", kHeightAt, INT32_MIN, 1 },
        DamageCase { "margin negative", kMarginAt, -1, 0 },
        DamageCase { "margin 2", kMarginAt, 2, 2 },
        DamageCase { "margin 301", kMarginAt, 301, 300 },
        DamageCase { "pieces negative", kPieceCountAt, -3, 0 },
        DamageCase { "pieces 65", kPieceCountAt, 65, 64 },
        DamageCase { "pieces 64", kPieceCountAt, 64, 64 },
        DamageCase { "hexagon total negative", kHexagonTotalAt, -5, -5 },
        DamageCase { "background with high byte", kBackgroundAt,
            static_cast<std::int32_t>(0xFF000000u), static_cast<std::int32_t>(0xFF000000u) }));

TEST(DamagedValue, PathWithoutTerminatorIsCutAt259Characters)
{
    Bytes file = ToBytes(EncodeFieldRecord(OtherRecord()));
    std::fill(file.begin() + kPathAt, file.begin() + kPathAt + 260, 'p');
    FieldRecord r;
    DecodeFieldRecord(file.data(), file.size(), r);
    EXPECT_EQ(PieceFilePath(r), std::string(259, 'p'));
    const Bytes loaded = ToBytes(EncodeFieldRecord(r));
    EXPECT_EQ(loaded[kPathAt + 259], 0);
    file[kPathAt + 259] = 0;
    EXPECT_EQ(loaded, file);
}

TEST(UninterpretedBytes, SurviveALoadAndSave)
{
    // Cells outside the field, odd positions, codes above 69 and bytes after the path's
    // terminator carry no meaning, but a save must write them back as they were read.
    std::mt19937 random(20240611);
    Bytes file = ToBytes(EncodeFieldRecord(OtherRecord()));
    for (std::size_t k = kGridAt; k < kPieceCountAt; ++k)
        file[k] = static_cast<std::uint8_t>(random());
    file[kPathAt + 10] = 0;
    FieldRecord r;
    DecodeFieldRecord(file.data(), file.size(), r);
    EXPECT_EQ(ToBytes(EncodeFieldRecord(r)), file);
}

TEST(FieldFileRead, MissingFileFailsAndLeavesTheRecordAlone)
{
    TempDir dir;
    FieldRecord r = OtherRecord();
    const auto before = EncodeFieldRecord(r);
    std::string error;
    EXPECT_FALSE(ReadFieldFile((dir.Path() / "bestaat-niet.kvf").string(), r, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(EncodeFieldRecord(r), before);

    error.clear();
    EXPECT_FALSE(ReadFieldFile(dir.Path().string(), r, error)); // a directory
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(EncodeFieldRecord(r), before);
}

// What is not a regular file is refused at once, without waiting for a writer and without
// reading a byte into the record; a file that fails while it is read changes nothing either.
struct UnreadableCase
{
    const char* name;
    const char* path; // empty: a FIFO in a temporary directory
    const char* before; // the message is before + path + after
    const char* after;
};

void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnreadableField : public testing::TestWithParam<UnreadableCase>
{ };

TEST_P(UnreadableField, IsRefusedAndLeavesTheRecordAlone)
{
    const UnreadableCase& c = GetParam();
    TempDir dir;
    const std::string fifoPath = (dir.Path() / "fifo.kvf").string();
    const std::string path = *c.path != '\0' ? std::string(c.path) : fifoPath;
    test::UnwrittenFifo fifo(fifoPath);
    ASSERT_TRUE(fifo.Made());
    FieldRecord r = OtherRecord();
    const auto before = EncodeFieldRecord(r);
    std::string error;
    EXPECT_FALSE(ReadFieldFile(path, r, error));
    EXPECT_FALSE(fifo.Opened()) << "the open waited for a writer";
    EXPECT_EQ(error, c.before + path + c.after);
    EXPECT_EQ(EncodeFieldRecord(r), before);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableField,
    testing::Values(
        UnreadableCase { "Fifo", "", "Cannot open file ", ": it is not a regular file." },
        UnreadableCase {
            "Device", "/dev/null", "Cannot open file ", ": it is not a regular file." },
        UnreadableCase { "ReadError", "/proc/self/mem", "Cannot read file ", "." }),
    [](const testing::TestParamInfo<UnreadableCase>& param) { return param.param.name; });

TEST(PieceFilePathMember, StoresAtMost259CharactersAndKeepsTheTail)
{
    FieldRecord r = OtherRecord(); // "stukken.kvp"
    SetPieceFilePath(r, "ab");
    EXPECT_EQ(PieceFilePath(r), "ab");
    EXPECT_EQ(r.PieceFilePath[3], 'k'); // bytes after the new terminator are kept
    SetPieceFilePath(r, std::string(400, 'x'));
    EXPECT_EQ(PieceFilePath(r), std::string(259, 'x'));
    EXPECT_EQ(r.PieceFilePath[259], '\0');
}

TEST(FieldFileFuzz, AnyBytesLoadIntoASafeRecord)
{
    std::mt19937 random(7);
    const Bytes valid = ToBytes(EncodeFieldRecord(OtherRecord()));
    for (int round = 0; round < 3000; ++round) {
        Bytes file(valid);
        const int mutations = static_cast<int>(random() % 12);
        for (int m = 0; m < mutations; ++m) {
            // Mostly the integer members and the path, where damage matters.
            const std::size_t at = random() % 2 == 0 ? random() % 16 : random() % file.size();
            file[at] = static_cast<std::uint8_t>(random());
        }
        file.resize(random() % 4 == 0 ? random() % (file.size() + 100) : file.size());

        FieldRecord r;
        DecodeFieldRecord(file.data(), file.size(), r);
        ASSERT_GE(r.width, 1);
        ASSERT_LE(r.width, kGridColumns);
        ASSERT_GE(r.height, 1);
        ASSERT_LE(2 * r.height - 1, kGridRows);
        ASSERT_GE(r.margin, 0);
        ASSERT_LE(r.margin, kMaxMargin);
        ASSERT_GE(r.PieceCount, 0);
        ASSERT_LE(r.PieceCount, 64);
        ASSERT_GE(r.LineThickness, 1);
        ASSERT_LE(r.LineThickness, 9);
        ASSERT_LE(PieceFilePath(r).size(), 259u);
        int cells = 0;
        ForEachCell(r.width, r.height, [&](int i, int j) { cells += r.Cell(i, j) == CELL_FREE; });
        ASSERT_GE(cells, 0);
    }
}

} // namespace
} // namespace kv
