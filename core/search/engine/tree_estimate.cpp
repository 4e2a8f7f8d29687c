#include "core/search/engine/tree_estimate.h"

#include <algorithm>

namespace kv {

namespace {

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b, std::uint64_t limit)
{
    return a >= limit || b >= limit - a ? limit : a + b;
}

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b, std::uint64_t limit)
{
    if (a == 0 || b == 0)
        return 0;
    return a > limit / b ? limit : std::min(a * b, limit);
}

// FNV-1a over the prefix, mixed into the plan's seed: a subtree's estimate depends only on the
// subtree, never on the order in which the plan was built.
std::uint64_t SeedFor(std::uint64_t seed, std::span<const std::int32_t> prefix)
{
    std::uint64_t h = 0xCBF29CE484222325ull ^ seed;
    for (const std::int32_t q : prefix) {
        auto v = static_cast<std::uint32_t>(q);
        for (int k = 0; k < 4; ++k) {
            h ^= v & 0xFFu;
            h *= 0x100000001B3ull;
            v >>= 8;
        }
    }
    return h;
}

} // namespace

SubtreeEstimator::SubtreeEstimator(const PlacementModel& model, const SearchStart& start)
    : model_(model)
    , start_(start)
{
    const auto n = static_cast<std::size_t>(model.PlacementCount());
    const auto m = static_cast<std::size_t>(model.FreeCellCount());
    alive0_.assign(n, 0);
    count0_.assign(m, 0);
    // A start that keeps one solution per symmetry class leaves out the restricted piece's
    // placements that are not the representatives of their orbits, as the engine does.
    const std::vector<std::uint64_t>* rootMask
        = start.symmetry != nullptr ? &start.symmetry->RootMask() : nullptr;
    for (std::size_t q = 0; q < n; ++q) {
        const std::int32_t p = model.pieceOf[q];
        if (p < 0 || p >= kMaxPieces || start.copies[static_cast<std::size_t>(p)] <= 0)
            continue;
        if (rootMask != nullptr && q / 64 < rootMask->size()
            && (((*rootMask)[q / 64] >> (q % 64)) & 1u) == 0)
            continue;
        alive0_[q] = 1;
        for (auto k = static_cast<std::size_t>(model.cellStart[q]);
             k < static_cast<std::size_t>(model.cellStart[q + 1]); ++k)
            ++count0_[static_cast<std::size_t>(model.cells[k])];
    }
    alive_ = alive0_;
    count_ = count0_;
    covered_.assign(m, 0);
    candidates_.reserve(64);
}

void SubtreeEstimator::Reset()
{
    std::copy(alive0_.begin(), alive0_.end(), alive_.begin());
    std::copy(count0_.begin(), count0_.end(), count_.begin());
    std::fill(covered_.begin(), covered_.end(), std::uint8_t { 0 });
    copies_ = start_.copies;
}

int SubtreeEstimator::ChooseCell() const
{
    std::int32_t best = INT32_MAX;
    int chosen = -2;
    const auto m = static_cast<int>(covered_.size());
    for (int c = 0; c < m; ++c) {
        if (covered_[static_cast<std::size_t>(c)] != 0)
            continue;
        const std::int32_t count = count_[static_cast<std::size_t>(c)];
        if (count < best) {
            if (count == 0)
                return -1;
            best = count;
            chosen = c;
        }
    }
    return chosen;
}

void SubtreeEstimator::Remove(std::int32_t q)
{
    alive_[static_cast<std::size_t>(q)] = 0;
    for (auto k = static_cast<std::size_t>(model_.cellStart[static_cast<std::size_t>(q)]);
         k < static_cast<std::size_t>(model_.cellStart[static_cast<std::size_t>(q) + 1]); ++k)
        --count_[static_cast<std::size_t>(model_.cells[k])];
}

// Puts q on: its cells are covered, every placement sharing a cell with it goes (q itself
// included), and the piece's placements go with its last copy.
void SubtreeEstimator::Place(std::int32_t q)
{
    const auto first = static_cast<std::size_t>(model_.cellStart[static_cast<std::size_t>(q)]);
    const auto last = static_cast<std::size_t>(model_.cellStart[static_cast<std::size_t>(q) + 1]);
    for (std::size_t k = first; k < last; ++k) {
        const auto cell = static_cast<std::size_t>(model_.cells[k]);
        covered_[cell] = 1;
        for (auto j = static_cast<std::size_t>(model_.coverStart[cell]);
             j < static_cast<std::size_t>(model_.coverStart[cell + 1]); ++j) {
            const std::int32_t r = model_.covers[j];
            if (alive_[static_cast<std::size_t>(r)] != 0)
                Remove(r);
        }
    }
    const auto p = static_cast<std::size_t>(model_.pieceOf[static_cast<std::size_t>(q)]);
    if (--copies_[p] == 0) {
        for (std::int32_t r = model_.table.ranges.first[p]; r < model_.table.ranges.end[p]; ++r) {
            if (alive_[static_cast<std::size_t>(r)] != 0)
                Remove(r);
        }
    }
}

