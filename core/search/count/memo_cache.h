#pragma once

// The memoised count's cache (memo_count.h): subproblems and their counts in a table shared by
// the counting threads without a lock, held to a memory budget.

#include "core/search/count/memo_count.h"
#include "core/search/count/memo_problem.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace kv::memo {

// The cache's slots: one block of the whole budget, reserved at once and backed by memory only
// where it is touched (zeroed pages on first use). The part in use grows inside it, so the
// cache never holds more than the budget, not even while it grows. Large blocks are asked to be
// backed by huge pages, since the look-ups go all over the table and would otherwise miss the
// address translation cache nearly every time.
class SlotBlock
{
public:
    SlotBlock() = default;
    explicit SlotBlock(std::size_t words);
    ~SlotBlock();
    SlotBlock(const SlotBlock&) = delete;
    SlotBlock& operator=(const SlotBlock&) = delete;
    SlotBlock(SlotBlock&& other) noexcept;
    SlotBlock& operator=(SlotBlock&& other) noexcept;
    Word* data() const { return data_; }

private:
    void Release();

    Word* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// What one thread did to the cache, kept by that thread and added up at the end.
struct CacheTally
{
    std::uint64_t stored = 0;
    std::uint64_t evicted = 0;
    std::uint64_t clock = 0; // which slot of a full group goes next
    std::uint64_t unreported = 0; // slots taken since the shared count last heard of them
};

// What the cache holds for a key.
enum class Lookup {
    Absent, // nothing: the caller counts it
    Counting, // another thread is counting it
    Found, // its count
    Marked, // nothing, and now the caller's mark that it counts it
};

// Where a thread's mark is: its slot, and the version it gave the slot. Any change to the slot
// changes its version.
struct Mark
{
    Word* slot = nullptr;
    Word version = 0;
};

// The cache: groups of kGroup slots, shared by the threads without a lock. A slot is a version
// word, the key and its count (two words, low first). A writer takes a slot by setting the
// version's lowest bit and gives it back at the next multiple of four; a reader takes the
// version, the key and the count, and believes them only when the version was not taken and
// is unchanged afterwards, so a torn entry is never used (every word is read and written
// atomically, and a look-up writes nothing). An all-zero key marks an empty slot (a stored
// subproblem always has an uncovered cell). A key goes to one group, by its hash; when the
// group is full it replaces one of its entries.
//
// A slot may also hold a key without a count, its version's second bit set: the mark of a
// thread that is counting that subproblem, so that the others count something else first
// (memo_count.h). A mark is only a hint: it may be replaced like any entry, the count that
// follows it replaces it, and a thread that gives up its count takes it away. Whoever finds a
// mark that is still there when it has nothing else left counts the subproblem too, so no
// thread ever waits for another, and a mark left behind costs time, never a count.
//
// The groups in use are the first 2^k of the block. Once entries for half of their
// slots have been stored (replacing ones included) and the block allows, the thread that notices
// doubles them: the new mask is published at once, and the entries whose group changed move
// there, chunk by chunk, moved by every thread that stores while they move. Until they have all
// moved, a look-up that misses in the key's new group also looks in its old one; an entry missed
// all the same (a store of a thread that still had the old mask) is counted again, never
// wrong.
class MemoCache
{
public:
    static constexpr std::size_t kGroup = 4;
    static constexpr std::uint64_t kReportEvery = 64;

    MemoCache(std::size_t keyWords, std::size_t budget)
        : keyWords_(keyWords)
        , slotWords_(keyWords + 3)
    {
        const std::size_t slotBytes = slotWords_ * sizeof(Word);
        std::size_t groups = std::bit_floor(std::max<std::size_t>(budget / slotBytes / kGroup, 1));
        // A block that cannot even be reserved is halved until it can.
        for (;;) {
            try {
                slots_ = SlotBlock(groups * kGroup * slotWords_);
                break;
            } catch (const std::bad_alloc&) {
                if (groups <= 1)
                    throw;
                groups /= 2;
            }
        }
        limitGroups_ = groups;
        chunkMoved_ = std::make_unique<std::atomic<bool>[]>(groups / kMoveChunk + 1);
        // About 4096 slots to begin with, so that a small count starts at once.
        const std::size_t initial = std::min(limitGroups_, std::size_t { 1 } << 10);
        groups_.store(initial, std::memory_order_relaxed);
        peakGroups_.store(initial, std::memory_order_relaxed);
    }

