#pragma once

// The cell choice of the bitset engine, out of line so that it can be compiled once for the
// processor's population-count instruction and once without it, and picked when the program
// loads.

#include <cstddef>
#include <cstdint>

namespace kv {

// The empty words (no bits, each with the index of some word of R) that follow R's words in
// CellChoiceInput, so that counts go four words at a time without a remainder.
inline constexpr int kLivePadding = 3;

struct CellChoiceInput
{
    // R: its words that hold a placement, ascending, as index and bits, followed by
    // kLivePadding empty words.
    const std::uint16_t* liveIndex = nullptr;
    const std::uint64_t* liveBits = nullptr;
    std::int32_t liveCount = 0;
    const std::uint64_t* cover = nullptr; // C[c] at c * words
    std::size_t words = 0;
    const std::uint64_t* uncovered = nullptr; // the uncovered free cells
    std::size_t cellWords = 0;
    // Cells to look at first (any cells; the covered ones are passed over), as the words of a
    // cell bitset that hold one: index and bits.
    const std::int32_t* firstIndex = nullptr;
    const std::uint64_t* firstBits = nullptr;
    std::int32_t firstCount = 0;
};

inline constexpr int kChoiceDeadEnd = -1;
inline constexpr int kChoiceComplete = -2;

// The uncovered cell with the fewest remaining placements, ties to the lowest number;
// kChoiceDeadEnd when an uncovered cell has none, kChoiceComplete when none is uncovered.
int ChooseFewestCandidates(const CellChoiceInput& in);

} // namespace kv
