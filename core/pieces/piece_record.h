#pragma once

// One piece of a puzzle with all its distinct orientations ("rotations", mirror images
// included), and the table of the loaded pieces. Plain fixed-size records, copied whole.

#include <array>
#include <cstdint>
#include <string>

namespace kv {

inline constexpr int kMaxPieces = 64;
inline constexpr int kMaxRotations = 12;
inline constexpr int kMaxPoints = 10;
inline constexpr int kMaxLinks = 9;

struct CellLink
{
    std::uint8_t reference = 0; // an earlier hexagon, 0..j for link j
    std::uint8_t direction = 0; // 0..5, the step from the reference to the new hexagon
};

struct PiecePoint
{
    std::int32_t x = 0; // column offset
    std::int32_t y = 0; // doubled-row offset
    friend bool operator==(const PiecePoint&, const PiecePoint&) = default;
};

struct PieceRecord
{
    char name[2] = { ' ', ' ' };
    std::int32_t colourIndex = 0;
    std::int32_t copies = 0;
    std::int32_t rotationCount = 0;
    std::int32_t cellCount = 0;
    CellLink links[kMaxLinks] {};
    std::int32_t included[kMaxRotations] {};
    PiecePoint points[kMaxRotations][kMaxPoints] {};
};

using PieceTable = std::array<PieceRecord, kMaxPieces>;

std::string PieceName(const PieceRecord& piece);

// Builds the twelve candidates (per turn the plain one, then the mirrored one), keeps each that
// differs from all kept before it, in normal position and included. Returns how many were kept;
// the caller stores it in rotationCount. Links are left as they were found.
int GenerateRotations(PieceRecord& piece);

// Shifts rotation r so that its smallest y is 0 and its smallest x is 0 or 1 (keeping x + y even).
void NormaliseRotation(PieceRecord& piece, int rotation);

// True when rotation r holds the same points, in any order, as one of rotations 0 .. r-1.
bool IsDuplicateRotation(const PieceRecord& piece, int rotation);

} // namespace kv
