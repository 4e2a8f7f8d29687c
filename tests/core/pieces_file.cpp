// Reading piece files: the fixed columns, the copies, wrong lines and their message, line ends
// and line lengths, and what a reading leaves in the table and the field.

#include "core/pieces/piece_file.h"
#include "tests/support/hostile_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

struct Message
{
    std::string text;
    std::string caption;
    MessageIcon icon;
};

class RecordingSink : public MessageSink
{
public:
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        messages.push_back({ text, caption, icon });
    }
    std::vector<Message> messages;
};

class TempDir
{
public:
    TempDir()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path()
            / ("kv-pieces-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Write(const std::string& name, const std::string& text) const
    {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out << text;
        return file.string();
    }
    std::filesystem::path Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The straight piece of three hexagons, available twice: link 0 up from hexagon 0, link 1 up
// from hexagon 1.
const std::string kBarLine = "L3   2 3 00 10";

std::string Lines(int count, const std::string& line)
{
    std::string text;
    for (int k = 0; k < count; ++k)
        text += line + "\n";
    return text;
}

TEST(PieceText, EmptyTextHoldsNoPieces)
{
    PieceTable table;
    const PieceFileParse parse = ParsePieceText("", table);
    EXPECT_TRUE(parse.ok);
    EXPECT_EQ(parse.pieceCount, 0);
    EXPECT_EQ(parse.hexagonTotal, 0);
}

TEST(PieceText, ReadsNameCopiesCellCountAndLinksByColumn)
{
    PieceTable table;
    const PieceFileParse parse = ParsePieceText(kBarLine + "\nM1 7   1\n", table);
    ASSERT_TRUE(parse.ok);
    ASSERT_EQ(parse.pieceCount, 2);
    EXPECT_EQ(parse.hexagonTotal, 2 * 3 + 7 * 1);

    const PieceRecord& bar = table[0];
    EXPECT_EQ(PieceName(bar), "L3");
    EXPECT_EQ(bar.copies, 2);
    EXPECT_EQ(bar.cellCount, 3);
    EXPECT_EQ(bar.links[0].reference, 0);
    EXPECT_EQ(bar.links[0].direction, 0);
    EXPECT_EQ(bar.links[1].reference, 1);
    EXPECT_EQ(bar.links[1].direction, 0);
    EXPECT_EQ(bar.rotationCount, 3);
    EXPECT_EQ(bar.colourIndex, 0);
    EXPECT_EQ(bar.points[0][0], (PiecePoint { 0, 4 })); // rotation 0 is the piece as given
    EXPECT_EQ(bar.points[0][2], (PiecePoint { 0, 0 }));

    const PieceRecord& single = table[1];
    EXPECT_EQ(PieceName(single), "M1");
    EXPECT_EQ(single.copies, 7);
    EXPECT_EQ(single.cellCount, 1);
    EXPECT_EQ(single.rotationCount, 1);
    EXPECT_EQ(single.colourIndex, 1);
    EXPECT_EQ(single.points[0][0], (PiecePoint { 0, 0 }));
}

struct CopiesCase
{
    const char* what;
    const char* line;
    std::int32_t copies;
    std::int32_t cellCount;
};

void PrintTo(const CopiesCase& c, std::ostream* os)
{
    *os << c.what;
}

class Copies : public testing::TestWithParam<CopiesCase>
{ };

TEST_P(Copies, AreTheNumberThatStartsAtColumnThree)
{
    const CopiesCase& c = GetParam();
    PieceTable table;
    const PieceFileParse parse = ParsePieceText(c.line, table);
    ASSERT_TRUE(parse.ok) << parse.wrongLine;
    ASSERT_EQ(parse.pieceCount, 1);
    EXPECT_EQ(table[0].copies, c.copies);
    EXPECT_EQ(table[0].cellCount, c.cellCount);
    const std::int64_t total = std::int64_t { c.copies } * c.cellCount;
    EXPECT_EQ(parse.hexagonTotal,
        static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX)));
}

