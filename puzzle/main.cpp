// korvalune-puzzle: text puzzles without the window. It turns a text puzzle into the field and
// piece files the window and korvalune-solve read and back, generates the fields and piece sets
// puzzles start from, and shows a puzzle with its numbers.

#include "cli/common/options.h"
#include "cli/common/program.h"
#include "core/field/file_io.h"
#include "core/field/text_format.h"
#include "core/pieces/piece_file.h"
#include "core/puzzle/polyhexes.h"
#include "core/puzzle/puzzle_input.h"
#include "core/puzzle/text_puzzle.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifndef KV_VERSION
#define KV_VERSION "unknown"
#endif

namespace {

using namespace kv;

using cli::kExitDone;
using cli::kExitInput;
using cli::kExitOutput;
using cli::UsageError;

// Free polyhexes of 1..9 hexagons: how many pieces a set of each size would be.
constexpr int kPolyhexCounts[] = { 1, 1, 3, 7, 22, 82, 333, 1448, 6572 };

const char* const kUsage
    = "Usage: korvalune-puzzle make PUZZLE.kvt --field FIELD.kvf --pieces PIECES.kvp\n"
      "       korvalune-puzzle text FIELD.kvf [PIECES.kvp] | PUZZLE.kvt\n"
      "       korvalune-puzzle show FIELD.kvf [PIECES.kvp] | PUZZLE.kvt\n"
      "       korvalune-puzzle new SHAPE SIZE... [--polyhexes N[:COPIES]]... [--one-sided]\n"
      "                            [--hole COLUMN,ROW]...\n";

const char* const kHelp
    = "Text puzzles (*.kvt) without a window: one file that holds the field, the pieces,\n"
      "their copies and which rotations take part (the format is in the README).\n"
      "\n"
      "make   writes the field file and the piece file of a text puzzle (the field names the\n"
      "       piece file relative to the field's directory); a puzzle with an error writes\n"
      "       nothing. Excluded rotations are not kept by these files: korvalune-solve\n"
      "       PUZZLE.kvt searches with them\n"
      "text   writes a puzzle as a text puzzle on standard output\n"
      "show   draws a puzzle with its numbers: free cells, the pieces' hexagons and copies,\n"
      "       every rotation of every piece (excluded ones marked with -)\n"
      "new    writes a new text puzzle on standard output. SHAPE SIZE is one of\n"
      "       parallelogram COLUMNS ROWS, rectangle WIDTH HEIGHT, hexagon SIDE, triangle SIDE\n"
      "\n"
      "Options:\n"
      "  --field FIELD.kvf    (make) the field file to write\n"
      "  --pieces PIECES.kvp  (make) the piece file to write\n"
      "  --polyhexes N[:COPIES]\n"
      "                       (new) every polyhex of N hexagons, COPIES of each (default\n"
      "                       1): 1 to 5 give 1, 1, 3, 7 and 22 pieces; the 82 of 6 and\n"
      "                       more are more than the 64 a puzzle holds\n"
      "  --one-sided          (new) mirror images take no part\n"
      "  --hole COLUMN,ROW    (new) block a cell (doubled rows, as show numbers them)\n"
      "  -h, --help           show this help\n"
      "  --version            show the version\n"
      "\n"
      "Warnings about odd input (a field file of another length than 3488 bytes, values out\n"
      "of range, hexagons that cannot cover the free cells) go to stderr; the puzzle is\n"
      "still read as the window reads it.\n"
      "\n"
      "Exit status: 0 done, 1 usage, 2 unreadable or wrong input, 3 a file that cannot be\n"
      "written.\n";

// The options every command takes (--help, -h, --version); each command adds its own.
cli::OptionTable Options()
{
    return cli::OptionTable(kHelp, std::string("korvalune-puzzle ") + KV_VERSION);
}

void PrintWarnings(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings) {
        if (!warning.empty())
            std::fprintf(stderr, "korvalune-puzzle: warning: %s\n", warning.c_str());
    }
}

