#pragma once

// The example puzzles that ship with the program, built with the program's own code: the pieces
// are enumerated as polyhexes and told apart by their rotations, written with FormatPieceLine;
// the fields are FieldRecords written with EncodeFieldRecord. make_examples writes these files
// and the example test checks that the committed ones are exactly these bytes.

#include "core/field/field_record.h"
#include "core/field/hex_geometry.h"
#include "core/pieces/piece_file.h"
#include "core/pieces/piece_record.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kv::examples {

using Cell = std::pair<int, int>; // (column, doubled row)
using Shape = std::vector<Cell>; // sorted

// Shifted so that the smallest row is 0 and the smallest column 0 or 1 with even sums, like
// NormaliseRotation, then sorted: two shapes that differ by a shift compare equal.
inline Shape Normalised(Shape cells)
{
    int mx = 100, my = 100;
    for (const auto& [x, y] : cells) {
        mx = std::min(mx, x);
        my = std::min(my, y);
    }
    if ((mx + my) % 2 != 0)
        --mx;
    for (auto& [x, y] : cells) {
        x -= mx;
        y -= my;
    }
    std::sort(cells.begin(), cells.end());
    return cells;
}

// The piece line links for a connected shape: hexagons in breadth-first order from the first
// cell, each attached to the earliest hexagon it touches, directions tried 0..5.
inline PieceRecord PieceFromShape(const Shape& shape, const char* name, int copies)
{
    PieceRecord piece;
    piece.name[0] = name[0];
    piece.name[1] = name[1];
    piece.copies = copies;
    piece.cellCount = static_cast<std::int32_t>(shape.size());
    std::vector<Cell> order { shape.front() };
    for (std::size_t k = 0; k < order.size(); ++k) {
        for (int d = 0; d < 6; ++d) {
            const HexCoord step = kDirections[static_cast<std::size_t>(d)];
            const Cell next { order[k].first + step.column, order[k].second + step.row };
            if (std::binary_search(shape.begin(), shape.end(), next)
                && std::find(order.begin(), order.end(), next) == order.end()) {
                piece.links[order.size() - 1].reference = static_cast<std::uint8_t>(k);
                piece.links[order.size() - 1].direction = static_cast<std::uint8_t>(d);
                order.push_back(next);
            }
        }
    }
    piece.rotationCount = GenerateRotations(piece);
    return piece;
}

// The smallest of the sorted rotations: the same for a shape and all its turns and mirror
// images, so it names a free polyhex.
inline Shape FreeKey(const PieceRecord& piece)
{
    Shape best;
    for (int r = 0; r < piece.rotationCount; ++r) {
        Shape s;
        for (int k = 0; k < piece.cellCount; ++k)
            s.emplace_back(piece.points[r][k].x, piece.points[r][k].y);
        std::sort(s.begin(), s.end());
        if (best.empty() || s < best)
            best = s;
    }
    return best;
}

// Every free polyhex of `cells` hexagons, in the order of their keys.
inline std::vector<Shape> FreePolyhexes(int cells)
{
    std::set<Shape> fixed { Shape { { 0, 0 } } };
    for (int n = 1; n < cells; ++n) {
        std::set<Shape> grown;
        for (const Shape& shape : fixed) {
            for (const Cell& c : shape) {
                for (const HexCoord& step : kDirections) {
                    const Cell next { c.first + step.column, c.second + step.row };
                    if (std::find(shape.begin(), shape.end(), next) != shape.end())
                        continue;
                    Shape bigger = shape;
                    bigger.push_back(next);
                    grown.insert(Normalised(bigger));
                }
            }
        }
        fixed = std::move(grown);
    }
    std::set<Shape> free;
    for (const Shape& shape : fixed)
        free.insert(FreeKey(PieceFromShape(shape, "??", 1)));
    return std::vector<Shape>(free.begin(), free.end());
}

// Pieces named by a letter and their number, e.g. D1 D2 D3 for the trihexes.
inline void AddPieces(std::vector<PieceRecord>& pieces, int cells, char letter, int copies)
{
    int number = 1;
    for (const Shape& shape : FreePolyhexes(cells)) {
        const char name[2] = { letter, static_cast<char>('0' + number++) };
        pieces.push_back(PieceFromShape(shape, name, copies));
    }
}

inline std::string PieceFileText(const std::vector<PieceRecord>& pieces)
{
    std::string text;
    for (const PieceRecord& piece : pieces)
        text += FormatPieceLine(piece) + "\n";
    return text;
}

