#include "core/search/engine/symmetry.h"

#include <algorithm>
#include <map>

namespace kv {

namespace {

// Axial coordinates of a cell: q the column, r = (doubled row - column) / 2.
struct Axial
{
    int q = 0;
    int r = 0;
    friend auto operator<=>(const Axial&, const Axial&) = default;
};

Axial ToAxial(HexCoord cell)
{
    return { cell.column, (cell.row - cell.column) / 2 };
}

HexCoord FromAxial(Axial a)
{
    return { a.q, 2 * a.r + a.q };
}

} // namespace

HexCoord TransformHex(int t, HexCoord cell)
{
    Axial a = ToAxial(cell);
    if (t >= 6)
        a = { -a.q, a.r + a.q }; // column negated, doubled row kept
    for (int k = 0; k < t % 6; ++k)
        a = { -a.r, a.q + a.r }; // one turn by 60 degrees
    return FromAxial(a);
}

namespace {

using PlacementMaps = std::vector<std::vector<std::int32_t>>;

// Per symmetry of the field (the identity first), the image of each placement: those of the
// twelve transformations that, after a shift, map the free cells onto themselves and every
// placement of a piece with copies onto a placement of the same piece (-1 for the placements
// of pieces without copies).
PlacementMaps GroupMaps(const PlacementModel& model,
    const std::array<std::int32_t, kMaxPieces>& copies, const CopyHexagons& copyHexagons)
{
    PlacementMaps maps;
    const PlacementTable& table = model.table;
    const std::int32_t m = model.FreeCellCount();
    const std::int32_t n = model.PlacementCount();
    const auto hasCopies = [&](std::int32_t p) {
        return p >= 0 && p < kMaxPieces && copies[static_cast<std::size_t>(p)] > 0;
    };

    std::map<Axial, std::int32_t> cellOf;
    Axial least {};
    for (std::int32_t c = 0; c < m; ++c) {
        const Axial a = ToAxial(table.freeCells[static_cast<std::size_t>(c)]);
        cellOf.emplace(a, c);
        least = c == 0 ? a : std::min(least, a);
    }
    // (piece, cells ascending) -> placement number.
    std::map<std::vector<std::int32_t>, std::int32_t> placementOf;
    const auto key = [&](std::int32_t q, const std::vector<std::int32_t>* cellMap) {
        std::vector<std::int32_t> k;
        k.push_back(model.pieceOf[static_cast<std::size_t>(q)]);
        for (std::int32_t i = model.cellStart[static_cast<std::size_t>(q)];
             i < model.cellStart[static_cast<std::size_t>(q) + 1]; ++i) {
            const std::int32_t c = model.cells[static_cast<std::size_t>(i)];
            k.push_back(cellMap != nullptr ? (*cellMap)[static_cast<std::size_t>(c)] : c);
        }
        std::sort(k.begin() + 1, k.end());
        return k;
    };
    for (std::int32_t q = 0; q < n; ++q) {
        if (hasCopies(model.pieceOf[static_cast<std::size_t>(q)]))
            placementOf.emplace(key(q, nullptr), q);
    }

    // With fewer hexagons than free cells a cover ends when the pieces run out, and which cells
    // stay free follows the order of the search (a cell it chooses must be covered): that set
    // of covers is not closed under the field's symmetries, so no class can be told by them.
    // The group is then the identity alone and every solution is kept; the hexagons of a piece
    // that fits nowhere count too, so every puzzle whose hexagons fall short names one symmetry.
    const int transforms
        = copyHexagons.hexagons + copyHexagons.unplacedHexagons < m ? 1 : kHexTransforms;

    for (int t = 0; t < transforms; ++t) {
        // The shift takes the least image cell onto the least free cell.
        std::vector<Axial> images(static_cast<std::size_t>(m));
        for (std::int32_t c = 0; c < m; ++c)
            images[static_cast<std::size_t>(c)]
                = ToAxial(TransformHex(t, table.freeCells[static_cast<std::size_t>(c)]));
        if (m == 0 && t > 0)
            break;
        const Axial low = m > 0 ? *std::min_element(images.begin(), images.end()) : Axial {};
        std::vector<std::int32_t> cellMap(static_cast<std::size_t>(m), -1);
        bool ok = true;
        for (std::int32_t c = 0; c < m && ok; ++c) {
            const Axial a = images[static_cast<std::size_t>(c)];
            const auto found = cellOf.find({ a.q - low.q + least.q, a.r - low.r + least.r });
            ok = found != cellOf.end();
            if (ok)
                cellMap[static_cast<std::size_t>(c)] = found->second;
        }
        std::vector<std::int32_t> placementMap(static_cast<std::size_t>(n), -1);
        for (std::int32_t q = 0; q < n && ok; ++q) {
            if (!hasCopies(model.pieceOf[static_cast<std::size_t>(q)]))
                continue;
            const auto found = placementOf.find(key(q, &cellMap));
            ok = found != placementOf.end();
            if (ok)
                placementMap[static_cast<std::size_t>(q)] = found->second;
        }
        if (ok)
            maps.push_back(std::move(placementMap));
    }
    return maps;
}

// The pieces with one copy and a placement, into `candidates`; and among them the one whose
// placements fall into the fewest orbits for their number (-1 when there is none).
int FewestOrbits(const PlacementModel& model, const std::array<std::int32_t, kMaxPieces>& copies,
    const PlacementMaps& maps, std::vector<int>& candidates)
{
    const PlacementTable& table = model.table;
    int fewest = -1;
    std::int64_t bestOrbits = 0;
    std::int64_t bestSize = 0;
    for (int p = 0; p < table.pieceCount && p < kMaxPieces; ++p) {
        const std::int32_t first = table.ranges.first[static_cast<std::size_t>(p)];
        const std::int32_t end = table.ranges.end[static_cast<std::size_t>(p)];
        if (copies[static_cast<std::size_t>(p)] != 1 || end <= first)
            continue;
        candidates.push_back(p);
        std::vector<char> seen(static_cast<std::size_t>(end - first), 0);
        std::int64_t orbits = 0;
        for (std::int32_t q = first; q < end; ++q) {
            if (seen[static_cast<std::size_t>(q - first)] != 0)
                continue;
            ++orbits;
            for (const auto& map : maps)
                seen[static_cast<std::size_t>(map[static_cast<std::size_t>(q)] - first)] = 1;
        }
        if (fewest < 0 || orbits * bestSize < bestOrbits * (end - first)) {
            fewest = p;
            bestOrbits = orbits;
            bestSize = end - first;
        }
    }
    return fewest;
}

} // namespace

std::shared_ptr<const SymmetryReduction> MakeSymmetryReduction(const PlacementModel& model,
    const std::array<std::int32_t, kMaxPieces>& copies,
    const std::function<std::uint64_t(const SymmetryReduction&)>& cost)
{
    auto out = std::make_shared<SymmetryReduction>();
    const CopyHexagons copyHexagons = MeasureCopies(model, copies);
    out->maps_ = std::make_shared<const PlacementMaps>(GroupMaps(model, copies, copyHexagons));
    for (int g = 1; g < out->GroupSize(); ++g)
        out->nonIdentity_.push_back(g);

    out->rootMask_.assign(model.placementWords, ~std::uint64_t { 0 });
    if (out->GroupSize() <= 1)
        return out;

    std::vector<int> candidates;
    const int fewest = FewestOrbits(model, copies, *out->maps_, candidates);
    if (fewest < 0)
        return out;

    // Placing the piece first pays when its representatives are few against its placements (a
    // sixth or less); with two or four symmetries the cell choice does better on its own.
    const bool placeFirst = !copyHexagons.unplaceable
        && copyHexagons.hexagons == model.FreeCellCount() && out->GroupSize() >= 6;
    if (!cost || !placeFirst || candidates.size() < 2) {
        out->Restrict(model, fewest, placeFirst);
        return out;
    }
    std::shared_ptr<SymmetryReduction> best;
    std::uint64_t bestCost = 0;
    for (const int p : candidates) {
        auto trial = std::make_shared<SymmetryReduction>(*out);
        trial->Restrict(model, p, placeFirst);
        const std::uint64_t c = cost(*trial);
        if (!best || c < bestCost) {
            best = std::move(trial);
            bestCost = c;
        }
    }
    return best;
}

void SymmetryReduction::Restrict(const PlacementModel& model, int piece, bool placeFirst)
{
    const PlacementTable& table = model.table;
    piece_ = piece;
    placeFirst_ = placeFirst;
    first_ = table.ranges.first[static_cast<std::size_t>(piece_)];
    end_ = table.ranges.end[static_cast<std::size_t>(piece_)];
    rootMask_.assign(model.placementWords, ~std::uint64_t { 0 });
    stabilizers_.assign(static_cast<std::size_t>(end_ - first_), {});
    std::vector<char> seen(static_cast<std::size_t>(end_ - first_), 0);
    for (std::int32_t q = first_; q < end_; ++q) {
        if (seen[static_cast<std::size_t>(q - first_)] != 0) {
            rootMask_[static_cast<std::size_t>(q) / 64] &= ~(std::uint64_t { 1 } << (q % 64));
            continue;
        }
        for (int g = 0; g < GroupSize(); ++g) {
            const std::int32_t image = Image(g, q);
            seen[static_cast<std::size_t>(image - first_)] = 1;
            if (g > 0 && image == q)
                stabilizers_[static_cast<std::size_t>(q - first_)].push_back(g);
        }
    }
}

bool SymmetryReduction::LeastUnder(
    const std::vector<int>& group, const std::int32_t* chosen, int d) const
{
    if (group.empty())
        return true;
    thread_local std::vector<std::int32_t> own;
    thread_local std::vector<std::int32_t> image;
    own.assign(chosen, chosen + d);
    std::sort(own.begin(), own.end());
    image.resize(own.size());
    for (const int g : group) {
        const std::vector<std::int32_t>& map = (*maps_)[static_cast<std::size_t>(g)];
        for (std::size_t i = 0; i < own.size(); ++i)
            image[i] = map[static_cast<std::size_t>(own[i])];
        std::sort(image.begin(), image.end());
        if (image < own)
            return false;
    }
    return true;
}

bool SymmetryReduction::Keep(const std::int32_t* chosen, int d) const
{
    if (maps_->size() <= 1)
        return true;
    if (piece_ >= 0) {
        for (int i = 0; i < d; ++i) {
            if (chosen[i] >= first_ && chosen[i] < end_)
                return LeastUnder(
                    stabilizers_[static_cast<std::size_t>(chosen[i] - first_)], chosen, d);
        }
    }
    return LeastUnder(nonIdentity_, chosen, d);
}

} // namespace kv