    // The key's count (Found, into `out`), or whether another thread is counting it; where it
    // is absent, the caller's mark put in its place (Marked, with where it is in `mark`) when a
    // slot can be had (Absent when none can). The count replaces the mark (Insert). While the
    // groups double, a key not in its new group is looked for in its old one too, where it may not
    // have moved from yet.
    Lookup Claim(const Word* key, Word hash, ExactCount& out, Mark& mark, CacheTally& tally)
    {
        mark = Mark {};
        const std::size_t groups = groups_.load(std::memory_order_acquire);
        Word* group = GroupOf(hash, groups);
        // One pass over the group: the key, or else its first empty slot.
        Word* free = nullptr;
        Word freeVersion = 0;
        Word* slot = group;
        for (std::size_t k = 0; k < kGroup; ++k, slot += slotWords_) {
            const Word version = Load(slot[0], std::memory_order_acquire);
            if ((version & kTaken) != 0)
                continue;
            if (Same(key, slot + 1)) {
                const Lookup found = Read(slot, version, out);
                if (found != Lookup::Absent)
                    return found;
            } else if (free == nullptr && Empty(slot + 1)) {
                free = slot;
                freeVersion = version;
            }
        }
        const std::size_t moving = moving_.load(std::memory_order_acquire);
        if (moving != 0 && moving != groups && (static_cast<std::size_t>(hash) & moving) != 0
            && !ChunkMoved(static_cast<std::size_t>(hash) & (moving - 1))) {
            const Lookup found = FindIn(GroupOf(hash, moving), key, out);
            if (found != Lookup::Absent)
                return found;
        }
        if (free == nullptr) {
            free = Victim(group, tally.clock, freeVersion);
            if (free == nullptr)
                return Lookup::Absent;
            ++tally.evicted;
        } else if (!Take(free[0], freeVersion)) {
            return Lookup::Absent;
        }
        for (std::size_t w = 0; w < keyWords_; ++w)
            Put(free[1 + w], key[w]);
        mark = Mark { free, Next(freeVersion, true) };
        Put(free[0], mark.version, std::memory_order_release);
        Taken(groups, tally);
        return Lookup::Marked;
    }

    // Stores the key's count: in place of the caller's mark where it is still there (`mark`
    // from Claim), else as a new entry, in place of anyone's mark of the key where there is one.
    void Insert(const Word* key, Word hash, ExactCount value, const Mark& mark, CacheTally& tally)
    {
        if (mark.slot != nullptr && Take(mark.slot[0], mark.version)) {
            // A version unchanged since the mark: the slot still holds the key.
            Put(mark.slot[keyWords_ + 1], static_cast<Word>(value));
            Put(mark.slot[keyWords_ + 2], static_cast<Word>(value >> 64));
            Put(mark.slot[0], Next(mark.version, false), std::memory_order_release);
            ++tally.stored;
            return;
        }
        const std::size_t groups = groups_.load(std::memory_order_acquire);
        Word* group = GroupOf(hash, groups);
        Placed placed = Place(group, key, value, false, tally.clock);
        // A slot is taken only for a few stores: one more try before the count goes elsewhere.
        if (placed == Placed::Not)
            placed = Place(group, key, value, false, tally.clock);
        if (placed == Placed::Not || placed == Placed::There)
            return; // there already, or taken by other threads: nothing lost
        ++tally.stored;
        if (placed == Placed::OverMark)
            return; // the slot was counted when it was marked
        tally.evicted += placed == Placed::Replacing ? 1 : 0;
        Taken(groups, tally);
    }

