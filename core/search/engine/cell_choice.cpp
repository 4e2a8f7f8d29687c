#include "core/search/engine/cell_choice.h"

#include <bit>
#include <limits>

namespace kv {

namespace {

// Cell c's count over any number of live words of R, given up as soon as it reaches `limit`:
// the result is exact below the limit, and at least the limit otherwise. Always inlined, so
// that it is compiled for the instruction set of each version of the choice.
struct CountAnyWords
{
    const CellChoiceInput& in;

    [[gnu::always_inline]] int operator()(const std::uint64_t* row, int limit) const
    {
        const std::uint16_t* index = in.liveIndex;
        const std::uint64_t* bits = in.liveBits;
        const std::int32_t live = in.liveCount;
        int count = 0;
        // The empty words after the last live one make up the last four.
        for (std::int32_t k = 0; k < live; k += 4) {
            count += std::popcount(bits[k] & row[index[k]])
                + std::popcount(bits[k + 1] & row[index[k + 1]])
                + std::popcount(bits[k + 2] & row[index[k + 2]])
                + std::popcount(bits[k + 3] & row[index[k + 3]]);
            if (count >= limit)
                return count;
        }
        return count;
    }
};

// Cell c's exact count when R has at most kWords live words (the empty words after them fill
// up the rest): the words are read once per choice, not once per cell.
template <std::size_t kWords> struct CountFewWords
{
    std::uint16_t index[kWords];
    std::uint64_t bits[kWords];

    [[gnu::always_inline]] explicit CountFewWords(const CellChoiceInput& in)
    {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < kWords; ++k) {
            index[k] = in.liveIndex[k];
            bits[k] = in.liveBits[k];
        }
    }
    [[gnu::always_inline]] int operator()(const std::uint64_t* row, int) const
    {
        int count = 0;
#pragma GCC unroll 4
        for (std::size_t k = 0; k < kWords; ++k)
            count += std::popcount(bits[k] & row[index[k]]);
        return count;
    }
};

// Whether cell c has a candidate; when it beats the best cell so far, it becomes the best. A
// cell numbered below the best cell wins a tie, so its count may go one higher before it stops
// (`chosen` starts negative, below every cell). A count of 0 always beats the best, so the dead
// end needs no test of its own on the way of a cell that loses.
template <class Count>
[[gnu::always_inline]] inline bool Consider(
    const CellChoiceInput& in, const Count& count, int c, int& best, int& chosen)
{
    const int limit = best + (c < chosen ? 1 : 0);
    const int n = count(in.cover + static_cast<std::size_t>(c) * in.words, limit);
    if (n >= limit)
        return true;
    best = n;
    chosen = c;
    return n != 0;
}

// The choice itself, for one way of counting.
template <class Count>
[[gnu::always_inline]] inline int Choose(const CellChoiceInput& in, const Count& count)
{
    int best = std::numeric_limits<int>::max();
    int chosen = kChoiceComplete;
    for (std::int32_t j = 0; j < in.firstCount; ++j) {
        const auto cw = static_cast<std::size_t>(in.firstIndex[j]);
        for (std::uint64_t cells = in.firstBits[j] & in.uncovered[cw]; cells != 0;
             cells &= cells - 1) {
            if (!Consider(
                    in, count, static_cast<int>(cw * 64) + std::countr_zero(cells), best, chosen))
                return kChoiceDeadEnd;
        }
    }
    std::int32_t j = 0;
    for (std::size_t cw = 0; cw < in.cellWords; ++cw) {
        std::uint64_t cells = in.uncovered[cw];
        // The cells looked at first are not looked at again.
        if (j < in.firstCount && static_cast<std::size_t>(in.firstIndex[j]) == cw)
            cells &= ~in.firstBits[j++];
        for (; cells != 0; cells &= cells - 1) {
            if (!Consider(
                    in, count, static_cast<int>(cw * 64) + std::countr_zero(cells), best, chosen))
                return kChoiceDeadEnd;
        }
    }
    return chosen;
}

} // namespace

// The counts are recomputed from R at every node, but only over the words of R that still
// hold a placement: a few levels down that is a handful of words, whatever the size of the
// whole bitset. The cells next to the last placement come first: a dead end is most often
// there, and the best count there lets every other cell's count stop early, as soon as it
// cannot win any more (at the best count for a cell numbered above the best cell, one past it
// for a cell numbered below, which wins a tie). The first count of 0 is a dead end.
//
// The resolver that picks a clone runs before ThreadSanitizer's runtime is set up and crashes
// there, so a ThreadSanitizer build keeps the one default version.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
int ChooseFewestCandidates(const CellChoiceInput& in)
{
    // A few levels down R has only a few live words: then they are read once, and each count is
    // a fixed handful of words without a loop.
    if (in.liveCount <= 1)
        return Choose(in, CountFewWords<1>(in));
    if (in.liveCount <= 2)
        return Choose(in, CountFewWords<2>(in));
    if (in.liveCount <= 4)
        return Choose(in, CountFewWords<4>(in));
    return Choose(in, CountAnyWords { in });
}

} // namespace kv
