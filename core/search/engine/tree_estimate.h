#pragma once

// How large a subtree of the search is, estimated without searching it.
//
// Estimates follow Knuth's random-probe method: walk from the subtree's root to a leaf, at every
// node taking one of its c candidates at random and multiplying the product of the c's so far;
// the sum of those products over the path is an unbiased estimate of the number of nodes below
// the root. The walk uses the same cell choice as the search (the uncovered cell with the fewest
// remaining placements, ties to the lowest number) on the same placements, so it samples exactly
// the tree the engine searches (with a symmetry reduction in the start: the reduced tree, its
// piece placed first where the engine places it first). All arithmetic is on integers and the
// random numbers come from a generator defined here, so a plan is the same on every machine for
// the same input.

#include "core/search/engine/placements.h"
#include "core/search/engine/search_engine.h"
#include "core/search/engine/stop_flag.h"
#include "core/search/engine/symmetry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kv {

// A small random generator (SplitMix64), every step of it written out here, so that it gives
// the same numbers on every platform.
class PlanRandom
{
public:
    explicit PlanRandom(std::uint64_t seed)
        : state_(seed)
    { }
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform enough in 0 .. bound-1 for bound >= 1.
    std::uint32_t Below(std::uint32_t bound)
    {
        return static_cast<std::uint32_t>(((Next() >> 32) * bound) >> 32);
    }

private:
    std::uint64_t state_;
};

// A subtree's size, and the solutions among its leaves, as the probes estimate them.
struct TreeEstimate
{
    std::uint64_t nodes = 0;
    std::uint64_t solutions = 0;
};

// Estimates of subtree sizes by random probes, sharing one read-only model.
class SubtreeEstimator
{
public:
    // Estimates saturate here, so that sums of many of them stay far from overflow.
    static constexpr std::uint64_t kMaxEstimate = std::uint64_t { 1 } << 40;

    SubtreeEstimator(const PlacementModel& model, const SearchStart& start);

    // The mean over `probes` walks of Knuth's estimate of the nodes of the subtree below
    // `prefix` (its root included), at least 1. 0 when the prefix is not a path the search
    // takes. `stop` is read before every walk; once requested, the walks made so far give the
    // estimate, which is then not to be relied on.
    std::uint64_t Estimate(std::span<const std::int32_t> prefix, int probes, std::uint64_t seed,
        const StopFlag* stop = nullptr)
    {
        return EstimateTree(prefix, probes, seed, stop).nodes;
    }
    // The same, with the mean over the walks of the weight of the solution each ends at (0 for
    // a walk that ends at a dead end): Knuth's estimate of the complete covers below the
    // prefix, before a symmetry reduction keeps one per class.
    TreeEstimate EstimateTree(std::span<const std::int32_t> prefix, int probes, std::uint64_t seed,
        const StopFlag* stop = nullptr);

private:
    // The cell the search chooses in the current state: a free-cell number, -1 for a dead end,
    // -2 when no cell is uncovered.
    int ChooseCell() const;
    // Whether depth 0 branches over the symmetry reduction's piece instead of a cell.
    bool PieceFirst() const { return start_.symmetry != nullptr && start_.symmetry->PlaceFirst(); }
    void Place(std::int32_t q);
    void Remove(std::int32_t q);
    void Reset();

    const PlacementModel& model_;
    SearchStart start_;
    std::vector<std::uint8_t> alive0_;
    std::vector<std::int32_t> count0_;
    std::vector<std::uint8_t> alive_; // per placement: remaining
    std::vector<std::int32_t> count_; // per cell: remaining placements covering it
    std::vector<std::uint8_t> covered_;
    std::array<std::int32_t, kMaxPieces> copies_ {};
    std::vector<std::int32_t> candidates_;
};

// The symmetry reduction of `model` for `start`'s copies (see MakeSymmetryReduction) that
// restricts, among the pieces it may restrict, the one whose search tree the estimator above
// rates smallest. The same on every machine, so the shares of a search agree on it.
std::shared_ptr<const SymmetryReduction> MakeEstimatedSymmetryReduction(
    const PlacementModel& model, const SearchStart& start);

} // namespace kv