INSTANTIATE_TEST_SUITE_P(Lines, Copies,
    testing::Values(CopiesCase { "right aligned", "A1   5 1", 5, 1 },
        CopiesCase { "left aligned", "A1 5   1", 5, 1 },
        CopiesCase { "tab before", "A1 \t 5 1", 5, 1 }, CopiesCase { "zero", "A1   0 1", 0, 1 },
        CopiesCase { "negative", "A1  -4 1", -4, 1 }, CopiesCase { "plus sign", "A1  +6 1", 6, 1 },
        CopiesCase { "letter ends it", "A1  7x 1", 7, 1 },
        CopiesCase { "no digits", "A1  x  1", 0, 1 },
        // Digits in columns 5 and 6 run on into the cell-count digit.
        CopiesCase { "runs into column 7", "L3   123 00 10", 123, 3 },
        // Blanks up to column 7: the cell-count digit is the number.
        CopiesCase { "only the cell count", "A1     1", 1, 1 },
        CopiesCase { "saturates high", "A1 4444199999999999", INT32_MAX, 1 },
        CopiesCase { "saturates low", "A1 -444199999999999", INT32_MIN, 1 }));

TEST(PieceText, HexagonTotalSaturatesInsteadOfOverflowing)
{
    PieceTable table;
    // Copies 99999900 run on through the first link, nine hexagons each: three lines exceed the
    // int32 range.
    const PieceFileParse high = ParsePieceText(Lines(3, "A9 99999900 10 20 30 40 50 60 70"), table);
    ASSERT_TRUE(high.ok) << high.wrongLine;
    EXPECT_EQ(high.hexagonTotal, INT32_MAX);
    const PieceFileParse mixed
        = ParsePieceText("A1 4444199999999999\nB1 -44419999999999\nC1   5 1\n", table);
    ASSERT_TRUE(mixed.ok);
    EXPECT_EQ(mixed.hexagonTotal, 4); // INT32_MAX, then -1, then 4
}

struct WrongCase
{
    const char* what;
    const char* line;
};

void PrintTo(const WrongCase& c, std::ostream* os)
{
    *os << c.what;
}

class WrongLine : public testing::TestWithParam<WrongCase>
{ };

TEST_P(WrongLine, RejectsTheWholeFileAndQuotesTheLine)
{
    const std::string wrong = std::string(GetParam().line) + "\n";
    PieceTable table;
    const PieceFileParse parse = ParsePieceText(kBarLine + "\n" + wrong + kBarLine + "\n", table);
    EXPECT_FALSE(parse.ok);
    EXPECT_EQ(parse.wrongLine, wrong);
    EXPECT_EQ(parse.pieceCount, 1); // the piece before it was stored, uncounted by the field
    EXPECT_EQ(parse.hexagonTotal, 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, WrongLine,
    testing::Values(WrongCase { "cell count 0", "L3   2 0 00 10" },
        WrongCase { "cell count letter", "L3   2 A 00 10" },
        WrongCase { "cell count blank", "L3   2   00 10" },
        WrongCase { "reference beyond its link", "L3   2 3 00 20" },
        WrongCase { "reference blank", "L3   2 3 00  0" },
        WrongCase { "reference of link 0 is 1", "L3   2 3 10 10" },
        WrongCase { "direction 6", "L3   2 3 00 16" },
        WrongCase { "direction letter", "L3   2 3 0x 10" },
        WrongCase { "too short for column 7", "L3   2" }, WrongCase { "one character", "x" },
        WrongCase { "too short for the last link", "L3   2 3 00" },
        WrongCase { "too short inside the last link", "L3   2 3 00 1" },
        WrongCase { "blank then text", "   x" }));

TEST(PieceText, SixtyFourPiecesAreAcceptedAndASixtyFifthRejectsTheFile)
{
    PieceTable table;
    const PieceFileParse full = ParsePieceText(Lines(64, kBarLine), table);
    ASSERT_TRUE(full.ok);
    EXPECT_EQ(full.pieceCount, 64);
    EXPECT_EQ(full.hexagonTotal, 64 * 6);
    EXPECT_EQ(table[63].colourIndex, 63);

    const std::string extra = "X1   1 1\n";
    const PieceFileParse over = ParsePieceText(Lines(64, kBarLine) + extra, table);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.wrongLine, extra);
    EXPECT_EQ(over.hexagonTotal, 0);

    // The 65th line is wrong for being one too many, even if it is wrong in itself as well.
    const PieceFileParse bad = ParsePieceText(Lines(64, kBarLine) + "X1   1 0", table);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.wrongLine, "X1   1 0");
}

TEST(PieceText, LastLineWithoutLineEndIsReadLikeAnyOther)
{
    PieceTable table;
    const PieceFileParse parse = ParsePieceText(kBarLine + "\n" + "M1   1 1", table);
    ASSERT_TRUE(parse.ok);
    EXPECT_EQ(parse.pieceCount, 2);
    EXPECT_EQ(PieceName(table[1]), "M1");
}