// The options, files and input of text and show (`command` names it in a usage error): the
// puzzle in `input` and its files in `files`, or the exit code when they cannot be used (the
// message printed).
std::optional<int> ReadInput(const std::string& command, const std::vector<std::string>& args,
    std::vector<std::string>& files, PuzzleInput& input)
{
    if (const std::optional<int> code = Options().Parse(args, files))
        return code;
    if (files.empty() || files.size() > 2)
        return UsageError(command + " needs FIELD.kvf [PIECES.kvp] or PUZZLE.kvt");
    if (!cli::LoadPuzzleInput(files[0], files.size() > 1 ? files[1] : std::string(), input))
        return kExitInput;
    return std::nullopt;
}

bool ReadText(const std::string& path, std::string& text)
{
    InputFile in;
    if (in.Open(path) != OpenResult::Opened) {
        std::fprintf(stderr, "korvalune-puzzle: cannot open %s\n", path.c_str());
        return false;
    }
    char buffer[65536];
    for (;;) {
        const std::ptrdiff_t read = in.Read(buffer, sizeof buffer);
        if (read < 0) {
            std::fprintf(stderr, "korvalune-puzzle: cannot read %s\n", path.c_str());
            return false;
        }
        if (read == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(read));
    }
}

int Make(const std::vector<std::string>& args)
{
    std::string puzzlePath, fieldPath, piecesPath;
    const auto file = [](std::string& path) {
        return [&path](const std::string& value) {
            path = value;
            return !value.empty();
        };
    };
    std::vector<std::string> files;
    if (const std::optional<int> code = Options()
                                            .Value("--field", "needs a file", file(fieldPath))
                                            .Value("--pieces", "needs a file", file(piecesPath))
                                            .Parse(args, files))
        return *code;
    if (files.size() > 1)
        return UsageError("make: unexpected " + files[1]);
    if (!files.empty())
        puzzlePath = files[0];
    if (puzzlePath.empty() || fieldPath.empty() || piecesPath.empty())
        return UsageError("make needs PUZZLE.kvt, --field FIELD.kvf and --pieces PIECES.kvp");
    std::string text;
    if (!ReadText(puzzlePath, text))
        return kExitInput;
    TextPuzzle puzzle;
    TextPuzzleError error;
    if (!ParseTextPuzzle(text, puzzle, error)) {
        std::fprintf(
            stderr, "korvalune-puzzle: %s: %s\n", puzzlePath.c_str(), DescribeError(error).c_str());
        return kExitInput;
    }
    // The field names its piece file as the window finds it from the field's directory.
    namespace fs = std::filesystem;
    const fs::path fieldDir = fs::absolute(fs::path(fieldPath)).parent_path();
    fs::path named = fs::absolute(fs::path(piecesPath))
                         .lexically_normal()
                         .lexically_relative(fieldDir.lexically_normal());
    if (named.empty())
        named = piecesPath;
    if (named.string().size() >= static_cast<std::size_t>(kPathBytes)) {
        std::fprintf(stderr,
            "korvalune-puzzle: the piece file's name %s is longer than the %d "
            "characters a field file holds\n",
            named.string().c_str(), kPathBytes - 1);
        return cli::kExitUsage;
    }
    SetPieceFilePath(puzzle.field, named.string());

    std::string pieceText;
    int excluding = 0;
    for (int n = 0; n < puzzle.pieceCount; ++n) {
        const PieceRecord& piece = puzzle.pieces[static_cast<std::size_t>(n)];
        pieceText += FormatPieceLine(piece) + "\n";
        if (std::count(piece.included, piece.included + piece.rotationCount, 0) > 0)
            ++excluding;
    }
    const auto image = EncodeFieldRecord(puzzle.field);
    std::string failure;
    if (!ReplaceFile(piecesPath, pieceText, failure)
        || !ReplaceFile(fieldPath,
            std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), failure)) {
        std::fprintf(stderr, "korvalune-puzzle: %s\n", failure.c_str());
        return kExitOutput;
    }
    if (excluding > 0)
        std::fprintf(stderr,
            "korvalune-puzzle: warning: %d piece%s of %s exclude%s rotations, which the field "
            "and piece files do not keep; korvalune-solve %s searches with the exclusions\n",
            excluding, excluding == 1 ? "" : "s", puzzlePath.c_str(), excluding == 1 ? "s" : "",
            puzzlePath.c_str());
    PrintWarnings({ CoverWarning(puzzle.field, puzzle.pieces) });
    return kExitDone;
}

