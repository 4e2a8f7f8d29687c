#include "core/search/count/memo_problem.h"

#include <numeric>

namespace kv::memo {

std::vector<std::int32_t> OrderPositions(const PlacementModel& model, SweepOrder order)
{
    const std::int32_t m = model.FreeCellCount();
    std::vector<std::int32_t> position(static_cast<std::size_t>(m));
    std::iota(position.begin(), position.end(), 0);
    if (order != SweepOrder::Rows && order != SweepOrder::Slants)
        return position;
    std::vector<std::int32_t> cells(static_cast<std::size_t>(m));
    std::iota(cells.begin(), cells.end(), 0);
    const auto& free = model.table.freeCells;
    // A slant is a line of cells one step down-right from each other: its doubled row less
    // its column is the same along it.
    const auto line = [&](const HexCoord& cell) {
        return order == SweepOrder::Rows ? cell.row : cell.row - cell.column;
    };
    std::stable_sort(cells.begin(), cells.end(), [&](std::int32_t a, std::int32_t b) {
        const HexCoord& x = free[static_cast<std::size_t>(a)];
        const HexCoord& y = free[static_cast<std::size_t>(b)];
        return line(x) != line(y) ? line(x) < line(y) : x.column < y.column;
    });
    for (std::int32_t k = 0; k < m; ++k)
        position[static_cast<std::size_t>(cells[static_cast<std::size_t>(k)])] = k;
    return position;
}

int Reach(const PlacementModel& model, const std::vector<std::int32_t>& position)
{
    int reach = 0;
    for (std::int32_t q = 0; q < model.PlacementCount(); ++q) {
        std::int32_t low = std::numeric_limits<std::int32_t>::max();
        std::int32_t high = -1;
        for (std::int32_t k = model.cellStart[static_cast<std::size_t>(q)];
             k < model.cellStart[static_cast<std::size_t>(q) + 1]; ++k) {
            const std::int32_t p
                = position[static_cast<std::size_t>(model.cells[static_cast<std::size_t>(k)])];
            low = std::min(low, p);
            high = std::max(high, p);
        }
        if (high >= 0)
            reach = std::max(reach, high - low);
    }
    return reach;
}

namespace {

// Where each piece's copies left are in the key, and what they are made of: kept (the piece has
// copies and placements), the class of interchangeable pieces it belongs to (its first piece;
// -1 for none), the copies its field must hold (its class's largest), its field's word and
// shift, and the fewest cells a copy of it covers (an orbit's cells per placement).
struct CopyFields
{
    int pieces = 0;
    std::array<bool, kMaxPieces> kept {};
    std::array<std::int32_t, kMaxPieces> classOf {};
    std::array<std::int32_t, kMaxPieces> copies {};
    std::array<std::int32_t, kMaxPieces> word {};
    std::array<std::int32_t, kMaxPieces> shift {};
    std::array<std::int32_t, kMaxPieces> perCopy {};

    Word Mask(std::size_t i) const
    {
        const auto bits
            = static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(copies[i])));
        return ((Word { 1 } << bits) - 1) << static_cast<unsigned>(shift[i]);
    }
};

// Interchangeable pieces (the same cell sets, the restricted piece never among them) form
// a class; each of its fields is as wide as its largest copies need.
void FindClasses(const PlacementModel& model, const SearchStart& start, const ProblemShape& shape,
    CopyFields& fields)
{
    std::vector<std::vector<std::vector<std::int32_t>>> signatures;
    std::vector<std::int32_t> signatureClass;
    for (int p = 0; p < fields.pieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        fields.copies[i] = start.copies[i];
        fields.classOf[i] = -1;
        if (!fields.kept[i] || p == shape.piece)
            continue;
        std::vector<std::vector<std::int32_t>> signature;
        for (std::int32_t q = model.table.ranges.first[i]; q < model.table.ranges.end[i]; ++q) {
            const auto first = model.cells.begin() + model.cellStart[static_cast<std::size_t>(q)];
            const auto last
                = model.cells.begin() + model.cellStart[static_cast<std::size_t>(q) + 1];
            std::vector<std::int32_t> cells(first, last);
            cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
            signature.push_back(std::move(cells));
        }
        std::sort(signature.begin(), signature.end());
        const auto found = std::find(signatures.begin(), signatures.end(), signature);
        if (found == signatures.end()) {
            signatures.push_back(std::move(signature));
            signatureClass.push_back(static_cast<std::int32_t>(p));
            fields.classOf[i] = static_cast<std::int32_t>(p);
        } else {
            fields.classOf[i]
                = signatureClass[static_cast<std::size_t>(found - signatures.begin())];
        }
    }
    for (int p = 0; p < fields.pieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (fields.classOf[i] >= 0 && fields.classOf[i] != p) {
            auto& leader = fields.copies[static_cast<std::size_t>(fields.classOf[i])];
            leader = std::max(leader, fields.copies[i]);
        }
    }
    for (int p = 0; p < fields.pieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (fields.classOf[i] >= 0)
            fields.copies[i] = fields.copies[static_cast<std::size_t>(fields.classOf[i])];
    }
}