TEST(PieceText, CrLfLinesReadAsLfLinesAndAreQuotedWithLfOnly)
{
    PieceTable lf, crlf;
    const PieceFileParse a = ParsePieceText(kBarLine + "\nM1   1 1\n", lf);
    const PieceFileParse b = ParsePieceText(kBarLine + "\r\nM1   1 1\r\n", crlf);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.pieceCount, a.pieceCount);
    EXPECT_EQ(b.hexagonTotal, a.hexagonTotal);
    EXPECT_EQ(crlf[1].copies, lf[1].copies);

    const PieceFileParse wrong = ParsePieceText(kBarLine + "\r\nL3   2 3 00 60\r\n", crlf);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.wrongLine, "L3   2 3 00 60\n");

    // A CR on its own is an ordinary character: here it stands where a reference belongs.
    const PieceFileParse lone = ParsePieceText("L3   2 3 00 \r0\n", crlf);
    EXPECT_FALSE(lone.ok);
    EXPECT_EQ(lone.wrongLine, "L3   2 3 00 \r0\n");
}

TEST(PieceText, LinesOfOnlyALineEndOrBlanksAreSkipped)
{
    PieceTable table;
    const PieceFileParse parse
        = ParsePieceText("\n" + kBarLine + "\n\n   \r\n\r\n" + kBarLine + "\n\n  ", table);
    ASSERT_TRUE(parse.ok) << parse.wrongLine;
    EXPECT_EQ(parse.pieceCount, 2);
    EXPECT_EQ(parse.hexagonTotal, 12);
}

TEST(PieceText, ACharacterZeroAtTheStartOfALineEndsTheFile)
{
    PieceTable table;
    const std::string text = kBarLine + "\n" + std::string(1, '\0') + "this is never read\n";
    const PieceFileParse parse = ParsePieceText(text, table);
    ASSERT_TRUE(parse.ok);
    EXPECT_EQ(parse.pieceCount, 1);
}

TEST(PieceText, AtMostNinetyEightCharactersMakeOneLine)
{
    PieceTable table;
    // 97 characters and the LF fill one line exactly.
    const std::string exact = kBarLine + std::string(97 - kBarLine.size(), 'x') + "\n";
    ASSERT_EQ(exact.size(), 98u);
    const PieceFileParse one = ParsePieceText(exact + "M1   1 1\n", table);
    ASSERT_TRUE(one.ok) << one.wrongLine;
    EXPECT_EQ(one.pieceCount, 2);

    // From the 99th character on, a longer line is read as a further line: here a piece.
    const std::string head = kBarLine + std::string(98 - kBarLine.size(), 'x');
    const PieceFileParse split = ParsePieceText(head + "M1   1 1\n", table);
    ASSERT_TRUE(split.ok) << split.wrongLine;
    ASSERT_EQ(split.pieceCount, 2);
    EXPECT_EQ(PieceName(table[1]), "M1");

    // A rest that is no piece line is the wrong line, quoted as read.
    const PieceFileParse wrong = ParsePieceText(head + "yyy\n", table);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.wrongLine, "yyy\n");

    // The CR of a CR LF is not counted: 97 characters, CR and LF still make one line.
    const std::string crlf = kBarLine + std::string(97 - kBarLine.size(), 'x') + "\r\n";
    const PieceFileParse c = ParsePieceText(crlf + "M1   1 1\r\n", table);
    ASSERT_TRUE(c.ok) << c.wrongLine;
    EXPECT_EQ(c.pieceCount, 2);
}

TEST(PieceText, RecordsBeforeAWrongLineStayInTheTable)
{
    PieceTable table;
    table[2].copies = 99; // beyond what the file reaches: untouched
    const PieceFileParse parse = ParsePieceText("A1   1 1\nB1   1 1\nC1   1 0\n", table);
    EXPECT_FALSE(parse.ok);
    EXPECT_EQ(parse.pieceCount, 2);
    EXPECT_EQ(PieceName(table[0]), "A1");
    EXPECT_EQ(PieceName(table[1]), "B1");
    EXPECT_EQ(table[2].copies, 99);
}

// LoadPieceFile: what the field, the table and the solution count hold afterwards.
class LoadPieces : public testing::Test
{
protected:
    void SetUp() override
    {
        SetPieceFilePath(field, "vorige.kvp");
        field.PieceCount = 3;
        field.PieceHexagonTotal = 11;
        for (int k = 0; k < kMaxPieces; ++k) {
            table[static_cast<std::size_t>(k)].copies = 5;
            table[static_cast<std::size_t>(k)].cellCount = 4;
            table[static_cast<std::size_t>(k)].rotationCount = 6;
        }
    }

