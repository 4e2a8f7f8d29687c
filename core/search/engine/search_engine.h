#pragma once

// The exact-cover search over the placements of a PlacementModel.
//
// What the search does, observably. (A start with a symmetry reduction whose piece is placed
// first branches at depth 0 over that piece's remaining placements instead; see symmetry.h.)
// At every node it picks the uncovered free cell that the
// fewest remaining placements can cover (remaining: no overlap with the covered cells, and the
// piece has a copy left); ties go to the lowest free-cell number. It then tries, in ascending
// placement number (which is piece table order, then placement order within the piece), every
// remaining placement that covers that cell. A cover is complete when every copy has been
// placed (depth >= TotalPieces) or when no uncovered free cell is left; a node where an
// uncovered cell has no candidate at all is a dead end.
//
// How it does it cheaply: word-parallel bitsets over the placement numbers. The remaining
// placements of depth d are one bitset R_d; the placements covering cell c are another, C[c]
// (in the model). Cell c's candidate count is popcount(R_d & C[c]), recounted at every node
// (see cell_choice.h). Putting placement q on makes
// R_(d+1) = R_d & ~conflict(q), one AND-NOT with q's precomputed conflict set, and clears the
// piece's range when its last copy goes; the candidates of the chosen cell are the set bits of
// R_d & C[i], which come out in ascending placement number. Each depth keeps its own R, so
// taking a placement off costs nothing, and nothing is ever rescanned from the placement table.
//
// R is kept sparse: as the list of its words that still hold a placement, in ascending word
// order, each with its index. A few levels down most words of R are empty (on the hexagon of
// side 4 a typical choice sees three or four of eighteen), so every step above (the AND-NOT, the
// counts, the candidates) visits only the words that hold a placement, and a word that empties
// leaves the list. The uncovered cells are a bitset per depth too, updated a word at a time from
// the model's cell words of the placement. "Updates" counts, for every placement put on whose node
// is entered, the words of a whole R (what a dense R would rewrite), so that the figure does
// not depend on how R is stored.
//
// Memory. The placements of one cover are disjoint, so no path is deeper than the free cells
// divided by the fewest cells of any placement (MaxCoverDepth): only that many levels of R are
// kept, a ninth of the free cells for pieces of nine hexagons, instead of one per free cell.
//
// Sharing. The PlacementModel is read only; every CoverEngine owns all of its mutable state
// (the R and the uncovered cells of every depth, copies left, the chosen placements, the pump
// counter), so several engines on several threads can search one model at once.
//
// The events policy. Everything the window side can observe goes through a policy object whose
// hooks are plain (usually inline) member functions, resolved at compile time: a counting worker
// gives empty hooks and pays nothing for them. The engine calls, in this order:
//   Begin(chosen)               once per Run, with the array that holds ChosenPlacements
//   -- at every entry into a node at depth d, counted in nodes:
//   Pump()                      at every 101st entry since the start of the run
//   Interrupted()               right after; when true, InterruptedEntry() and the entry ends
//                               (a policy that has InterruptedEntryAt(d, chosen) is told the
//                               depth and the path, chosen[0 .. d-1], of the node not entered)
//   Enter(d)                    otherwise (CurrentDepth, the redraw of a new deepest depth)
//   Prefix(d, chosen)           instead of searching on, when d is the stop depth of the run
//   Solution(d, chosen)         a complete cover of d placements, chosen[0 .. d-1] (with a
//                               symmetry reduction in the start: only the covers it keeps)
//   -- for each candidate placement q of piece p at depth d, in order:
//   Depth0Candidate(p)          only at depth 0 (the progress display, which processes events)
//   PutOn(p, q)                 chosen[d] becomes q just after
//   NextFirst()                 when false, the node at depth d + 1 is entered (a policy that
//                               has NextFirstAt(d) is asked that instead, with the depth)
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
//
// Positions, for going on where an interrupted run stopped. The first entry that sees the
// interrupt is the first node of the search not searched: everything before it in search order
// was, nothing after it. Its path, chosen[0 .. R-1] when it sits at depth R, is the run's
// position. Run(..., prefix, -1, resume) with that path (which begins with the prefix) searches
// exactly what the interrupted run left: at each depth d < R on the path the cell is chosen as
// always, the candidates before resume[d] are passed over, resume[d] is descended into, and the
// candidates after it are tried as always; the node at depth R is entered and searched as any.
// The run enters the R - 1 nodes above it again (counted again in nodes and updates, as the
// prefix's are).

