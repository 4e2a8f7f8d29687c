#pragma once

// The exact-cover search over the placements of a PlacementModel.
//
// What the search does, observably. At every node it picks the uncovered free cell that the
// fewest remaining placements can cover (remaining: no overlap with the covered cells, and the
// piece has a copy left); ties go to the lowest free-cell number. It then tries, in ascending
// placement number (which is piece table order, then placement order within the piece), every
// remaining placement that covers that cell. A cover is complete when every copy has been
// placed (depth >= TotalPieces) or when no uncovered free cell is left; a node whose first
// uncovered cell without candidates is reached is a dead end.
//
// How it does it cheaply. The model is laid out as a dancing-links matrix in flat index arrays:
// one column per free cell, one per piece, one row per placement (its cells, then its piece).
// Each cell column's list holds exactly the remaining placements that cover the cell, in
// ascending placement number, and its length is the cell's candidate count, so the cell choice
// is a scan of the uncovered cells' lengths and the candidates are the column's list. Putting a
// placement on unlinks every placement that overlaps it; when a piece's last copy is placed its
// remaining placements are unlinked through the piece column. Taking it off relinks them in
// exactly the reverse order. A node therefore costs in proportion to the placements it removes
// and restores ("updates"), never a rescan of the placement table.
//
// Sharing. The PlacementModel is read only; every CoverEngine owns all of its mutable state
// (links, lengths, copies left, the chosen placements, the pump counter), so several engines on
// several threads can search one model at once.
//
// The events policy. Everything the window side can observe goes through a policy object whose
// hooks are plain (usually inline) member functions, resolved at compile time: a counting worker
// gives empty hooks and pays nothing for them. The engine calls, in this order:
//   Begin(chosen)               once per Run, with the array that holds ChosenPlacements
//   -- at every entry into a node at depth d ("SearchCover (d)"), counted in nodes:
//   Pump()                      at every 101st entry since the start of the run
//   Interrupted()               right after; when true, InterruptedEntry() and the entry ends
//   Enter(d)                    otherwise (CurrentDepth, the redraw of a new deepest depth)
//   Prefix(d, chosen)           instead of searching on, when d is the stop depth of the run
//   Solution(d, chosen)         a complete cover of d placements, chosen[0 .. d-1]
//   -- for each candidate placement q of piece p at depth d, in order:
//   Depth0Candidate(p)          only at depth 0 (the progress display, which processes events)
//   PutOn(p, q)                 chosen[d] becomes q just after
//   NextFirst()                 when false, the node at depth d + 1 is entered
//   ClearNextFirst()            only at depth 0
//   TakeOff(p, q)
// An entry that sees the interrupt ends at once, but the open levels still finish their scans:
// each remaining candidate is put on, its entry returns at once, and it is taken off again.
// While NextFirst() is true no level descends; depth 0 clears the request after each candidate.
//
// Prefixes, for splitting one search into subtrees. Run(..., stopDepth = D) reports every node
// entered at depth D through Prefix(D, chosen) instead of searching below it, in search order,
// together with the solutions found above depth D. Run(..., prefix) with the D placements of
// such a prefix searches only the subtree below it: at each depth below D the cell is chosen as
// always and only the given placement is tried. Concatenating, in prefix order, the events of
// the subtrees with the shallow solutions gives the events of the whole search (the prefix's
// own D entries are counted again by every subtree).

#include "placements.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kv {

// Events are processed at every 101st entry into a node.
inline constexpr int kEntriesPerPump = 101;

struct SearchCounters {
    std::uint64_t nodes = 0; // entries into a node
    std::uint64_t updates = 0; // placements unlinked (each is relinked once more)
};

// The copies left at the start, per piece, and their sum. Negative copies from a piece file
// count as 0 everywhere: in the sum, in the cell choice and in the candidates.
struct SearchStart {
    std::array<std::int32_t, kMaxPieces> copies {};
    std::int64_t totalPieces = 0;
};

SearchStart MakeSearchStart(const PieceTable& table, int pieceCount);

// The policy of a counting run: counts solutions, never draws, and stops when *stop is set
// (checked at every event-processing point, so within 101 nodes).
struct CountingEvents {
    std::uint64_t solutions = 0;
    std::uint64_t prefixes = 0;
    const std::atomic<bool>* stop = nullptr;
    bool interrupted = false;

    void Begin(const std::int32_t*) { }
    void Pump()
    {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            interrupted = true;
    }
    bool Interrupted() const { return interrupted; }
    void InterruptedEntry() { }
    void Enter(int) { }
    void Prefix(int, const std::int32_t*) { ++prefixes; }
    void Solution(int, const std::int32_t*) { ++solutions; }
    void Depth0Candidate(int) { }
    void PutOn(int, int) { }
    void TakeOff(int, int) { }
    bool NextFirst() const { return false; }
    void ClearNextFirst() { }
};