    void Load(const std::string& name, PieceFileOrigin origin = PieceFileOrigin::Chosen)
    {
        LoadPieceFile(name, field, table, solutionCount, sink, origin);
    }

    // The one message of a file that is not there, and the field, the table and the solution
    // count as SetUp left them.
    void ExpectNotThereAndUnchanged(
        const std::string& name, const std::array<std::uint8_t, kFieldFileBytes>& fieldBefore)
    {
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0].text, "Bestand " + name + " is er niet");
        EXPECT_EQ(sink.messages[0].caption, "Oei");
        EXPECT_EQ(sink.messages[0].icon, MessageIcon::Exclamation);
        EXPECT_EQ(EncodeFieldRecord(field), fieldBefore);
        EXPECT_EQ(solutionCount, 17);
        EXPECT_EQ(table[0].copies, 5);
        EXPECT_EQ(table[0].cellCount, 4);
    }

    TempDir dir;
    FieldRecord field;
    PieceTable table;
    std::int32_t solutionCount = 17;
    RecordingSink sink;
};

TEST_F(LoadPieces, SuccessStoresCountsNameAndClearsTheSolutionCount)
{
    const std::string name = dir.Write("stukken.kvp", kBarLine + "\r\nM1   4 1");
    Load(name);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(field.PieceCount, 2);
    EXPECT_EQ(field.PieceHexagonTotal, 10);
    EXPECT_EQ(PieceFilePath(field), name);
    EXPECT_EQ(solutionCount, 0);
    EXPECT_EQ(PieceName(table[1]), "M1");
    EXPECT_EQ(table[2].copies, 5); // beyond the new count: kept
}

TEST_F(LoadPieces, EmptyFileIsASuccessWithNoPieces)
{
    const std::string name = dir.Write("leeg.kvp", "");
    Load(name);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(field.PieceCount, 0);
    EXPECT_EQ(field.PieceHexagonTotal, 0);
    EXPECT_EQ(PieceFilePath(field), name);
    EXPECT_EQ(solutionCount, 0);
}

TEST_F(LoadPieces, WrongLineShowsItsMessageAndEmptiesTheCounts)
{
    const std::string name = dir.Write("fout.kvp", kBarLine + "\nL3   2 3 00 16\n" + kBarLine);
    Load(name);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Bestand " + name + " incorrect\nRegel: L3   2 3 00 16\n");
    EXPECT_EQ(sink.messages[0].caption, "Oei");
    EXPECT_EQ(sink.messages[0].icon, MessageIcon::None);
    EXPECT_EQ(field.PieceCount, 0);
    EXPECT_EQ(field.PieceHexagonTotal, 0);
    EXPECT_EQ(PieceFilePath(field), name);
    EXPECT_EQ(solutionCount, 17);
    EXPECT_EQ(PieceName(table[0]), "L3"); // read before the wrong line, uncounted
}

TEST_F(LoadPieces, MissingFileChangesNothing)
{
    const std::string name = (dir.Path() / "weg.kvp").string();
    const auto fieldBefore = EncodeFieldRecord(field);
    Load(name);
    ExpectNotThereAndUnchanged(name, fieldBefore);
}

TEST_F(LoadPieces, DirectoryIsNoPieceFile)
{
    Load(dir.Path().string());
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Bestand " + dir.Path().string() + " is er niet");
    EXPECT_EQ(field.PieceCount, 3);
}

TEST_F(LoadPieces, MissingFileOfAnOpenedFieldEmptiesTheRecordsItNames)
{
    const auto fieldBefore = EncodeFieldRecord(field);
    Load((dir.Path() / "weg.kvp").string(), PieceFileOrigin::OpenedField);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].icon, MessageIcon::Exclamation);
    // The stored counts stay, but nothing downstream finds a cell or a copy in records 0..2.
    EXPECT_EQ(EncodeFieldRecord(field), fieldBefore);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(table[static_cast<std::size_t>(k)].cellCount, 0) << k;
        EXPECT_EQ(table[static_cast<std::size_t>(k)].copies, 0) << k;
        EXPECT_EQ(table[static_cast<std::size_t>(k)].rotationCount, 0) << k;
    }
    EXPECT_EQ(table[3].copies, 5);
    EXPECT_EQ(solutionCount, 17);
}