#include "core/search/engine/cell_choice.h"
#include "core/search/engine/placements.h"
#include "core/search/engine/stop_flag.h"
#include "core/search/engine/symmetry.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace kv {

// Events are processed at every 101st entry into a node.
inline constexpr int kEntriesPerPump = 101;

struct SearchCounters
{
    std::uint64_t nodes = 0; // entries into a node
    // 64-bit words of the remaining-placements bitset R rewritten: all of its words for every
    // placement put on whose node is entered.
    std::uint64_t updates = 0;
};

// The copies left at the start, per piece, and their sum. Negative copies from a piece file
// count as 0 everywhere: in the sum, in the cell choice and in the candidates.
struct SearchStart
{
    std::array<std::int32_t, kMaxPieces> copies {};
    std::int64_t totalPieces = 0;
    // Set: the search finds one solution per symmetry class (see symmetry.h). It starts from
    // the reduction's placements only, and a complete cover the reduction does not keep is no
    // solution: it is neither reported nor counted.
    std::shared_ptr<const SymmetryReduction> symmetry;
};

SearchStart MakeSearchStart(const PieceTable& table, int pieceCount);

// The policy of a counting run: counts solutions, never draws, and stops when `stop` is
// requested (read at every event-processing point, so within 101 nodes).
struct CountingEvents
{
    std::uint64_t solutions = 0;
    std::uint64_t prefixes = 0;
    const StopFlag* stop = nullptr;
    bool interrupted = false;