// The copy fields of the kept pieces after the cells' bits, a field never across two words, and
// the key's size, the required piece and the root that follow from them.
void LayOutKey(Problem& pb, const SearchStart& start, const ProblemShape& shape, std::int32_t m,
    CopyFields& fields)
{
    std::size_t bit = static_cast<std::size_t>(m);
    for (int p = 0; p < fields.pieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (!fields.kept[i])
            continue;
        const auto bits = static_cast<std::size_t>(
            std::bit_width(static_cast<std::uint32_t>(fields.copies[i])));
        if (bit % 64 + bits > 64)
            bit += 64 - bit % 64;
        fields.word[i] = static_cast<std::int32_t>(bit / 64);
        fields.shift[i] = static_cast<std::int32_t>(bit % 64);
        bit += bits;
    }
    for (int p = 0; p < kMaxPieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        pb.pieceWord[i] = fields.kept[i] ? fields.word[i] : -1;
        pb.pieceShift[i] = fields.shift[i];
    }
    if (shape.required && shape.piece >= 0 && shape.piece < fields.pieces
        && fields.kept[static_cast<std::size_t>(shape.piece)]) {
        const auto i = static_cast<std::size_t>(shape.piece);
        const auto bits
            = static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(start.copies[i])));
        pb.requiredWord = static_cast<std::size_t>(fields.word[i]);
        pb.requiredMask = ((Word { 1 } << bits) - 1) << static_cast<unsigned>(fields.shift[i]);
    }
    pb.keyWords = std::max(pb.cellWords, (bit + 63) / 64);
    pb.lastCells = m % 64 == 0 ? (m == 0 ? Word { 0 } : ~Word { 0 }) : (Word { 1 } << (m % 64)) - 1;
    pb.root.assign(pb.keyWords, 0);
    for (std::int32_t c = 0; c < m; ++c) {
        const auto p = static_cast<std::size_t>(pb.position[static_cast<std::size_t>(c)]);
        pb.root[p / 64] |= Word { 1 } << (p % 64);
    }
    for (int p = 0; p < fields.pieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (fields.kept[i])
            pb.root[static_cast<std::size_t>(fields.word[i])] |= static_cast<Word>(start.copies[i])
                << static_cast<unsigned>(fields.shift[i]);
    }
}

// The kept placements (or orbits) with their masks over the order, each in the list of its
// first cell (sweeping) or of all its cells (fewest), and the fewest cells a copy covers.
void AddPlacements(Problem& pb, const PlacementModel& model, const ProblemShape& shape,
    CopyFields& fields, std::vector<std::vector<std::int32_t>>& lists)
{
    std::int32_t keptCount = 0;
    std::vector<std::int32_t> orbit;
    std::vector<std::int32_t> orbitCells;
    fields.perCopy.fill(std::numeric_limits<std::int32_t>::max());
    for (std::int32_t q = 0; q < model.PlacementCount(); ++q) {
        const std::int32_t piece = model.pieceOf[static_cast<std::size_t>(q)];
        if (piece < 0 || piece >= fields.pieces || !fields.kept[static_cast<std::size_t>(piece)])
            continue;
        if (piece == shape.piece
            && !std::binary_search(shape.places.begin(), shape.places.end(), q))
            continue;
        orbit.assign(1, q);
        if (shape.symmetry != nullptr && shape.g > 0) {
            // The orbit of q under g, kept once, at its lowest placement.
            for (std::int32_t r = shape.symmetry->Image(shape.g, q); r != q && r >= 0;
                 r = shape.symmetry->Image(shape.g, r))
                orbit.push_back(r);
            if (*std::min_element(orbit.begin(), orbit.end()) != q)
                continue;
        }
        const auto pi = static_cast<std::size_t>(piece);
        if (static_cast<std::int32_t>(orbit.size()) > fields.copies[pi])
            continue; // more placements than copies: never put on
        // The cells of each placement once (a piece may name a cell twice), then all of them.
        orbitCells.clear();
        for (const std::int32_t r : orbit) {
            const std::size_t from = orbitCells.size();
            for (std::int32_t k = model.cellStart[static_cast<std::size_t>(r)];
                 k < model.cellStart[static_cast<std::size_t>(r) + 1]; ++k)
                orbitCells.push_back(model.cells[static_cast<std::size_t>(k)]);
            const auto begin = orbitCells.begin() + static_cast<std::ptrdiff_t>(from);
            std::sort(begin, orbitCells.end());
            orbitCells.erase(std::unique(begin, orbitCells.end()), orbitCells.end());
        }
        if (orbitCells.empty())
            continue;
        std::sort(orbitCells.begin(), orbitCells.end());
        if (std::adjacent_find(orbitCells.begin(), orbitCells.end()) != orbitCells.end())
            continue; // two placements of the orbit share a cell: in no cover g keeps
        const std::size_t at = pb.masks.size();
        pb.masks.resize(at + pb.cellWords, 0);
        std::int32_t low = std::numeric_limits<std::int32_t>::max();
        std::int32_t high = -1;
        for (const std::int32_t cell : orbitCells) {
            const auto p = static_cast<std::size_t>(pb.position[static_cast<std::size_t>(cell)]);
            pb.masks[at + p / 64] |= Word { 1 } << (p % 64);
            low = std::min(low, static_cast<std::int32_t>(p));
            high = std::max(high, static_cast<std::int32_t>(p));
            if (pb.rule == CountRule::FewestCandidates)
                lists[p].push_back(keptCount);
        }
        if (pb.rule != CountRule::FewestCandidates)
            lists[static_cast<std::size_t>(low)].push_back(keptCount);
        pb.firstWord.push_back(low / 64);
        pb.lastWord.push_back(high / 64);
        pb.fieldWord.push_back(fields.word[pi]);
        pb.fieldUnit.push_back(
            static_cast<Word>(orbit.size()) << static_cast<unsigned>(fields.shift[pi]));
        pb.fieldMask.push_back(fields.Mask(pi));
        fields.perCopy[pi] = std::min(
            fields.perCopy[pi], static_cast<std::int32_t>(orbitCells.size() / orbit.size()));
        ++keptCount;
    }
}