TEST_F(LoadPieces, ReadingTheFieldsOwnNameKeepsIt)
{
    const std::string name = dir.Write("eigen.kvp", kBarLine);
    SetPieceFilePath(field, name);
    Load(PieceFilePath(field), PieceFileOrigin::OpenedField);
    EXPECT_EQ(PieceFilePath(field), name);
    EXPECT_EQ(field.PieceCount, 1);
}

// A piece file that is no regular file (a FIFO, a device) or that fails while it is read counts
// as not there: its message, nothing read, and no wait for a FIFO's writer.
class UnreadablePieceFile : public LoadPieces, public testing::WithParamInterface<const char*>
{
protected:
    // The parameter, or a FIFO when it is empty.
    std::string Path() const
    {
        return *GetParam() != '\0' ? std::string(GetParam()) : (dir.Path() / "fifo.kvp").string();
    }
};

TEST_P(UnreadablePieceFile, IsNotThereAndChangesNothing)
{
    test::UnwrittenFifo fifo((dir.Path() / "fifo.kvp").string());
    ASSERT_TRUE(fifo.Made());
    const auto fieldBefore = EncodeFieldRecord(field);
    Load(Path());
    EXPECT_FALSE(fifo.Opened()) << "the open waited for a writer";
    ExpectNotThereAndUnchanged(Path(), fieldBefore);
}

TEST_P(UnreadablePieceFile, OfAnOpenedFieldEmptiesTheRecordsItNames)
{
    test::UnwrittenFifo fifo((dir.Path() / "fifo.kvp").string());
    ASSERT_TRUE(fifo.Made());
    Load(Path(), PieceFileOrigin::OpenedField);
    EXPECT_FALSE(fifo.Opened()) << "the open waited for a writer";
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text, "Bestand " + Path() + " is er niet");
    EXPECT_EQ(field.PieceCount, 3);
    EXPECT_EQ(table[0].cellCount, 0);
    EXPECT_EQ(table[3].cellCount, 4);
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadablePieceFile,
    testing::Values("", "/dev/null", "/proc/self/mem"),
    [](const testing::TestParamInfo<const char*>& param) {
        const std::string path = param.param;
        return path.empty()       ? std::string("Fifo")
            : path == "/dev/null" ? std::string("Device")
                                  : std::string("ReadError");
    });

TEST(ResolvePieceFile, TakesARelativeNameFromTheDirectory)
{
    EXPECT_EQ(ResolvePieceFile("", "set.kvp"), "set.kvp");
    EXPECT_EQ(ResolvePieceFile(".", "set.kvp"), "./set.kvp");
    EXPECT_EQ(ResolvePieceFile("/velden/", "sub/set.kvp"), "/velden/sub/set.kvp");
    EXPECT_EQ(ResolvePieceFile("velden", "/stukken/set.kvp"), "/stukken/set.kvp");
}

TEST_F(LoadPieces, TheFieldKeepsItsOwnNameWhereverTheFileWasFound)
{
    dir.Write("set.kvp", kBarLine);
    SetPieceFilePath(field, "set.kvp");
    LoadNamedPieceFile(dir.Path().string(), field, table, solutionCount, sink);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(field.PieceCount, 1);
    EXPECT_EQ(PieceFilePath(field), "set.kvp");
    EXPECT_EQ(solutionCount, 0);

    // A rejected file keeps the stored name too; the message names the file that was read.
    dir.Write("fout.kvp", "XX   1 0\n");
    SetPieceFilePath(field, "fout.kvp");
    LoadNamedPieceFile(dir.Path().string(), field, table, solutionCount, sink);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].text,
        "Bestand " + (dir.Path() / "fout.kvp").string() + " incorrect\nRegel: XX   1 0\n");
    EXPECT_EQ(PieceFilePath(field), "fout.kvp");
}

TEST(FormatPieceLine, WritesTheColumnsTheReaderReads)
{
    PieceTable table;
    ASSERT_TRUE(
        ParsePieceText(kBarLine + "\nM1   1 1\nQ9  12 9 00 11 22 33 44 05 12 70\n", table).ok);
    EXPECT_EQ(FormatPieceLine(table[0]), kBarLine);
    EXPECT_EQ(FormatPieceLine(table[1]), "M1   1 1");
    EXPECT_EQ(FormatPieceLine(table[2]), "Q9  12 9 00 11 22 33 44 05 12 70");
}

} // namespace
} // namespace kv