    void Begin(const std::int32_t*) { }
    void Pump()
    {
        if (StopAsked(stop))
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

// The most placements a cover of the model can hold: the free cells divided by the fewest
// cells of any placement (0 without placements).
int MaxCoverDepth(const PlacementModel& model);

// The bytes a CoverEngine on `model` allocates, give or take a few hundred.
std::size_t CoverEngineBytes(const PlacementModel& model);

template <class Events> class CoverEngine
{
public:
    // Allocates every array the search needs (throws std::bad_alloc when memory is short); Run
    // allocates nothing.
    explicit CoverEngine(const PlacementModel& model);

    // Searches from the root, or below `prefix`; see the header comment for stopDepth. Returns
    // false when `prefix` is not a path the search takes (nothing below it is searched then).
    // `resume`: a position of an interrupted run of the same prefix (see the header comment);
    // empty, or longer than the prefix and beginning with it.
    bool Run(Events& events, const SearchStart& start, SearchCounters& counters,
        std::span<const std::int32_t> prefix = {}, int stopDepth = -1,
        std::span<const std::int32_t> resume = {});

    // ChosenPlacements: entry d is the placement put on at depth d. Room for every free cell
    // (a cover never needs more entries), at least one.
    const std::int32_t* Chosen() const { return chosen_.data(); }
    int ChosenCapacity() const { return static_cast<int>(chosen_.size()); }

private:
    bool Entry(int d);
    void Node(int d);
    void Candidate(int d, std::int32_t q);
    void PieceFirst(int d);
    void PutOn(int d, std::int32_t p, std::int32_t q);
    bool Remains(int d, std::int32_t q, const std::uint64_t* row) const;
    bool SkipCandidate(int d)
    {
        if constexpr (requires(Events & events) { events.NextFirstAt(d); })
            return events_->NextFirstAt(d);
        else
            return events_->NextFirst();
    }
    void Ended(int d) { prefixFound_ = prefixFound_ && d >= pinnedDepth_ && !onResume_; }
    // Whether depth d is on the resume path, which the run is still on its way down.
    bool OnResumePath(int d) const { return onResume_ && d < resumeDepth_; }
    void Complete(int d)
    {
        if (symmetry_ == nullptr || symmetry_->Keep(chosen_.data(), d))
            events_->Solution(d, chosen_.data());
    }
    std::uint16_t* LiveIndex(int d)
    {
        return liveIndex_.data() + static_cast<std::size_t>(d) * liveStride_;
    }
    std::uint64_t* LiveBits(int d)
    {
        return liveBits_.data() + static_cast<std::size_t>(d) * liveStride_;
    }
    // The padding's indices need no writing: every index ever stored in a level is a word of R,
    // and the padding's bits are empty.
    static void Pad(std::uint64_t* bits, std::int32_t live)
    {
        static_assert(kLivePadding == 3);
        bits[live] = bits[live + 1] = bits[live + 2] = 0;
    }
    std::uint64_t* Uncovered(int d)
    {
        return uncovered_.data() + static_cast<std::size_t>(d) * cellWords_;
    }

    const PlacementModel& model_;
    std::int32_t m_ = 0;
    std::int32_t n_ = 0;
    std::size_t words_ = 1; // of a placement bitset
    std::size_t liveStride_ = 1 + kLivePadding; // entries of a level of R
    std::size_t cellWords_ = 1; // of a cell bitset

    // R_d as its words that hold a placement: liveCount_[d] entries at d x liveStride_,
    // ascending, the word's index and its bits, followed by kLivePadding empty words (no bits,
    // the index of some word of R), so that the cell choice can count four words at a time without
    // a remainder. Depth never exceeds MaxCoverDepth. A field of 40 x 40 has fewer than 64 x 12 x
    // 42 x 40 placements, fewer than 65536 words of 64.
    std::vector<std::uint16_t> liveIndex_;
    std::vector<std::uint64_t> liveBits_;
    std::vector<std::int32_t> liveCount_;
    std::vector<std::uint64_t> uncovered_; // the uncovered free cells of depth d at d x cellWords_
    std::vector<std::uint64_t> rootScratch_; // R_0 as a whole bitset while it is made

    std::array<std::int32_t, kMaxPieces> copies_ {};
    std::vector<std::int32_t> chosen_;
    std::int64_t total_ = 0;
    int pumpCountdown_ = kEntriesPerPump;
    int stopDepth_ = -1;
    std::span<const std::int32_t> prefix_;
    int pinnedDepth_ = 0;
    std::span<const std::int32_t> resume_;
    int resumeDepth_ = 0;
    bool onResume_ = false;
    bool prefixFound_ = true;
    Events* events_ = nullptr;
    SearchCounters* counters_ = nullptr;
    const SymmetryReduction* symmetry_ = nullptr;
};

// Anchor columns run from -2 to w - 1, anchor rows over at most 40 doubled rows of a parity.
static_assert(
    std::size_t { kMaxPieces } * kMaxRotations * (kMaxFieldSize + 2) * kMaxFieldSize / 64 < 65536,
    "a live word's index of R fits 16 bits");

// ---------------------------------------------------------------------------------------------

template <class Events>
CoverEngine<Events>::CoverEngine(const PlacementModel& model)
    : model_(model)
    , m_(model.FreeCellCount())
    , n_(model.PlacementCount())
    , words_(model.placementWords)
{
    const auto m = static_cast<std::size_t>(m_);
    cellWords_ = m / 64 + 1;
    const auto levels = static_cast<std::size_t>(MaxCoverDepth(model)) + 2;
    liveStride_ = words_ + kLivePadding;
    liveIndex_.assign(levels * liveStride_, 0);
    liveBits_.assign(levels * liveStride_, 0);
    liveCount_.assign(levels, 0);
    uncovered_.assign(levels * cellWords_, 0);
    rootScratch_.assign(words_, 0);
    chosen_.assign(m > 0 ? m : 1, 0);
}

template <class Events>
bool CoverEngine<Events>::Run(Events& events, const SearchStart& start, SearchCounters& counters,
    std::span<const std::int32_t> prefix, int stopDepth, std::span<const std::int32_t> resume)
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
    resume_ = resume;
    resumeDepth_ = static_cast<int>(resume.size());
    onResume_ = resumeDepth_ > pinnedDepth_;
    for (std::size_t k = 0; onResume_ && k < prefix.size(); ++k) {
        if (resume[k] != prefix[k])
            return false;
    }

    // R_0: the placements of every piece with a copy left; every free cell uncovered.
    std::uint64_t* root = rootScratch_.data();
    std::fill(rootScratch_.begin(), rootScratch_.end(), 0);
    for (std::int32_t q = 0; q < n_; ++q) {
        const std::int32_t p = model_.pieceOf[static_cast<std::size_t>(q)];
        if (p >= 0 && p < kMaxPieces && copies_[static_cast<std::size_t>(p)] > 0)
            root[static_cast<std::size_t>(q) / 64] |= std::uint64_t { 1 } << (q % 64);
    }
    symmetry_ = start.symmetry.get();
    if (symmetry_ != nullptr) {
        const std::vector<std::uint64_t>& mask = symmetry_->RootMask();
        for (std::size_t w = 0; w < words_ && w < mask.size(); ++w)
            root[w] &= mask[w];
    }
    std::int32_t live = 0;
    for (std::size_t w = 0; w < words_; ++w) {
        if (root[w] == 0)
            continue;
        LiveIndex(0)[live] = static_cast<std::uint16_t>(w);
        LiveBits(0)[live] = root[w];
        ++live;
    }
    liveCount_[0] = live;
    Pad(LiveBits(0), live);
    std::uint64_t* uncovered = Uncovered(0);
    std::fill(uncovered, uncovered + cellWords_, 0);
    for (std::int32_t c = 0; c < m_; ++c)
        uncovered[static_cast<std::size_t>(c) / 64] |= std::uint64_t { 1 } << (c % 64);

    events.Begin(chosen_.data());
    if (Entry(0))
        Node(0);
    events_ = nullptr;
    counters_ = nullptr;
    symmetry_ = nullptr;
    return prefixFound_;
}

template <class Events> inline bool CoverEngine<Events>::Entry(int d)
{
    ++counters_->nodes;
    if (--pumpCountdown_ == 0) {
        pumpCountdown_ = kEntriesPerPump;
        events_->Pump();
    }
    if (events_->Interrupted()) {
        if constexpr (requires(Events & events) { events.InterruptedEntryAt(d, chosen_.data()); })
            events_->InterruptedEntryAt(d, chosen_.data());
        else
            events_->InterruptedEntry();
        return false;
    }
    events_->Enter(d);
    return true;
}

template <class Events> void CoverEngine<Events>::Node(int d)
{
    // The node at the end of the resume path is the first one the run had not searched: from
    // here on, everything is searched.
    if (onResume_ && d >= resumeDepth_)
        onResume_ = false;
    if (d == stopDepth_) {
        events_->Prefix(d, chosen_.data());
        return Ended(d);
    }
    if (d >= total_) {
        Complete(d);
        return Ended(d);
    }
    if (d == 0 && symmetry_ != nullptr && symmetry_->PlaceFirst())
        return PieceFirst(d);
    const std::uint16_t* index = LiveIndex(d);
    const std::uint64_t* bits = LiveBits(d);
    const std::int32_t live = liveCount_[static_cast<std::size_t>(d)];
    CellChoiceInput choice { index, bits, live, model_.coverBits.data(), words_, Uncovered(d),
        cellWords_ };
    if (d > 0) {
        const auto last = static_cast<std::size_t>(chosen_[static_cast<std::size_t>(d) - 1]);
        const std::int32_t first = model_.ringWordStart[last];
        choice.firstIndex = model_.ringWordIndex.data() + first;
        choice.firstBits = model_.ringWordBits.data() + first;
        choice.firstCount = model_.ringWordStart[last + 1] - first;
    }
    const int c = ChooseFewestCandidates(choice);
    if (c == kChoiceComplete) {
        Complete(d);
        return Ended(d);
    }
    if (c == kChoiceDeadEnd)
        return Ended(d);

    const std::uint64_t* row = model_.coverBits.data() + static_cast<std::size_t>(c) * words_;
    if (d < pinnedDepth_) {
        const std::int32_t q = prefix_[static_cast<std::size_t>(d)];
        if (Remains(d, q, row))
            Candidate(d, q);
        else
            prefixFound_ = false;
        return;
    }
    // R_d stays as it is while the candidates are tried: each child works on R_(d+1).
    if (!OnResumePath(d)) {
        for (std::int32_t k = 0; k < live; ++k) {
            const auto w = static_cast<std::size_t>(index[k]);
            for (std::uint64_t found = bits[k] & row[w]; found != 0; found &= found - 1)
                Candidate(d, static_cast<std::int32_t>(w * 64) + std::countr_zero(found));
        }
        return;
    }
    // On the resume path: its placement must be a candidate here, and it comes first.
    const std::int32_t from = resume_[static_cast<std::size_t>(d)];
    if (!Remains(d, from, row)) {
        prefixFound_ = false;
        onResume_ = false;
        return;
    }
    const std::int32_t fromWord = from / 64;
    for (std::int32_t k = 0; k < live; ++k) {
        if (index[k] < fromWord)
            continue;
        const auto w = static_cast<std::size_t>(index[k]);
        std::uint64_t found = bits[k] & row[w];
        if (index[k] == fromWord)
            found &= ~std::uint64_t { 0 } << (from % 64);
        for (; found != 0; found &= found - 1) {
            Candidate(d, static_cast<std::int32_t>(w * 64) + std::countr_zero(found));
            onResume_ = false;
        }
    }
}

// Whether q is in R_d and covers the cell of `row` (C[c]); any q, valid or not.
template <class Events>
bool CoverEngine<Events>::Remains(int d, std::int32_t q, const std::uint64_t* row) const
{
    if (q < 0 || q >= n_)
        return false;
    const std::uint64_t bit = std::uint64_t { 1 } << (q % 64);
    const std::int32_t word = q / 64;
    const std::uint16_t* index = liveIndex_.data() + static_cast<std::size_t>(d) * liveStride_;
    const std::uint64_t* bits = liveBits_.data() + static_cast<std::size_t>(d) * liveStride_;
    for (std::int32_t k = 0; k < liveCount_[static_cast<std::size_t>(d)]; ++k) {
        if (index[k] == word)
            return (bits[k] & bit & (row == nullptr ? bit : row[word])) != 0;
    }
    return false;
}

// Depth 0 of a search that places the symmetry reduction's piece first: its remaining
// placements (its representatives) are the candidates, in ascending order.
template <class Events> void CoverEngine<Events>::PieceFirst(int d)
{
    const std::int32_t begin = symmetry_->FirstBegin();
    const std::int32_t end = symmetry_->FirstEnd();
    if (pinnedDepth_ > 0) {
        const std::int32_t q = prefix_[0];
        if (q >= begin && q < end && Remains(d, q, nullptr))
            Candidate(d, q);
        else
            prefixFound_ = false;
        return;
    }
    std::int32_t from = begin;
    if (onResume_) {
        from = resume_[0];
        if (from < begin || from >= end || !Remains(d, from, nullptr)) {
            prefixFound_ = false;
            onResume_ = false;
            return;
        }
    }
    const std::uint16_t* index = LiveIndex(d);
    const std::uint64_t* bits = LiveBits(d);
    for (std::int32_t k = 0; k < liveCount_[static_cast<std::size_t>(d)]; ++k) {
        for (std::uint64_t found = bits[k]; found != 0; found &= found - 1) {
            const std::int32_t q = index[k] * 64 + std::countr_zero(found);
            if (q >= from && q < end) {
                Candidate(d, q);
                onResume_ = false;
            }
        }
    }
}

template <class Events> void CoverEngine<Events>::Candidate(int d, std::int32_t q)
{
    const std::int32_t p = model_.pieceOf[static_cast<std::size_t>(q)];
    if (d == 0)
        events_->Depth0Candidate(p);
    events_->PutOn(p, q);
    chosen_[static_cast<std::size_t>(d)] = q;
    if (!SkipCandidate(d) && Entry(d + 1)) {
        std::int32_t& left = copies_[static_cast<std::size_t>(p)];
        --left;
        PutOn(d, p, q);
        counters_->updates += words_;
        Node(d + 1);
        ++left;
    }
    if (d == 0)
        events_->ClearNextFirst();
    events_->TakeOff(p, q);
}

// Depth d + 1 from depth d with q of piece p put on (its copies already counted down): R less
// every placement that shares a cell with q (from the model's conflict table, or from the sets
// of q's cells when it keeps none) and less the piece's range when its last copy went, in one
// pass over R's words; the uncovered cells less q's.
template <class Events>
inline void CoverEngine<Events>::PutOn(int d, std::int32_t p, std::int32_t q)
{
    const std::uint16_t* index = LiveIndex(d);
    const std::uint64_t* bits = LiveBits(d);
    const std::int32_t live = liveCount_[static_cast<std::size_t>(d)];
    std::uint16_t* nextIndex = LiveIndex(d + 1);
    std::uint64_t* nextBits = LiveBits(d + 1);
    // The piece's placements leave with its last copy: its row of the model's piece rows, else
    // the empty row, so that the pass has no branch.
    const std::uint64_t* leaving = model_.pieceBits.data()
        + (copies_[static_cast<std::size_t>(p)] == 0 ? static_cast<std::size_t>(p) + 1 : 0)
            * words_;
    std::int32_t kept = 0;
    const auto keep = [&](std::uint16_t w, std::uint64_t word) {
        nextIndex[kept] = w;
        nextBits[kept] = word;
        kept += word != 0 ? 1 : 0;
    };
    if (!model_.conflictBits.empty()) {
        const std::uint64_t* conflict
            = model_.conflictBits.data() + static_cast<std::size_t>(q) * words_;
        for (std::int32_t k = 0; k < live; ++k)
            keep(index[k], bits[k] & ~(conflict[index[k]] | leaving[index[k]]));
    } else {
        const auto first = static_cast<std::size_t>(model_.cellStart[static_cast<std::size_t>(q)]);
        const auto last
            = static_cast<std::size_t>(model_.cellStart[static_cast<std::size_t>(q) + 1]);
        for (std::int32_t k = 0; k < live; ++k) {
            const auto w = static_cast<std::size_t>(index[k]);
            std::uint64_t word = bits[k] & ~leaving[w];
            for (std::size_t j = first; j < last; ++j)
                word &= ~model_.coverBits[static_cast<std::size_t>(model_.cells[j]) * words_ + w];
            keep(index[k], word);
        }
    }
    liveCount_[static_cast<std::size_t>(d) + 1] = kept;
    Pad(nextBits, kept);

    const std::uint64_t* uncovered = Uncovered(d);
    std::uint64_t* next = Uncovered(d + 1);
    for (std::size_t w = 0; w < cellWords_; ++w)
        next[w] = uncovered[w];
    for (std::int32_t j = model_.cellWordStart[static_cast<std::size_t>(q)];
         j < model_.cellWordStart[static_cast<std::size_t>(q) + 1]; ++j)
        next[model_.cellWordIndex[static_cast<std::size_t>(j)]]
            &= ~model_.cellWordBits[static_cast<std::size_t>(j)];
}

} // namespace kv