    // Takes away the caller's mark (from Claim), where it still is: a count given up.
    void Unmark(const Mark& mark)
    {
        if (mark.slot == nullptr || !Take(mark.slot[0], mark.version))
            return;
        for (std::size_t w = 0; w < keyWords_; ++w)
            Put(mark.slot[1 + w], 0);
        Put(mark.slot[0], Next(mark.version, false), std::memory_order_release);
    }

    // A hint that the key's group is wanted soon: the cache lines it spans, and no more.
    void Prefetch(Word hash) const
    {
        const auto first = reinterpret_cast<std::uintptr_t>(
            GroupOf(hash, groups_.load(std::memory_order_relaxed)));
        const std::uintptr_t last = first + groupBytes_ - 1;
        for (std::uintptr_t line = first & ~kLineMask; line <= last; line += kLineMask + 1)
            __builtin_prefetch(reinterpret_cast<const void*>(line));
    }

    // The largest part of the block in use: all the cache ever had in memory.
    std::size_t PeakBytes() const
    {
        return peakGroups_.load(std::memory_order_relaxed) * kGroup * slotWords_ * sizeof(Word);
    }

private:
    // The version's bits: taken by a writer, and a mark (no count); the rest counts the writes.
    static constexpr Word kTaken = 1;
    static constexpr Word kMark = 2;
    static Word Next(Word version, bool mark) { return ((version | 3) + 1) | (mark ? kMark : 0); }

    // Every word of a slot is read with acquire and written with release order (plain moves on
    // the usual processors): a reader that sees any word of a newer entry then also sees its
    // taken version, so the version it reads again afterwards tells it the entry changed.
    static Word Load(const Word& word, std::memory_order order = std::memory_order_acquire)
    {
        return std::atomic_ref<Word>(const_cast<Word&>(word)).load(order);
    }
    static void Put(Word& word, Word value, std::memory_order order = std::memory_order_release)
    {
        std::atomic_ref<Word>(word).store(value, order);
    }
    static bool Take(Word& version, Word expected)
    {
        return std::atomic_ref<Word>(version).compare_exchange_strong(
            expected, expected | kTaken, std::memory_order_acquire, std::memory_order_relaxed);
    }

    Lookup FindIn(const Word* slot, const Word* key, ExactCount& out) const
    {
        for (std::size_t k = 0; k < kGroup; ++k, slot += slotWords_) {
            const Word version = Load(slot[0], std::memory_order_acquire);
            if ((version & kTaken) != 0 || !Same(key, slot + 1))
                continue;
            const Lookup found = Read(slot, version, out);
            if (found != Lookup::Absent)
                return found;
        }
        return Lookup::Absent;
    }

    // The entry of a slot whose version was `version` and whose key was the one looked for:
    // a mark, its count, or Absent when the slot has changed since.
    Lookup Read(const Word* slot, Word version, ExactCount& out) const
    {
        const Word low = Load(slot[keyWords_ + 1]);
        const Word high = Load(slot[keyWords_ + 2]);
        if (Load(slot[0]) != version)
            return Lookup::Absent;
        if ((version & kMark) != 0)
            return Lookup::Counting;
        out = static_cast<ExactCount>(low) | static_cast<ExactCount>(high) << 64;
        return Lookup::Found;
    }

    Word* GroupOf(Word hash, std::size_t groups) const
    {
        return slots_.data()
            + (static_cast<std::size_t>(hash) & (groups - 1)) * kGroup * slotWords_;
    }
    bool Same(const Word* key, const Word* slotKey) const
    {
        for (std::size_t w = 0; w < keyWords_; ++w)
            if (Load(slotKey[w]) != key[w])
                return false;
        return true;
    }
    bool Empty(const Word* slotKey) const
    {
        for (std::size_t w = 0; w < keyWords_; ++w)
            if (Load(slotKey[w]) != 0)
                return false;
        return true;
    }
    void Write(Word* slot, Word version, const Word* key, ExactCount value, bool mark) const
    {
        for (std::size_t w = 0; w < keyWords_; ++w)
            Put(slot[1 + w], key[w]);
        Put(slot[keyWords_ + 1], static_cast<Word>(value));
        Put(slot[keyWords_ + 2], static_cast<Word>(value >> 64));
        Put(slot[0], Next(version, mark), std::memory_order_release);
    }

