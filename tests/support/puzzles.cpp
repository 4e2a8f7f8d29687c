#include "puzzles.h"

#include "core/pieces/piece_file.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kv::test {

namespace {

// Axial coordinates (q, t) of a doubled-coordinate cell (c, r): q = c, t = (r - c) / 2.
struct Axial
{
    int q = 0;
    int t = 0;
    friend bool operator<(const Axial& a, const Axial& b)
    {
        return a.q != b.q ? a.q < b.q : a.t < b.t;
    }
    friend bool operator==(const Axial&, const Axial&) = default;
};

HexCoord FromAxial(int q, int t, int x0, int y0)
{
    return HexCoord { x0 + q, y0 + 2 * t + q };
}

// The twelve symmetries of the grid, in cube coordinates (x, y, z) = (q, -q-t, t).
std::vector<Axial> Transform(const std::vector<Axial>& cells, int symmetry)
{
    std::vector<Axial> out;
    for (const Axial& a : cells) {
        int x = a.q;
        int z = a.t;
        int y = -x - z;
        if (symmetry >= 6)
            std::swap(y, z);
        for (int k = 0; k < symmetry % 6; ++k) {
            const int nx = -z;
            const int ny = -x;
            const int nz = -y;
            x = nx;
            y = ny;
            z = nz;
        }
        out.push_back(Axial { x, z });
    }
    return out;
}

std::vector<Axial> Normalised(std::vector<Axial> cells)
{
    int mq = cells[0].q;
    int mt = cells[0].t;
    for (const Axial& a : cells) {
        mq = std::min(mq, a.q);
        mt = std::min(mt, a.t);
    }
    for (Axial& a : cells) {
        a.q -= mq;
        a.t -= mt;
    }
    std::sort(cells.begin(), cells.end());
    return cells;
}

std::vector<Axial> Canonical(const std::vector<Axial>& cells)
{
    std::vector<Axial> best;
    for (int s = 0; s < 12; ++s) {
        std::vector<Axial> candidate = Normalised(Transform(cells, s));
        if (best.empty() || candidate < best)
            best = candidate;
    }
    return best;
}

constexpr Axial kAxialSteps[6] = { { 0, -1 }, { 1, -1 }, { 1, 0 }, { 0, 1 }, { -1, 1 }, { -1, 0 } };

} // namespace

Shape Parallelogram(int a, int b, int x0, int y0)
{
    Shape shape;
    for (int q = 0; q < a; ++q)
        for (int t = 0; t < b; ++t)
            shape.push_back(FromAxial(q, t, x0, y0));
    return shape;
}

Shape Triangle(int n, int x0, int y0)
{
    Shape shape;
    for (int q = 0; q < n; ++q)
        for (int t = 0; q + t < n; ++t)
            shape.push_back(FromAxial(q, t, x0, y0));
    return shape;
}

Shape Hexagon(int n, int x0, int y0)
{
    Shape shape;
    for (int q = -(n - 1); q <= n - 1; ++q)
        for (int t = -(n - 1); t <= n - 1; ++t)
            if (std::abs(q + t) <= n - 1)
                shape.push_back(FromAxial(q, t, x0, y0));
    return shape;
}

FieldRecord FieldWithFreeCells(int width, int height, const Shape& free)
{
    FieldRecord field;
    field.width = width;
    field.height = height;
    ForEachCell(width, height, [&](int c, int r) { field.Cell(c, r) = CELL_BLOCKED_BASE; });
    for (const HexCoord& cell : free) {
        if (!IsFieldCell(width, height, cell.column, cell.row))
            throw std::logic_error("shape cell outside the field");
        field.Cell(cell.column, cell.row) = CELL_FREE;
    }
    return field;
}

FieldRecord FieldFor(const Shape& shape)
{
    int width = 4;
    int height = 4;
    for (const HexCoord& cell : shape) {
        width = std::max(width, cell.column + 1);
        // Even columns reach row 2h - 2, odd ones 2h - 3.
        height = std::max(height, cell.row % 2 == 0 ? cell.row / 2 + 1 : (cell.row + 3) / 2);
    }
    return FieldWithFreeCells(width, height, shape);
}

std::vector<Shape> FreePolyhexes(int size)
{
    std::set<std::vector<Axial>> current { { Axial { 0, 0 } } };
    for (int k = 1; k < size; ++k) {
        std::set<std::vector<Axial>> grown;
        for (const auto& cells : current) {
            for (const Axial& a : cells) {
                for (const Axial& step : kAxialSteps) {
                    const Axial next { a.q + step.q, a.t + step.t };
                    if (std::find(cells.begin(), cells.end(), next) != cells.end())
                        continue;
                    std::vector<Axial> bigger = cells;
                    bigger.push_back(next);
                    grown.insert(Canonical(bigger));
                }
            }
        }
        current = std::move(grown);
    }
    std::vector<Shape> shapes;
    for (const auto& cells : current) {
        Shape shape;
        for (const Axial& a : cells)
            shape.push_back(FromAxial(a.q, a.t, 0, 0));
        shapes.push_back(shape);
    }
    return shapes;
}