template <class Events>
class CoverEngine {
public:
    // Allocates every array the search needs (throws std::bad_alloc when memory is short); Run
    // allocates nothing.
    explicit CoverEngine(const PlacementModel& model);

    // Searches from the root, or below `prefix`; see the header comment for stopDepth. Returns
    // false when `prefix` is not a path the search takes (nothing below it is searched then).
    bool Run(Events& events, const SearchStart& start, SearchCounters& counters,
        std::span<const std::int32_t> prefix = {}, int stopDepth = -1);

    // ChosenPlacements: entry d is the placement put on at depth d. Room for every free cell
    // (a cover never needs more entries), at least one.
    const std::int32_t* Chosen() const { return chosen_.data(); }
    int ChosenCapacity() const { return static_cast<int>(chosen_.size()); }

private:
    static constexpr int kDeadEnd = -1;
    static constexpr int kComplete = -2;

    bool Entry(int d);
    void Node(int d);
    void Candidate(int d, std::int32_t node);
    int ChooseColumn() const;
    void CoverCell(std::int32_t column);
    void UncoverCell(std::int32_t column);
    void HideRows(std::int32_t column);
    void UnhideRows(std::int32_t column);
    std::int32_t FindRow(std::int32_t column, std::int32_t placement) const;

    const PlacementModel& model_;
    std::int32_t cellColumns_ = 0; // m; column m + p is piece p, and m is also the list root
    std::int32_t rowBase_ = 0;

    // Fixed by the model: the column of every node, the placement of every row node, and where
    // each row's nodes begin (its cells, then its piece node; row q ends where q + 1 begins).
    std::vector<std::int32_t> col_;
    std::vector<std::int32_t> rowOf_;
    std::vector<std::int32_t> rowBegin_;

    // The links: up/down for every node and header, the uncovered cell columns as a doubly
    // linked list through next/prev (root m), and each column's length.
    std::vector<std::int32_t> up_;
    std::vector<std::int32_t> down_;
    std::vector<std::int32_t> next_;
    std::vector<std::int32_t> prev_;
    std::vector<std::int32_t> len_;