    // A slot taken for the shared count of stores, which says when the groups double.
    void Taken(std::size_t groups, CacheTally& tally)
    {
        if (moving_.load(std::memory_order_relaxed) != 0)
            Move();
        if (++tally.unreported == kReportEvery) {
            tally.unreported = 0;
            const std::size_t used
                = used_.fetch_add(kReportEvery, std::memory_order_relaxed) + kReportEvery;
            if (used * 2 >= groups * kGroup && groups < limitGroups_)
                Grow(groups);
        }
    }

    enum class Placed {
        Empty, // into an empty slot
        Replacing, // in place of another entry
        OverMark, // (a count) in place of the key's mark
        There, // not: the key is there already (for a mark: marked or counted; for a count:
               // counted)
        Not, // not: the slots it could go to were being written
    };

    // Puts the entry (a count, or with `mark` a mark) into the group. A full group gives up
    // one of its counts, a mark only when it holds nothing else.
    Placed Place(
        Word* group, const Word* key, ExactCount value, bool mark, std::uint64_t& clock) const
    {
        Word* free = nullptr;
        Word freeVersion = 0;
        for (std::size_t k = 0; k < kGroup; ++k) {
            Word* slot = group + k * slotWords_;
            const Word version = Load(slot[0], std::memory_order_acquire);
            if ((version & kTaken) != 0)
                continue;
            if (Same(key, slot + 1)) {
                if (mark || (version & kMark) == 0)
                    return Placed::There;
                // A slot whose version is unchanged is as it was read.
                if (!Take(slot[0], version))
                    return Placed::Not;
                Write(slot, version, key, value, false);
                return Placed::OverMark;
            }
            if (free == nullptr && Empty(slot + 1)) {
                free = slot;
                freeVersion = version;
            }
        }
        if (free != nullptr) {
            if (!Take(free[0], freeVersion))
                return Placed::Not;
            Write(free, freeVersion, key, value, mark);
            return Placed::Empty;
        }
        Word version = 0;
        Word* slot = Victim(group, clock, version);
        if (slot == nullptr)
            return Placed::Not;
        Write(slot, version, key, value, mark);
        return Placed::Replacing;
    }

    // Takes the slot of a full group that goes next, a count rather than a mark where the
    // clock allows; its version before into `version`. Null when it was being written.
    Word* Victim(Word* group, std::uint64_t& clock, Word& version) const
    {
        for (std::size_t tries = 0; tries < kGroup; ++tries) {
            Word* slot = group + (clock++ % kGroup) * slotWords_;
            version = Load(slot[0], std::memory_order_acquire);
            if ((version & kTaken) != 0 || ((version & kMark) != 0 && tries + 1 < kGroup))
                continue;
            return Take(slot[0], version) ? slot : nullptr;
        }
        return nullptr;
    }