// A field whose cells outside `shape` are blocked grey, naming its piece file by a name
// relative to the examples directory, with the counts a reading of that file gives.
inline FieldRecord ShapedField(int width, int height, const std::vector<Cell>& shape,
    const std::string& pieceFile, const std::vector<PieceRecord>& pieces)
{
    FieldRecord field;
    field.width = width;
    field.height = height;
    ForEachCell(width, height, [&](int i, int j) {
        const bool inside = std::find(shape.begin(), shape.end(), Cell { i, j }) != shape.end();
        field.Cell(i, j) = inside ? CELL_FREE : CELL_BLOCKED_BASE;
    });
    SetPieceFilePath(field, pieceFile);
    field.PieceCount = static_cast<std::int32_t>(pieces.size());
    std::int32_t total = 0;
    for (const PieceRecord& piece : pieces)
        total += piece.copies * piece.cellCount;
    field.PieceHexagonTotal = total;
    return field;
}

// Cells (a, a + 2b): a parallelogram along the lower right and downward directions.
inline std::vector<Cell> Parallelogram(int columns, int rows)
{
    std::vector<Cell> cells;
    for (int a = 0; a < columns; ++a)
        for (int b = 0; b < rows; ++b)
            cells.emplace_back(a, a + 2 * b);
    return cells;
}

// Column i holds side - i cells centred on doubled row side - 1: one side runs down column 0.
inline std::vector<Cell> Triangle(int side)
{
    std::vector<Cell> cells;
    for (int i = 0; i < side; ++i)
        for (int j = i; j <= 2 * (side - 1) - i; j += 2)
            cells.emplace_back(i, j);
    return cells;
}

// A regular hexagon around column side - 1; its middle column has 2 * side - 1 cells starting
// at doubled row `top`.
inline std::vector<Cell> Hexagon(int side, int top)
{
    std::vector<Cell> cells;
    const int centre = side - 1;
    const int bottom = top + 4 * (side - 1);
    for (int i = 0; i < 2 * side - 1; ++i) {
        const int d = i > centre ? i - centre : centre - i;
        for (int j = top + d; j <= bottom - d; j += 2)
            cells.emplace_back(i, j);
    }
    return cells;
}

struct ExampleFile
{
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct ExamplePuzzle
{
    std::string fieldFile;
    std::string pieceFile;
    std::vector<PieceRecord> pieces;
    FieldRecord field;
};

inline std::vector<ExamplePuzzle> ExamplePuzzles()
{
    std::vector<PieceRecord> tetrahexes;
    AddPieces(tetrahexes, 4, 'V', 1);
    std::vector<PieceRecord> triTetra;
    AddPieces(triTetra, 3, 'D', 1);
    AddPieces(triTetra, 4, 'V', 1);
    std::vector<PieceRecord> doubleTri;
    AddPieces(doubleTri, 3, 'D', 2);
    AddPieces(doubleTri, 1, 'E', 1);

    std::vector<ExamplePuzzle> puzzles;
    auto add = [&](const std::string& fieldFile, const std::string& pieceFile,
                   const std::vector<PieceRecord>& pieces, int width, int height,
                   const std::vector<Cell>& shape) {
        puzzles.push_back(
            { fieldFile, pieceFile, pieces, ShapedField(width, height, shape, pieceFile, pieces) });
    };
    add("tetrahexes-4x7.kvf", "tetrahexes.kvp", tetrahexes, 7, 7, Parallelogram(7, 4));
    add("tetrahexes-triangle7.kvf", "tetrahexes.kvp", tetrahexes, 7, 7, Triangle(7));
    add("trihexes-tetrahexes-hexagon4.kvf", "trihexes-tetrahexes.kvp", triTetra, 7, 8,
        Hexagon(4, 1));
    add("trihexes-twice-hexagon3.kvf", "trihexes-twice.kvp", doubleTri, 5, 5, Hexagon(3, 0));
    return puzzles;
}

// Every file of the examples directory except its README, each piece file once.
inline std::vector<ExampleFile> ExampleFiles()
{
    std::vector<ExampleFile> files;
    std::set<std::string> pieceFiles;
    for (const ExamplePuzzle& puzzle : ExamplePuzzles()) {
        const auto image = EncodeFieldRecord(puzzle.field);
        files.push_back({ puzzle.fieldFile, { image.begin(), image.end() } });
        if (pieceFiles.insert(puzzle.pieceFile).second) {
            const std::string text = PieceFileText(puzzle.pieces);
            files.push_back({ puzzle.pieceFile, { text.begin(), text.end() } });
        }
    }
    return files;
}

} // namespace kv::examples