PieceRecord PieceFromShape(const std::string& name, const Shape& shape, int copies)
{
    // Breadth-first from the first cell: every further cell hangs on an earlier one.
    std::vector<HexCoord> order { shape.front() };
    std::vector<CellLink> links;
    for (std::size_t done = 0; done < order.size(); ++done) {
        for (int d = 0; d < 6; ++d) {
            const HexCoord next { order[done].column
                    + kDirections[static_cast<std::size_t>(d)].column,
                order[done].row + kDirections[static_cast<std::size_t>(d)].row };
            if (std::find(shape.begin(), shape.end(), next) == shape.end()
                || std::find(order.begin(), order.end(), next) != order.end())
                continue;
            order.push_back(next);
            links.push_back(
                CellLink { static_cast<std::uint8_t>(done), static_cast<std::uint8_t>(d) });
        }
    }
    if (order.size() != shape.size())
        throw std::logic_error("shape is not connected");
    return PieceFromLinks(name, links, copies);
}

PieceRecord PieceFromLinks(const std::string& name, const std::vector<CellLink>& links, int copies)
{
    PieceRecord piece;
    piece.name[0] = name.size() > 0 ? name[0] : ' ';
    piece.name[1] = name.size() > 1 ? name[1] : ' ';
    piece.copies = copies;
    piece.cellCount = static_cast<std::int32_t>(links.size()) + 1;
    std::copy(links.begin(), links.end(), piece.links);
    piece.rotationCount = GenerateRotations(piece);
    return piece;
}

void SetPieces(Puzzle& puzzle, const std::vector<PieceRecord>& pieces, const std::string& path)
{
    std::int32_t total = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        puzzle.table[p] = pieces[p];
        puzzle.table[p].colourIndex = static_cast<std::int32_t>(p);
        total += pieces[p].copies * pieces[p].cellCount;
    }
    puzzle.field.PieceCount = static_cast<std::int32_t>(pieces.size());
    puzzle.field.PieceHexagonTotal = total;
    SetPieceFilePath(puzzle.field, path);
}

std::vector<PieceRecord> PolyhexSet(const std::vector<int>& sizes, int copies)
{
    std::vector<PieceRecord> pieces;
    for (const int size : sizes) {
        int number = 0;
        for (const Shape& shape : FreePolyhexes(size)) {
            const std::string name = std::string(1, static_cast<char>('0' + size))
                + static_cast<char>(number < 10 ? '0' + number : 'a' + number - 10);
            pieces.push_back(PieceFromShape(name, shape, copies));
            ++number;
        }
    }
    return pieces;
}

