// Random, truncated and mutated piece files: the reader returns pieces or names a wrong line,
// never reads outside its input (each input lies in a heap block of exactly its size, so the
// sanitizer build sees any over-read) and never stores a piece that breaks the table's rules.

#include "core/pieces/piece_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kv {
namespace {

// Builds piece-file texts from valid lines, breaks most of them with a few random edits, and
// checks what the reader makes of them. One test parses such a text from memory and hands the
// result and the table to a checker, which tests ranges and grid positions and adds up the hexagon
// total again. The other writes the text to a temporary file and compares the file loader's
// outcome with that of the text parser. Both generators have fixed seeds, so a reported round
// number leads back to the same input.
const std::vector<std::string> kGoodLines {
    "L3   2 3 00 10",
    "M1   1 1",
    "T4   1 4 00 11 22",
    "R6   1 6 00 11 22 33 44",
    "Q9  12 9 00 11 22 33 44 05 12 70",
    "N2  -3 2 05 rest of the line is free text",
    "V3   123 00 10",
};

// The one-character string is built by constructor because the literal "\0" would convert to an
// empty string. Read as one number, the 120 sevens overflow even a 64-bit integer.
const std::vector<std::string> kPieces { "\n", "\r\n", "\r", std::string(1, '\0'), "\t", " ", "-",
    "+", "9", "0", "5", "x", std::string(120, '7') };

std::string RandomText(std::mt19937& random)
{
    std::string text;
    const int lines = static_cast<int>(random() % 70);
    for (int k = 0; k < lines; ++k) {
        text += kGoodLines[random() % kGoodLines.size()];
        text += random() % 5 == 0 ? "\r\n" : "\n";
    }
    // Zero to five edits. The loop also ends once the text is empty, because the modulo by its
    // size would then divide by zero.
    const int mutations = static_cast<int>(random() % 6);
    for (int m = 0; m < mutations && !text.empty(); ++m) {
        const std::size_t at = random() % text.size();
        switch (random() % 4) {
        case 0:
            text[at] = static_cast<char>(random());
            break;
        case 1:
            // Takes out one to four characters; erase clips the count when fewer remain after the
            // position.
            text.erase(at, 1 + random() % 4);
            break;
        case 2:
            text.insert(at, kPieces[random() % kPieces.size()]);
            break;
        default:
            text.resize(at); // truncated
            break;
        }
    }
    if (random() % 10 == 0) { // pure noise
        // The length is 0 to 299, and the loop overwrites all characters, so nothing of the edited
        // text survives.
        text.resize(random() % 300);
        for (char& c : text)
            c = static_cast<char>(random());
    }
    return text;
}

// Holds a running total within the 32-bit range: INT32_MAX plus 9 gives INT32_MAX again.
std::int64_t Saturated(std::int64_t value)
{
    return std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX);
}

// A failed ASSERT leaves only this function, so the calling test has to ask for failures itself.
// After a failed parse the records are not examined.
void ExpectSoundTable(const PieceFileParse& parse, const PieceTable& table)
{
    ASSERT_GE(parse.pieceCount, 0);
    ASSERT_LE(parse.pieceCount, kMaxPieces);
    if (!parse.ok) {
        EXPECT_FALSE(parse.wrongLine.empty());
        EXPECT_LE(parse.wrongLine.size(), static_cast<std::size_t>(kMaxPieceLineLength));
        EXPECT_EQ(parse.hexagonTotal, 0);
        return;
    }
    std::int64_t total = 0;
    for (int k = 0; k < parse.pieceCount; ++k) {
        const PieceRecord& piece = table[static_cast<std::size_t>(k)];
        ASSERT_GE(piece.cellCount, 1);
        ASSERT_LE(piece.cellCount, 9);
        ASSERT_GE(piece.rotationCount, 1);
        ASSERT_LE(piece.rotationCount, kMaxRotations);
        EXPECT_EQ(piece.colourIndex, k);
        // A piece of n hexagons has n - 1 links. Link j places hexagon j + 1, so its reference may
        // only name a hexagon placed before it.
        for (int j = 0; j + 1 < piece.cellCount; ++j) {
            EXPECT_LE(piece.links[j].reference, j);
            EXPECT_LE(piece.links[j].direction, 5);
        }
        for (int r = 0; r < piece.rotationCount; ++r) {
            int minX = 100, minY = 100;
            for (int p = 0; p < piece.cellCount; ++p) {
                EXPECT_EQ((piece.points[r][p].x + piece.points[r][p].y) % 2, 0);
                minX = std::min(minX, piece.points[r][p].x);
                minY = std::min(minY, piece.points[r][p].y);
            }
            EXPECT_EQ(minY, 0);
            // A left edge at 1 is normal where 0 would break the even sums: the points (1, 1) and
            // (2, 0) have minima 1 and 0.
            EXPECT_TRUE(minX == 0 || minX == 1);
        }
        // Clamping after each piece differs from clamping once at the end: a total held at
        // 2147483647 followed by a product of -6 gives 2147483641.
        total = Saturated(total + std::int64_t { piece.copies } * piece.cellCount);
    }
    EXPECT_EQ(parse.hexagonTotal, total);
}

