#include "piece_record.h"

#include "core/field/hex_geometry.h"

#include <algorithm>

namespace kv {

namespace {

// The number of points of a rotation that may be touched: cellCount, kept inside the record so
// that a damaged count can never reach past the point arrays.
int UsedPoints(const PieceRecord& piece)
{
    return std::clamp(piece.cellCount, 1, kMaxPoints);
}

// Normal position starts its running minimum here; a piece of at most ten hexagons built from
// (0, 0) never reaches it.
constexpr std::int32_t kMinimumStart = 100;

// Builds candidate `slot` from the links with the given directions, plain or mirrored.
void BuildCandidate(PieceRecord& piece, int slot, const int (&directions)[kMaxLinks], bool mirrored)
{
    const auto& steps = mirrored ? kMirroredDirections : kDirections;
    PiecePoint* points = piece.points[slot];
    points[0] = PiecePoint { 0, 0 };
    const int count = UsedPoints(piece);
    for (int j = 0; j + 1 < count; ++j) {
        const CellLink& link = piece.links[j];
        // A reference beyond j has no point yet; the reader never stores one, and clamping keeps
        // a damaged record inside the array.
        const int reference = std::min<int>(link.reference, j);
        const HexCoord step = steps[static_cast<std::size_t>(directions[j])];
        points[j + 1]
            = PiecePoint { points[reference].x + step.column, points[reference].y + step.row };
    }
}

} // namespace

std::string PieceName(const PieceRecord& piece)
{
    return std::string(piece.name, 2);
}

int GenerateRotations(PieceRecord& piece)
{
    // The turns work on a copy of the directions, so the links stay exactly as they were found,
    // even a direction outside 0..5 (which is taken modulo 6).
    int directions[kMaxLinks] {};
    for (int j = 0; j < kMaxLinks; ++j)
        directions[j] = piece.links[j].direction % 6;

    int kept = 0;
    for (int turn = 0; turn < 6; ++turn) {
        for (const bool mirrored : { false, true }) {
            BuildCandidate(piece, kept, directions, mirrored);
            NormaliseRotation(piece, kept);
            piece.included[kept] = 1;
            if (!IsDuplicateRotation(piece, kept))
                ++kept;
        }
        for (int& direction : directions)
            direction = (direction + 1) % 6;
    }
    return kept;
}

void NormaliseRotation(PieceRecord& piece, int rotation)
{
    if (rotation < 0 || rotation >= kMaxRotations)
        return;
    PiecePoint* points = piece.points[rotation];
    const int count = UsedPoints(piece);
    std::int32_t mx = kMinimumStart;
    std::int32_t my = kMinimumStart;
    for (int k = 0; k < count; ++k) {
        mx = std::min(mx, points[k].x);
        my = std::min(my, points[k].y);
    }
    // Keep x + y even for every point, so a rotation added to a cell lands on cells.
    if ((mx + my) % 2 != 0)
        mx -= 1;
    for (int k = 0; k < count; ++k) {
        points[k].x -= mx;
        points[k].y -= my;
    }
}

bool IsDuplicateRotation(const PieceRecord& piece, int rotation)
{
    if (rotation <= 0 || rotation >= kMaxRotations)
        return false;
    const int count = UsedPoints(piece);
    const PiecePoint* candidate = piece.points[rotation];
    for (int i = 0; i < rotation; ++i) {
        const PiecePoint* earlier = piece.points[i];
        const bool all_found = std::all_of(earlier, earlier + count, [&](const PiecePoint& p) {
            return std::find(candidate, candidate + count, p) != candidate + count;
        });
        if (all_found)
            return true;
    }
    return false;
}

} // namespace kv