    std::array<std::int32_t, kMaxPieces> copies_ {};
    std::vector<std::int32_t> chosen_;
    std::int64_t total_ = 0;
    int pumpCountdown_ = kEntriesPerPump;
    int stopDepth_ = -1;
    std::span<const std::int32_t> prefix_;
    int pinnedDepth_ = 0;
    bool prefixFound_ = true;
    Events* events_ = nullptr;
    SearchCounters* counters_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

template <class Events>
CoverEngine<Events>::CoverEngine(const PlacementModel& model)
    : model_(model)
{
    const std::int32_t m = model.FreeCellCount();
    const std::int32_t n = model.PlacementCount();
    const std::int32_t pieces = kMaxPieces;
    cellColumns_ = m;
    rowBase_ = m + pieces;
    const std::size_t nodes = static_cast<std::size_t>(rowBase_) + model.cells.size()
        + static_cast<std::size_t>(n);

    col_.assign(nodes, 0);
    rowOf_.assign(nodes, -1);
    rowBegin_.assign(static_cast<std::size_t>(n) + 1, rowBase_);
    for (std::int32_t h = 0; h < rowBase_; ++h)
        col_[static_cast<std::size_t>(h)] = h;
    std::int32_t node = rowBase_;
    for (std::int32_t q = 0; q < n; ++q) {
        rowBegin_[static_cast<std::size_t>(q)] = node;
        const auto first = static_cast<std::size_t>(model.cellStart[static_cast<std::size_t>(q)]);
        const auto last
            = static_cast<std::size_t>(model.cellStart[static_cast<std::size_t>(q) + 1]);
        for (std::size_t k = first; k < last; ++k) {
            col_[static_cast<std::size_t>(node)] = model.cells[k];
            rowOf_[static_cast<std::size_t>(node)] = q;
            ++node;
        }
        col_[static_cast<std::size_t>(node)] = m + model.pieceOf[static_cast<std::size_t>(q)];
        rowOf_[static_cast<std::size_t>(node)] = q;
        ++node;
    }
    rowBegin_[static_cast<std::size_t>(n)] = node;

    up_.assign(nodes, 0);
    down_.assign(nodes, 0);
    next_.assign(static_cast<std::size_t>(m) + 1, 0);
    prev_.assign(static_cast<std::size_t>(m) + 1, 0);
    len_.assign(static_cast<std::size_t>(rowBase_), 0);
    chosen_.assign(static_cast<std::size_t>(m > 0 ? m : 1), 0);
}

template <class Events>
bool CoverEngine<Events>::Run(Events& events, const SearchStart& start, SearchCounters& counters,
    std::span<const std::int32_t> prefix, int stopDepth)
{
    events_ = &events;
    counters_ = &counters;
    copies_ = start.copies;
    total_ = start.totalPieces;
    pumpCountdown_ = kEntriesPerPump;
    stopDepth_ = stopDepth;
    prefix_ = prefix;
    pinnedDepth_ = static_cast<int>(prefix.size());
    prefixFound_ = true;

    // Link the rows of every piece with a copy left, in ascending placement number, so every
    // column list is in ascending order.
    for (std::int32_t h = 0; h < rowBase_; ++h) {
        up_[static_cast<std::size_t>(h)] = h;
        down_[static_cast<std::size_t>(h)] = h;
        len_[static_cast<std::size_t>(h)] = 0;
    }
    const std::int32_t n = model_.PlacementCount();
    for (std::int32_t q = 0; q < n; ++q) {
        const std::int32_t piece = model_.pieceOf[static_cast<std::size_t>(q)];
        if (piece < 0 || piece >= kMaxPieces || copies_[static_cast<std::size_t>(piece)] <= 0)
            continue;
        for (std::int32_t j = rowBegin_[static_cast<std::size_t>(q)];
             j < rowBegin_[static_cast<std::size_t>(q) + 1]; ++j) {
            const std::int32_t h = col_[static_cast<std::size_t>(j)];
            const std::int32_t last = up_[static_cast<std::size_t>(h)];
            up_[static_cast<std::size_t>(j)] = last;
            down_[static_cast<std::size_t>(j)] = h;
            down_[static_cast<std::size_t>(last)] = j;
            up_[static_cast<std::size_t>(h)] = j;
            ++len_[static_cast<std::size_t>(h)];
        }
    }
    const std::int32_t root = cellColumns_;
    for (std::int32_t c = 0; c <= root; ++c) {
        next_[static_cast<std::size_t>(c)] = c == root ? 0 : c + 1;
        prev_[static_cast<std::size_t>(c)] = c == 0 ? root : c - 1;
    }

    events.Begin(chosen_.data());
    if (Entry(0))
        Node(0);
    events_ = nullptr;
    counters_ = nullptr;
    return prefixFound_;
}

template <class Events>
inline bool CoverEngine<Events>::Entry(int d)
{
    ++counters_->nodes;
    if (--pumpCountdown_ == 0) {
        pumpCountdown_ = kEntriesPerPump;
        events_->Pump();
    }
    if (events_->Interrupted()) {
        events_->InterruptedEntry();
        return false;
    }
    events_->Enter(d);
    return true;
}

template <class Events>
void CoverEngine<Events>::Node(int d)
{
    if (d == stopDepth_) {
        events_->Prefix(d, chosen_.data());
        prefixFound_ = prefixFound_ && d >= pinnedDepth_;
        return;
    }
    if (d >= total_) {
        events_->Solution(d, chosen_.data());
        prefixFound_ = prefixFound_ && d >= pinnedDepth_;
        return;
    }
    const int c = ChooseColumn();
    if (c == kComplete) {
        events_->Solution(d, chosen_.data());
        prefixFound_ = prefixFound_ && d >= pinnedDepth_;
        return;
    }
    if (c == kDeadEnd) {
        prefixFound_ = prefixFound_ && d >= pinnedDepth_;
        return;
    }
    CoverCell(c);
    if (d < pinnedDepth_) {
        const std::int32_t r = FindRow(c, prefix_[static_cast<std::size_t>(d)]);
        if (r >= 0)
            Candidate(d, r);
        else
            prefixFound_ = false;
    } else {
        for (std::int32_t r = down_[static_cast<std::size_t>(c)]; r != c;
             r = down_[static_cast<std::size_t>(r)])
            Candidate(d, r);
    }
    UncoverCell(c);
}

template <class Events>
void CoverEngine<Events>::Candidate(int d, std::int32_t node)
{
    const std::int32_t q = rowOf_[static_cast<std::size_t>(node)];
    const std::int32_t p = model_.pieceOf[static_cast<std::size_t>(q)];
    if (d == 0)
        events_->Depth0Candidate(p);
    events_->PutOn(p, q);
    chosen_[static_cast<std::size_t>(d)] = q;
    if (!events_->NextFirst() && Entry(d + 1)) {
        // Put the placement on: its other cells are covered, and the piece's remaining
        // placements leave with its last copy. The row's last node is its piece node.
        const std::int32_t begin = rowBegin_[static_cast<std::size_t>(q)];
        const std::int32_t cellsEnd = rowBegin_[static_cast<std::size_t>(q) + 1] - 1;
        for (std::int32_t j = begin; j < cellsEnd; ++j) {
            if (j != node)
                CoverCell(col_[static_cast<std::size_t>(j)]);
        }
        std::int32_t& left = copies_[static_cast<std::size_t>(p)];
        if (--left == 0)
            HideRows(cellColumns_ + p);
        Node(d + 1);
        if (left == 0)
            UnhideRows(cellColumns_ + p);
        ++left;
        for (std::int32_t j = cellsEnd - 1; j >= begin; --j) {
            if (j != node)
                UncoverCell(col_[static_cast<std::size_t>(j)]);
        }
    }
    if (d == 0)
        events_->ClearNextFirst();
    events_->TakeOff(p, q);
}

template <class Events>
inline int CoverEngine<Events>::ChooseColumn() const
{
    const std::int32_t root = cellColumns_;
    std::int32_t best = std::numeric_limits<std::int32_t>::max();
    int chosen = kComplete;
    // Uncovered cells in ascending number; the first strictly smaller count wins, so ties go
    // to the lowest number, and a count of 0 is a dead end whatever follows.
    for (std::int32_t c = next_[static_cast<std::size_t>(root)]; c != root;
         c = next_[static_cast<std::size_t>(c)]) {
        const std::int32_t count = len_[static_cast<std::size_t>(c)];
        if (count < best) {
            if (count == 0)
                return kDeadEnd;
            best = count;
            chosen = c;
        }
    }
    return chosen;
}

template <class Events>
inline void CoverEngine<Events>::CoverCell(std::int32_t column)
{
    const std::int32_t before = prev_[static_cast<std::size_t>(column)];
    const std::int32_t after = next_[static_cast<std::size_t>(column)];
    next_[static_cast<std::size_t>(before)] = after;
    prev_[static_cast<std::size_t>(after)] = before;
    HideRows(column);
}

template <class Events>
inline void CoverEngine<Events>::UncoverCell(std::int32_t column)
{
    UnhideRows(column);
    const std::int32_t before = prev_[static_cast<std::size_t>(column)];
    const std::int32_t after = next_[static_cast<std::size_t>(column)];
    next_[static_cast<std::size_t>(before)] = column;
    prev_[static_cast<std::size_t>(after)] = column;
}

// Unlinks every other node of every row in the column's list from its own column.
template <class Events>
inline void CoverEngine<Events>::HideRows(std::int32_t column)
{
    std::int32_t* up = up_.data();
    std::int32_t* down = down_.data();
    std::int32_t* len = len_.data();
    const std::int32_t* col = col_.data();
    const std::int32_t* rowOf = rowOf_.data();
    const std::int32_t* rowBegin = rowBegin_.data();
    std::uint64_t updates = 0;
    for (std::int32_t i = down[column]; i != column; i = down[i]) {
        const std::int32_t q = rowOf[i];
        const std::int32_t end = rowBegin[q + 1];
        for (std::int32_t j = rowBegin[q]; j < end; ++j) {
            if (j == i)
                continue;
            const std::int32_t u = up[j];
            const std::int32_t dn = down[j];
            down[u] = dn;
            up[dn] = u;
            --len[col[j]];
        }
        ++updates;
    }
    counters_->updates += updates;
}

// Relinks exactly what HideRows unlinked, in the reverse order.
template <class Events>
inline void CoverEngine<Events>::UnhideRows(std::int32_t column)
{
    std::int32_t* up = up_.data();
    std::int32_t* down = down_.data();
    std::int32_t* len = len_.data();
    const std::int32_t* col = col_.data();
    const std::int32_t* rowOf = rowOf_.data();
    const std::int32_t* rowBegin = rowBegin_.data();
    for (std::int32_t i = up[column]; i != column; i = up[i]) {
        const std::int32_t q = rowOf[i];
        const std::int32_t begin = rowBegin[q];
        for (std::int32_t j = rowBegin[q + 1] - 1; j >= begin; --j) {
            if (j == i)
                continue;
            down[up[j]] = j;
            up[down[j]] = j;
            ++len[col[j]];
        }
    }
}

template <class Events>
std::int32_t CoverEngine<Events>::FindRow(std::int32_t column, std::int32_t placement) const
{
    for (std::int32_t r = down_[static_cast<std::size_t>(column)]; r != column;
         r = down_[static_cast<std::size_t>(r)]) {
        if (rowOf_[static_cast<std::size_t>(r)] == placement)
            return r;
    }
    return -1;
}

} // namespace kv