int Text(const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    PuzzleInput input;
    if (const std::optional<int> code = ReadInput("text", args, files, input))
        return *code;
    std::vector<std::string> notes;
    const std::string text
        = FormatTextPuzzle(input.field, input.pieces, input.field.PieceCount, &notes);
    std::fputs(text.c_str(), stdout);
    PrintWarnings(input.warnings);
    PrintWarnings(notes);
    return kExitDone;
}

// The rotations of a piece side by side, each under its number (an excluded one with a -).
std::string RotationPictures(const PieceRecord& piece)
{
    struct Block
    {
        std::string label;
        std::vector<std::string> lines;
        std::size_t width = 0;
    };
    std::vector<Block> blocks;
    for (int r = 0; r < piece.rotationCount; ++r) {
        Block block;
        block.label = std::to_string(r + 1) + (piece.included[r] == 0 ? "-" : "");
        block.lines = DrawCells(RotationShape(piece, r), 'o');
        block.width = block.label.size();
        for (const std::string& line : block.lines)
            block.width = std::max(block.width, line.size());
        blocks.push_back(block);
    }
    std::string out;
    constexpr std::size_t kLineWidth = 76;
    std::size_t first = 0;
    while (first < blocks.size()) {
        std::size_t last = first, used = blocks[first].width;
        while (last + 1 < blocks.size() && used + 3 + blocks[last + 1].width <= kLineWidth)
            used += 3 + blocks[++last].width;
        std::size_t rows = 0;
        for (std::size_t b = first; b <= last; ++b)
            rows = std::max(rows, blocks[b].lines.size());
        for (std::size_t row = 0; row <= rows; ++row) {
            std::string line = "    ";
            for (std::size_t b = first; b <= last; ++b) {
                std::string cell = row == 0            ? blocks[b].label
                    : row - 1 < blocks[b].lines.size() ? blocks[b].lines[row - 1]
                                                       : std::string();
                cell.resize(blocks[b].width + (b == last ? 0 : 3), ' ');
                line += cell;
            }
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out += line + "\n";
        }
        out += "\n";
        first = last + 1;
    }
    return out;
}

int Show(const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    PuzzleInput input;
    if (const std::optional<int> code = ReadInput("show", args, files, input))
        return *code;
    const FieldRecord& field = input.field;
    const int width = std::clamp(field.width, 0, kMaxFieldSize);
    const int height = std::clamp(field.height, 0, kMaxFieldSize);
    int cells = 0;
    ForEachCell(width, height, [&](int, int) { ++cells; });
    const int free = FreeCells(field);
    std::printf("%s: field %d x %d, %d cells: %d free, %d blocked\n", files[0].c_str(), width,
        height, cells, free, cells - free);
    // Column numbers every fifth column, over the drawing.
    std::string ruler;
    for (int i = 0; i < width; i += 5) {
        ruler.resize(static_cast<std::size_t>(2 * i), ' ');
        ruler += std::to_string(i);
    }
    std::printf("     %s\n", ruler.c_str());
    for (int j = 0; j < RowLimit(height); ++j) {
        std::string line;
        for (int i = j % 2; i < width; i += 2) {
            const std::uint8_t code = field.Cell(i, j);
            line.resize(static_cast<std::size_t>(2 * i), ' ');
            line += code == CELL_FREE       ? '.'
                : code == 'A'               ? 'x'
                : code > 'A' && code <= 'E' ? static_cast<char>(code)
                : code < CELL_FREE          ? '*'
                                            : '?';
        }
        std::printf("%3d  %s\n", j, line.c_str());
    }
    const int count = std::clamp(field.PieceCount, 0, kMaxPieces);
    long long hexagons = 0, copies = 0;
    for (int n = 0; n < count; ++n) {
        hexagons += static_cast<long long>(input.pieces[static_cast<std::size_t>(n)].copies)
            * input.pieces[static_cast<std::size_t>(n)].cellCount;
        copies += input.pieces[static_cast<std::size_t>(n)].copies;
    }
    std::printf("\n%d piece%s, %lld cop%s, %lld hexagons for %d free cells\n\n", count,
        count == 1 ? "" : "s", copies, copies == 1 ? "y" : "ies", hexagons, free);
    for (int n = 0; n < count; ++n) {
        const PieceRecord& piece = input.pieces[static_cast<std::size_t>(n)];
        const int excluded
            = static_cast<int>(std::count(piece.included, piece.included + piece.rotationCount, 0));
        std::printf("piece %s: %d hexagon%s, %d cop%s, colour %d, %d rotation%s",
            PieceName(piece).c_str(), piece.cellCount, piece.cellCount == 1 ? "" : "s",
            piece.copies, piece.copies == 1 ? "y" : "ies", piece.colourIndex, piece.rotationCount,
            piece.rotationCount == 1 ? "" : "s");
        if (excluded > 0)
            std::printf(", %d excluded", excluded);
        std::printf("\n%s", RotationPictures(piece).c_str());
    }
    std::fflush(stdout);
    PrintWarnings(input.warnings);
    return kExitDone;
}