Puzzle RandomPuzzle(std::mt19937& random, int maxPieces)
{
    const auto uniform
        = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    Puzzle puzzle;
    const int width = uniform(4, 10);
    const int height = uniform(4, 10);
    puzzle.field.width = width;
    puzzle.field.height = height;

    std::vector<PieceRecord> pieces;
    const int count = uniform(std::min(2, maxPieces), maxPieces);
    // A third of the puzzles are loose (pieces of one to three hexagons, often in several
    // copies), which gives deep searches with many covers.
    const bool loose = uniform(0, 2) == 0;
    for (int p = 0; p < count; ++p) {
        // Mostly small pieces; now and then up to 9 hexagons.
        const int cells = loose ? uniform(1, 3) : uniform(0, 9) < 7 ? uniform(1, 4) : uniform(5, 9);
        std::vector<CellLink> links;
        // Mostly distinct hexagons grown from the shape; now and then raw random links, which
        // a piece file may give (hexagons can then coincide).
        const bool raw = uniform(0, 9) == 0;
        if (raw) {
            for (int j = 0; j + 1 < cells; ++j)
                links.push_back(CellLink { static_cast<std::uint8_t>(uniform(0, j)),
                    static_cast<std::uint8_t>(uniform(0, 5)) });
            pieces.push_back(PieceFromLinks("R" + std::to_string(p), links, 0));
        } else {
            Shape shape { HexCoord { 0, 0 } };
            while (static_cast<int>(shape.size()) < cells) {
                const HexCoord from = shape[static_cast<std::size_t>(
                    uniform(0, static_cast<int>(shape.size()) - 1))];
                const HexCoord step = kDirections[static_cast<std::size_t>(uniform(0, 5))];
                const HexCoord next { from.column + step.column, from.row + step.row };
                if (std::find(shape.begin(), shape.end(), next) == shape.end())
                    shape.push_back(next);
            }
            pieces.push_back(PieceFromShape("P" + std::to_string(p), shape, 0));
        }
        PieceRecord& piece = pieces.back();
        const int copies = uniform(0, 19);
        piece.copies = copies < 2       ? 0
            : copies < (loose ? 8 : 13) ? 1
            : copies < 19               ? uniform(2, 3)
                                        : -1;
        for (int r = 0; r < piece.rotationCount; ++r)
            if (uniform(0, 5) == 0)
                piece.included[r] = 0;
    }

    // The free cells: all cells with some blocked at random; or the union of the pieces laid
    // side by side at random (so at least one exact cover exists), as it is, with a few cells
    // more, or with a few cells less.
    std::vector<HexCoord> cells;
    ForEachCell(width, height, [&](int c, int r) { cells.push_back(HexCoord { c, r }); });
    int hexagons = 0;
    for (const PieceRecord& piece : pieces)
        hexagons += std::max(piece.copies, 0) * piece.cellCount;
    const auto contains = [](const Shape& shape, const HexCoord& cell) {
        return std::find(shape.begin(), shape.end(), cell) != shape.end();
    };
    const auto isCell
        = [&](const HexCoord& c) { return IsFieldCell(width, height, c.column, c.row); };
    const int kind = uniform(0, 3);
    Shape free;
    if (kind == 0 || hexagons == 0) {
        const int blockedPercent = uniform(0, 3) * 10;
        for (const HexCoord& cell : cells)
            if (uniform(0, 99) >= blockedPercent)
                free.push_back(cell);
    } else {
        for (const PieceRecord& piece : pieces) {
            for (int copy = 0; copy < piece.copies; ++copy) {
                std::vector<int> included;
                for (int r = 0; r < piece.rotationCount; ++r)
                    if (piece.included[r] != 0)
                        included.push_back(r);
                for (int attempt = 0; attempt < 200 && !included.empty(); ++attempt) {
                    const int r = included[static_cast<std::size_t>(
                        uniform(0, static_cast<int>(included.size()) - 1))];
                    const HexCoord base = free.empty() ? cells[static_cast<std::size_t>(
                                              uniform(0, static_cast<int>(cells.size()) - 1))]
                                                       : free[static_cast<std::size_t>(uniform(
                                                           0, static_cast<int>(free.size()) - 1))];
                    const int dx = uniform(-3, 3);
                    const int dy = 2 * uniform(-3, 3) + (dx % 2 != 0 ? 1 : 0);
                    Shape placed;
                    bool fits = true;
                    bool touches = free.empty();
                    for (int k = 0; k < piece.cellCount && fits; ++k) {
                        const HexCoord cell { base.column + dx + piece.points[r][k].x,
                            base.row + dy + piece.points[r][k].y };
                        fits = isCell(cell) && !contains(free, cell);
                        if (!contains(placed, cell))
                            placed.push_back(cell);
                        for (const HexCoord& step : kDirections)
                            touches = touches
                                || contains(free,
                                    HexCoord { cell.column + step.column, cell.row + step.row });
                    }
                    if (fits && touches) {
                        free.insert(free.end(), placed.begin(), placed.end());
                        break;
                    }
                }
            }
        }
        if (kind == 2) {
            for (int extra = uniform(1, 3); extra > 0 && !free.empty(); --extra) {
                const HexCoord from
                    = free[static_cast<std::size_t>(uniform(0, static_cast<int>(free.size()) - 1))];
                const HexCoord step = kDirections[static_cast<std::size_t>(uniform(0, 5))];
                const HexCoord next { from.column + step.column, from.row + step.row };
                if (isCell(next) && !contains(free, next))
                    free.push_back(next);
            }
        } else if (kind == 3) {
            for (int fewer = uniform(1, 3); fewer > 0 && !free.empty(); --fewer)
                free.erase(free.begin() + uniform(0, static_cast<int>(free.size()) - 1));
        }
    }
    puzzle.field = FieldWithFreeCells(width, height, free);
    SetPieces(puzzle, pieces);
    std::ostringstream description;
    description << width << "x" << height << " free " << free.size() << " hexagons " << hexagons
                << " pieces " << count;
    puzzle.description = description.str();
    return puzzle;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-search-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

Puzzle PolyhexPuzzle(const Shape& shape, const std::vector<int>& sizes)
{
    Puzzle puzzle;
    puzzle.field = FieldFor(shape);
    SetPieces(puzzle, PolyhexSet(sizes));
    return puzzle;
}

Shape AllCellsBut(int width, int height, const Shape& blocked)
{
    Shape shape;
    ForEachCell(width, height, [&](int c, int r) {
        for (const HexCoord& b : blocked)
            if (b.column == c && b.row == r)
                return;
        shape.push_back(HexCoord { c, r });
    });
    return shape;
}

} // namespace kv::test