// The caps (a piece of one copy is never capped below it) and the classes.
void AddCopyCaps(Problem& pb, const CopyFields& fields)
{
    constexpr std::int32_t kNone = std::numeric_limits<std::int32_t>::max();
    std::vector<std::vector<Problem::CopyCap>> members(static_cast<std::size_t>(fields.pieces));
    for (int p = 0; p < fields.pieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        if (!fields.kept[i])
            continue;
        const Problem::CopyCap field { fields.word[i], fields.shift[i], fields.Mask(i),
            std::max<std::int32_t>(fields.perCopy[i] == kNone ? 1 : fields.perCopy[i], 1) };
        if (fields.copies[i] >= 2 && fields.perCopy[i] != kNone)
            pb.caps.push_back(field);
        if (fields.classOf[i] >= 0)
            members[static_cast<std::size_t>(fields.classOf[i])].push_back(field);
    }
    for (std::vector<Problem::CopyCap>& classFields : members)
        if (classFields.size() >= 2)
            pb.classes.push_back(std::move(classFields));
}

} // namespace

Problem MakeProblem(const PlacementModel& model, const SearchStart& start, CountRule rule,
    const ProblemShape& shape)
{
    Problem pb;
    pb.rule = rule;
    const std::int32_t m = model.FreeCellCount();
    pb.cellWords = std::max<std::size_t>(1, (static_cast<std::size_t>(m) + 63) / 64);
    pb.total = start.totalPieces;
    pb.position = OrderPositions(model,
        rule == CountRule::SweepRows         ? SweepOrder::Rows
            : rule == CountRule::SweepSlants ? SweepOrder::Slants
                                             : SweepOrder::Columns);

    CopyFields fields;
    fields.pieces = std::clamp(model.PieceCount(), 0, kMaxPieces);
    for (int p = 0; p < fields.pieces; ++p) {
        const auto i = static_cast<std::size_t>(p);
        fields.kept[i]
            = start.copies[i] > 0 && model.table.ranges.first[i] < model.table.ranges.end[i];
    }
    FindClasses(model, start, shape, fields);
    LayOutKey(pb, start, shape, m, fields);
    std::vector<std::vector<std::int32_t>> lists(static_cast<std::size_t>(m));
    AddPlacements(pb, model, shape, fields, lists);
    AddCopyCaps(pb, fields);
    pb.Normalise(pb.root.data());
    pb.listStart.assign(static_cast<std::size_t>(m) + 1, 0);
    for (std::int32_t c = 0; c < m; ++c) {
        const auto i = static_cast<std::size_t>(c);
        pb.listStart[i + 1] = pb.listStart[i] + static_cast<std::int32_t>(lists[i].size());
        pb.list.insert(pb.list.end(), lists[i].begin(), lists[i].end());
        pb.maxList = std::max(pb.maxList, lists[i].size());
    }
    return pb;
}

} // namespace kv::memo