TreeEstimate SubtreeEstimator::EstimateTree(
    std::span<const std::int32_t> prefix, int probes, std::uint64_t seed, const StopFlag* stop)
{
    PlanRandom random(SeedFor(seed, prefix));
    int walks = std::max(probes, 1);
    std::uint64_t total = 0;
    std::uint64_t solutions = 0;
    for (int walk = 0; walk < walks; ++walk) {
        if (walk > 0 && StopAsked(stop)) {
            walks = walk;
            break;
        }
        Reset();
        std::int64_t depth = 0;
        for (const std::int32_t q : prefix) {
            if (depth >= start_.totalPieces || q < 0 || q >= model_.PlacementCount())
                return {};
            if (depth == 0 && PieceFirst()) {
                if (alive_[static_cast<std::size_t>(q)] == 0 || q < start_.symmetry->FirstBegin()
                    || q >= start_.symmetry->FirstEnd())
                    return {};
                Place(q);
                ++depth;
                continue;
            }
            const int c = ChooseCell();
            if (c < 0 || alive_[static_cast<std::size_t>(q)] == 0)
                return {};
            const auto begin = model_.cells.begin() + model_.cellStart[static_cast<std::size_t>(q)];
            const auto end
                = model_.cells.begin() + model_.cellStart[static_cast<std::size_t>(q) + 1];
            if (!std::binary_search(begin, end, c))
                return {};
            Place(q);
            ++depth;
        }
        std::uint64_t sum = 0;
        std::uint64_t weight = 1;
        // The walk's leaf: a complete cover (every copy placed, or no cell left uncovered) weighs
        // as its share of the solutions, a dead end as none.
        std::uint64_t solution = 0;
        while (true) {
            sum = SaturatingAdd(sum, weight, kMaxEstimate);
            if (depth >= start_.totalPieces) {
                solution = weight;
                break;
            }
            candidates_.clear();
            if (depth == 0 && PieceFirst()) {
                for (std::int32_t r = start_.symmetry->FirstBegin();
                     r < start_.symmetry->FirstEnd(); ++r) {
                    if (alive_[static_cast<std::size_t>(r)] != 0)
                        candidates_.push_back(r);
                }
                if (candidates_.empty())
                    break;
            } else {
                const int c = ChooseCell();
                if (c < 0) {
                    solution = c == -2 ? weight : 0;
                    break;
                }
                const auto cell = static_cast<std::size_t>(c);
                for (auto j = static_cast<std::size_t>(model_.coverStart[cell]);
                     j < static_cast<std::size_t>(model_.coverStart[cell + 1]); ++j) {
                    const std::int32_t r = model_.covers[j];
                    if (alive_[static_cast<std::size_t>(r)] != 0)
                        candidates_.push_back(r);
                }
            }
            const auto branches = static_cast<std::uint32_t>(candidates_.size());
            weight = SaturatingMultiply(weight, branches, kMaxEstimate);
            Place(candidates_[random.Below(branches)]);
            ++depth;
        }
        total = SaturatingAdd(total, sum, kMaxEstimate * static_cast<std::uint64_t>(walks));
        solutions
            = SaturatingAdd(solutions, solution, kMaxEstimate * static_cast<std::uint64_t>(walks));
    }
    const auto mean = [walks](std::uint64_t sum) {
        return std::min(sum / static_cast<std::uint64_t>(walks), SubtreeEstimator::kMaxEstimate);
    };
    return TreeEstimate { std::max<std::uint64_t>(1, mean(total)), mean(solutions) };
}

std::shared_ptr<const SymmetryReduction> MakeEstimatedSymmetryReduction(
    const PlacementModel& model, const SearchStart& start)
{
    // Enough walks that the estimates of the candidates' trees rank them as their real sizes
    // do on the fields tried (the side-4 hexagon's ten trees differ by up to 2.5 times), within
    // a budget of walks shared by all candidates, so that a field of many pieces is not held
    // up for long.
    constexpr int kMostProbes = 256;
    constexpr int kLeastProbes = 16;
    constexpr int kWalks = 4096;
    constexpr std::uint64_t kSeed = 0x756E69717565ull;
    int candidates = 0;
    for (int p = 0; p < model.table.pieceCount && p < kMaxPieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        candidates
            += start.copies[i] == 1 && model.table.ranges.end[i] > model.table.ranges.first[i];
    }
    const int probes = std::clamp(kWalks / std::max(candidates, 1), kLeastProbes, kMostProbes);
    SearchStart trial = start;
    return MakeSymmetryReduction(model, start.copies, [&](const SymmetryReduction& reduction) {
        // The estimator only reads the reduction while it is made: a non-owning pointer.
        trial.symmetry = std::shared_ptr<const SymmetryReduction>(
            std::shared_ptr<const SymmetryReduction> {}, &reduction);
        SubtreeEstimator estimator(model, trial);
        return estimator.Estimate({}, probes, kSeed);
    });
}

} // namespace kv