TEST(PieceReaderFuzz, EveryInputGivesPiecesOrAWrongLine)
{
    std::mt19937 random(1234567);
    PieceTable table;
    for (int round = 0; round < 4000; ++round) {
        const std::string text = RandomText(random);
        // A block of exactly the text's size: reading one byte past it is caught.
        std::unique_ptr<char[]> block(new char[text.size() + (text.empty() ? 1 : 0)]);
        std::copy(text.begin(), text.end(), block.get());
        const PieceFileParse parse
            = ParsePieceText(std::string_view(block.get(), text.size()), table);
        ExpectSoundTable(parse, table);
        // Stops at the first bad round, so later rounds don't bury its number under repeated
        // failures.
        if (HasFatalFailure() || HasNonfatalFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

// Counts the messages instead of showing them, so the test can demand exactly one for a wrong file
// and none for a good one.
class NullSink : public MessageSink
{
public:
    void ShowMessage(const std::string&, const std::string&, MessageIcon) override { ++count; }
    int count = 0;
};

TEST(PieceReaderFuzz, FileReaderAgreesWithTheTextReader)
{
    std::mt19937 random(99);
    const auto dir = std::filesystem::temp_directory_path()
        / ("kv-pieces-fuzz-" + std::to_string(std::random_device {}()));
    std::filesystem::create_directories(dir);
    const std::string name = (dir / "stukken.kvp").string();
    for (int round = 0; round < 300; ++round) {
        const std::string text = RandomText(random);
        {
            // Binary mode keeps the line ends as generated, and the inner scope closes the file
            // before the loader opens it.
            std::ofstream out(name, std::ios::binary | std::ios::trunc);
            out << text;
        }
        PieceTable fromText, fromFile;
        const PieceFileParse parse = ParsePieceText(text, fromText);
        FieldRecord field;
        // Starts at a value other than 0 so that a reset shows: a good file sets it to 0, a wrong
        // one must leave the 3.
        std::int32_t solutions = 3;
        NullSink sink;
        LoadPieceFile(name, field, fromFile, solutions, sink);
        EXPECT_EQ(sink.count, parse.ok ? 0 : 1) << "round " << round;
        EXPECT_EQ(field.PieceCount, parse.ok ? parse.pieceCount : 0) << "round " << round;
        EXPECT_EQ(field.PieceHexagonTotal, parse.hexagonTotal) << "round " << round;
        EXPECT_EQ(solutions, parse.ok ? 0 : 3) << "round " << round;
        // The bound does not depend on parse.ok, so records counted before a wrong line are
        // compared too.
        for (int k = 0; k < parse.pieceCount; ++k) {
            const auto& a = fromText[static_cast<std::size_t>(k)];
            const auto& b = fromFile[static_cast<std::size_t>(k)];
            EXPECT_EQ(PieceName(a), PieceName(b));
            EXPECT_EQ(a.copies, b.copies);
            EXPECT_EQ(a.rotationCount, b.rotationCount);
        }
    }
    // With the error code, a directory that cannot be removed does not throw and fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace
} // namespace kv
