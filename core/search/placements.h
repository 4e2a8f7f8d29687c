#pragma once

#include <cstdint>

namespace kv {

// A placement as stored in memory, in the records work file and in the solutions file: four
// signed 32-bit integers, little-endian on disk.
struct PlacementRecord {
    std::int32_t piece = 0; // position in the PieceTable
    std::int32_t rotation = 0;
    std::int32_t column = 0; // anchor column
    std::int32_t row = 0; // anchor doubled row
    friend bool operator==(const PlacementRecord&, const PlacementRecord&) = default;
};

inline constexpr int kPlacementRecordBytes = 16;

} // namespace kv