    // Doubles the groups in use from `groups`, unless another thread is doing so or has done.
    // The new mask is published at once; the entries then move in chunks of groups, taken by
    // every thread that stores while they move, so that the doubling ends soon and the groups
    // can double again.
    void Grow(std::size_t groups)
    {
        bool expected = false;
        if (!growing_.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return;
        if (groups_.load(std::memory_order_relaxed) != groups) {
            growing_.store(false, std::memory_order_release);
            return;
        }
        for (std::size_t c = 0; c * kMoveChunk < groups; ++c)
            chunkMoved_[c].store(false, std::memory_order_relaxed);
        movedChunks_.store(0, std::memory_order_relaxed);
        nextChunk_.store(Phase(groups), std::memory_order_relaxed);
        moving_.store(groups, std::memory_order_release);
        peakGroups_.store(groups * 2, std::memory_order_relaxed);
        groups_.store(groups * 2, std::memory_order_release);
        Move();
    }

    // A chunk of a doubling's moves is named by the doubling (the old number of groups, a power
    // of two: its logarithm above the chunk's number) and its first group.
    static constexpr std::size_t kMoveChunk = 4096;
    static constexpr unsigned kPhaseShift = 48;
    static Word Phase(std::size_t groups)
    {
        return static_cast<Word>(std::countr_zero(groups)) << kPhaseShift;
    }

    // Whether the chunk of the doubling under way that holds old group g has moved.
    bool ChunkMoved(std::size_t g) const
    {
        return chunkMoved_[g / kMoveChunk].load(std::memory_order_acquire);
    }

    // Moves chunks of the doubling under way until none is left; the thread that moves the last
    // one ends the doubling.
    void Move()
    {
        const std::size_t groups = moving_.load(std::memory_order_acquire);
        if (groups == 0)
            return;
        const Word phase = Phase(groups);
        const std::size_t chunks = (groups + kMoveChunk - 1) / kMoveChunk;
        for (;;) {
            Word next = nextChunk_.load(std::memory_order_relaxed);
            // Taken from the doubling that is still under way only.
            do {
                if ((next & ~((Word { 1 } << kPhaseShift) - 1)) != phase
                    || (next & ((Word { 1 } << kPhaseShift) - 1)) >= chunks)
                    return;
            } while (!nextChunk_.compare_exchange_weak(
                next, next + 1, std::memory_order_acquire, std::memory_order_relaxed));
            const std::size_t first
                = static_cast<std::size_t>(next & ((Word { 1 } << kPhaseShift) - 1)) * kMoveChunk;
            MoveGroups(first, std::min(groups, first + kMoveChunk), groups * 2);
            chunkMoved_[first / kMoveChunk].store(true, std::memory_order_release);
            if (movedChunks_.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
                moving_.store(0, std::memory_order_release);
                growing_.store(false, std::memory_order_release);
                return;
            }
        }
    }

    // The entries of groups first .. last - 1 whose group in `doubled` groups is another move
    // there.
    void MoveGroups(std::size_t first, std::size_t last, std::size_t doubled)
    {
        std::vector<Word> key(keyWords_);
        std::uint64_t clock = 0;
        for (std::size_t g = first; g < last; ++g) {
            Word* group = slots_.data() + g * kGroup * slotWords_;
            for (std::size_t k = 0; k < kGroup; ++k) {
                Word* slot = group + k * slotWords_;
                const Word version = Load(slot[0], std::memory_order_acquire);
                if ((version & kTaken) != 0)
                    continue;
                for (std::size_t w = 0; w < keyWords_; ++w)
                    key[w] = Load(slot[1 + w]);
                const Word low = Load(slot[keyWords_ + 1]);
                const Word high = Load(slot[keyWords_ + 2]);
                if (Load(slot[0]) != version || Empty(key.data()))
                    continue;
                const Word hash = Hash(key.data(), keyWords_);
                if ((static_cast<std::size_t>(hash) & (doubled - 1)) == g)
                    continue;
                if (!Take(slot[0], version))
                    continue;
                for (std::size_t w = 0; w < keyWords_; ++w)
                    Put(slot[1 + w], 0);
                Put(slot[0], Next(version, false), std::memory_order_release);
                Place(GroupOf(hash, doubled), key.data(),
                    static_cast<ExactCount>(low) | static_cast<ExactCount>(high) << 64,
                    (version & kMark) != 0, clock);
            }
        }
    }

    static constexpr std::uintptr_t kLineMask = 63;

    std::size_t keyWords_;
    std::size_t slotWords_;
    std::size_t groupBytes_ = kGroup * slotWords_ * sizeof(Word);
    SlotBlock slots_;
    std::size_t limitGroups_ = 1;
    // Read at every look-up and written only when the groups double.
    alignas(64) std::atomic<std::size_t> groups_ { 1 };
    std::atomic<std::size_t> moving_ { 0 }; // while they double: the groups before
    std::atomic<std::size_t> peakGroups_ { 1 };
    alignas(64) std::atomic<std::size_t> used_ { 0 };
    alignas(64) std::atomic<bool> growing_ { false };
    std::atomic<Word> nextChunk_ { 0 };
    std::unique_ptr<std::atomic<bool>[]> chunkMoved_; // per chunk of the doubling under way
    std::atomic<std::size_t> movedChunks_ { 0 };
};

} // namespace kv::memo