bool ParseInt(const std::string& text, int low, int high, int& value)
{
    long long n = 0;
    if (!cli::ParseWholeNumber(text, low, high, n))
        return false;
    value = static_cast<int>(n);
    return true;
}

// The pieces of `new`'s --polyhexes sets, in their order, and the words that name each set.
// An exit code for a set that is not right (a usage error, printed).
std::optional<int> AddPolyhexSets(const std::vector<std::string>& given,
    std::vector<PieceRecord>& pieces, std::vector<std::string>& sets)
{
    for (const std::string& set : given) {
        const std::size_t colon = set.find(':');
        int cells = 0, copies = 1;
        if (!ParseInt(set.substr(0, colon), 1, 1000, cells)
            || (colon != std::string::npos && !ParseInt(set.substr(colon + 1), 0, 63, copies)))
            return UsageError("--polyhexes needs N or N:COPIES (copies 0 to 63)");
        if (cells > 9)
            return UsageError(Format("--polyhexes %d: a piece has at most 9 hexagons", cells));
        const int count = kPolyhexCounts[cells - 1];
        if (static_cast<int>(pieces.size()) + count > kMaxPieces)
            return UsageError(Format("--polyhexes %d: the polyhexes of %d hexagons are %d "
                                     "pieces, and with the %zu before them more than the %d "
                                     "a puzzle holds",
                cells, cells, count, pieces.size(), kMaxPieces));
        int number = 1;
        for (const Shape& polyhex : FreePolyhexes(cells))
            pieces.push_back(
                PieceFromShape(polyhex, SetPieceName(SetLetter(cells), number++), copies));
        sets.push_back(Format("the %d polyhex%s of %d hexagon%s%s", count, count == 1 ? "" : "es",
            cells, cells == 1 ? "" : "s",
            copies == 1 ? "" : Format(", %d copies each", copies).c_str()));
    }
    return std::nullopt;
}

// Blocks the cells of `new`'s --hole options in `shape` (`title` names it). An exit code for a
// hole that is not right (a usage error, printed).
std::optional<int> CutHoles(
    const std::vector<std::string>& holes, const std::string& title, Shape& shape)
{
    for (const std::string& hole : holes) {
        const std::size_t comma = hole.find(',');
        int c = 0, r = 0;
        if (comma == std::string::npos || !ParseInt(hole.substr(0, comma), 0, 79, c)
            || !ParseInt(hole.substr(comma + 1), 0, 79, r))
            return UsageError("--hole needs COLUMN,ROW");
        const auto at = std::find(shape.begin(), shape.end(), ShapeCell { c, r });
        if (at == shape.end())
            return UsageError(Format("--hole %d,%d is not a cell of %s", c, r, title.c_str()));
        shape.erase(at);
    }
    return std::nullopt;
}

int New(const std::vector<std::string>& args)
{
    bool oneSided = false;
    std::vector<std::string> polyhexSets;
    std::vector<std::string> holes;
    const auto add = [](std::vector<std::string>& list) {
        return [&list](const std::string& value) {
            list.push_back(value);
            return true;
        };
    };
    std::vector<std::string> words;
    if (const std::optional<int> code
        = Options()
              .Flag("--one-sided", [&] { oneSided = true; })
              .Value("--polyhexes", "needs N or N:COPIES (copies 0 to 63)", add(polyhexSets))
              .Value("--hole", "needs COLUMN,ROW", add(holes))
              .Parse(args, words))
        return *code;
    if (words.empty())
        return UsageError("new needs a shape: parallelogram, rectangle, hexagon or triangle");
    const std::string& kind = words[0];
    const int sizes = kind == "parallelogram" || kind == "rectangle" ? 2
        : kind == "hexagon" || kind == "triangle"                    ? 1
                                                                     : 0;
    if (sizes == 0)
        return UsageError(
            "new: unknown shape " + kind + " (parallelogram, rectangle, hexagon or triangle)");
    if (words.size() < static_cast<std::size_t>(1 + sizes))
        return UsageError("new " + kind + " needs " + (sizes == 2 ? "two sizes" : "a size"));
    if (words.size() > static_cast<std::size_t>(1 + sizes))
        return UsageError("new: unexpected " + words[static_cast<std::size_t>(1 + sizes)]);
    int a = 0, b = 0;
    if (!ParseInt(words[1], 1, kMaxFieldSize, a)
        || (sizes == 2 && !ParseInt(words[2], 1, kMaxFieldSize, b)))
        return UsageError("new " + kind + ": a size is a number from 1 to 40");
    Shape shape;
    std::string title;
    if (kind == "parallelogram") {
        shape = Parallelogram(a, b);
        title = Format("a parallelogram of %d x %d", a, b);
    } else if (kind == "rectangle") {
        shape = Rectangle(a, b);
        title = Format("a field of %d x %d, every cell", a, b);
    } else if (kind == "hexagon") {
        shape = Hexagon(a, (a - 1) % 2);
        title = Format("a hexagon of side %d", a);
    } else {
        shape = Triangle(a);
        title = Format("a triangle of side %d", a);
    }
    const auto [width, height] = FieldSizeFor(shape);
    if (width > kMaxFieldSize || height > kMaxFieldSize)
        return UsageError(Format("new: %s needs a field of %d x %d; a field has at most 40 x 40",
            title.c_str(), width, height));

    std::vector<PieceRecord> pieces;
    std::vector<std::string> sets;
    if (const std::optional<int> code = AddPolyhexSets(polyhexSets, pieces, sets))
        return *code;
    if (const std::optional<int> code = CutHoles(holes, title, shape))
        return *code;
    if (pieces.empty())
        return UsageError("new needs at least one --polyhexes set");

    FieldRecord field;
    field.width = width;
    field.height = height;
    ForEachCell(width, height, [&](int i, int j) {
        field.Cell(i, j) = std::binary_search(shape.begin(), shape.end(), ShapeCell { i, j })
            ? CELL_FREE
            : CELL_BLOCKED_BASE;
    });
    PieceTable table {};
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        PieceRecord piece = pieces[n];
        piece.colourIndex = static_cast<int>(n);
        if (oneSided) {
            const std::vector<bool> turns = TurnRotations(piece);
            for (int r = 0; r < piece.rotationCount; ++r)
                piece.included[r] = turns[static_cast<std::size_t>(r)] ? 1 : 0;
        }
        table[n] = piece;
    }
    field.PieceCount = static_cast<int>(pieces.size());
    std::string text = FormatTextPuzzle(field, table, field.PieceCount);
    std::string comment = "# " + title + ", " + std::to_string(shape.size()) + " cells";
    for (const std::string& set : sets)
        comment += "; " + set;
    if (oneSided)
        comment += "; one-sided";
    std::string command = "# korvalune-puzzle new";
    for (const std::string& arg : args)
        command += " " + arg;
    std::printf("%s\n%s\n%s", command.c_str(), comment.c_str(), text.c_str());
    PrintWarnings({ CoverWarning(field, table) });
    return kExitDone;
}

int Run(int argc, char** argv)
{
    if (argc < 2)
        return UsageError("no command given");
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command.size() > 1 && command[0] == '-') {
        // --help, -h, --version, or an option no command has.
        std::vector<std::string> files;
        const std::optional<int> code = Options().Parse({ command }, files);
        return code ? *code : UsageError("no command given");
    }
    if (command == "make")
        return Make(args);
    if (command == "text")
        return Text(args);
    if (command == "show")
        return Show(args);
    if (command == "new")
        return New(args);
    return UsageError("unknown command " + command);
}

} // namespace

int main(int argc, char** argv)
{
    kv::cli::SetProgram("korvalune-puzzle", kUsage);
    return kv::cli::FinishStandardOutput(Run(argc, argv));
}
