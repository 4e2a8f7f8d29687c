#include "core/search/count/memo_count.h"

#include "core/search/engine/search_thread.h"

#include "core/search/count/memo_cache.h"
#include "core/search/count/memo_problem.h"
#include "core/search/engine/out_of_memory.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <thread>
#include <vector>

namespace kv {

namespace {

using memo::CacheTally;
using memo::Hash;
using memo::Lookup;
using memo::MakeProblem;
using memo::Mark;
using memo::MemoCache;
using memo::OrderPositions;
using memo::Problem;
using memo::ProblemShape;
using memo::Reach;
using memo::Word;
using Clock = std::chrono::steady_clock;

constexpr ExactCount kSaturated = ~ExactCount { 0 };

// One worker's depth-first count of subproblems, against the shared cache. The children of a
// node are all made first, each with its hash, and their cache groups are fetched ahead, so the
// look-ups of siblings overlap instead of waiting for memory one after the other. Entries of the
// arena: the hash, the child's state (to be counted, complete and what it counts, or left for
// the second round), then its key.
//
// A subproblem this counter starts to count is marked in the cache. Children that another
// thread is counting are left for a second round, after the others: by then they are usually
// counted, and one that is not is counted here too, which splits its own children between the
// threads in the same way. So threads that meet in one part of the tree spread out over it
// instead of counting the same subtrees side by side, and none waits for another.
class Counter
{
public:
    Counter(const Problem& problem, MemoCache& cache, const std::atomic<bool>& stop)
        : pb_(problem)
        , cache_(cache)
        , stop_(stop)
        , entry_(problem.keyWords + 2)
    {
        // A placement covers at least one cell, so no path is longer than the cells; each level
        // holds at most one cell's list of children.
        arena_.assign(
            (pb_.cellWords * 64 + 2) * std::max<std::size_t>(pb_.maxList, 1) * entry_ + entry_, 0);
    }

    // The count of a state with `left` copies to place; with `givenUp`, once that is true (or
    // the count is stopped) it gives up, setting `aborted`.
    ExactCount Count(
        const Word* state, std::int64_t left, const std::atomic<bool>* givenUp = nullptr)
    {
        aborted = false;
        givenUp_ = givenUp;
        if (left <= 0 || !pb_.AnyUncovered(state))
            return pb_.CompleteCount(state);
        std::copy(state, state + pb_.keyWords, arena_.begin() + 2);
        arena_[0] = Hash(state, pb_.keyWords);
        ExactCount n = 0;
        Open(0, entry_, left, false, n);
        return n;
    }

    std::uint64_t nodes = 0;
    std::uint64_t hits = 0;
    CacheTally tally;
    bool overflow = false;
    bool aborted = false;

private:
    static constexpr Word kToCount = 0;
    static constexpr Word kSecondRound = 3; // complete children are 1 + their count: 1 or 2

    // Sets `n` to the count of the entry at `at`, neither complete nor a dead end known, from
    // the cache or counted here (its children at `top` and above); or with `later`, when another
    // thread is counting it, returns false instead.
    bool Open(std::size_t at, std::size_t top, std::int64_t left, bool later, ExactCount& n)
    {
        Mark mark;
        const Lookup found = cache_.Claim(arena_.data() + at + 2, arena_[at], n, mark, tally);
        if (found == Lookup::Found) {
            ++hits;
            overflow = overflow || n == kSaturated;
            return true;
        }
        if (found == Lookup::Counting && later)
            return false;
        n = Node(at, top, left, mark);
        return true;
    }

    void Add(ExactCount& sum, ExactCount n)
    {
        if (__builtin_add_overflow(sum, n, &sum)) {
            sum = kSaturated;
            overflow = true;
        }
    }

    // The count of the entry at `at`, not in the cache but for this counter's `mark`, if any.
    ExactCount Node(std::size_t at, std::size_t top, std::int64_t left, const Mark& mark)
    {
        const Word hash = arena_[at];
        if ((++nodes & 1023u) == 0
            && (stop_.load(std::memory_order_relaxed)
                || (givenUp_ != nullptr && givenUp_->load(std::memory_order_relaxed))))
            aborted = true;
        const Word* s = arena_.data() + at + 2;
        ExactCount sum = 0;
        const int cell = aborted ? -1 : pb_.Choose(s);
        if (cell >= 0) {
            std::size_t end = top;
            pb_.ForEachChild(
                s, arena_.data() + end + 2, cell,
                [&](Word* child) {
                    Word* e = child - 2;
                    const bool complete = left - 1 <= 0 || !pb_.AnyUncovered(child);
                    e[1] = complete ? 1 + static_cast<Word>(pb_.CompleteCount(child)) : kToCount;
                    if (!complete) {
                        e[0] = Hash(child, pb_.keyWords);
                        cache_.Prefetch(e[0]);
                    }
                    end += entry_;
                    // The next child is made in the following entry.
                    return true;
                },
                entry_);
            bool secondRound = false;
            for (std::size_t c = top; c < end && !aborted; c += entry_) {
                ExactCount n = 0;
                // The next sibling's group again: a subtree counted in between may have pushed
                // it out of the processor's cache, or another thread may have written it.
                if (const std::size_t d = c + entry_; d < end && arena_[d + 1] == kToCount)
                    cache_.Prefetch(arena_[d]);
                if (arena_[c + 1] != kToCount) {
                    n = arena_[c + 1] - 1;
                } else if (!Open(c, end, left - 1, true, n)) {
                    arena_[c + 1] = kSecondRound;
                    secondRound = true;
                    continue;
                }
                Add(sum, n);
            }
            for (std::size_t c = top; secondRound && c < end && !aborted; c += entry_) {
                ExactCount n = 0;
                if (arena_[c + 1] == kSecondRound && Open(c, end, left - 1, false, n))
                    Add(sum, n);
            }
        }
        if (aborted) {
            cache_.Unmark(mark);
            return 0;
        }
        cache_.Insert(s, hash, sum, mark, tally);
        return sum;
    }

    const Problem& pb_;
    MemoCache& cache_;
    const std::atomic<bool>& stop_;
    const std::atomic<bool>* givenUp_ = nullptr;
    std::size_t entry_;
    std::vector<Word> arena_;
};

struct Item
{
    std::vector<Word> key;
    std::int64_t left = 0;
    ExactCount ways = 0; // the number of paths from the root to it
    ExactCount count = 0;
    bool done = false;
};

void AddTo(ExactCount& sum, ExactCount value, bool& overflow)
{
    if (__builtin_add_overflow(sum, value, &sum)) {
        sum = kSaturated;
        overflow = true;
    }
}

// The first levels of the tree as distinct subproblems with their ways, in the order in which
// each first appears; complete nodes met on the way are added to `base`. A level's children are
// made into one flat array and merged by sorting their numbers by key, so that making a level
// costs a sort, not an allocation per child.
std::vector<Item> Expand(
    const Problem& pb, std::int64_t left, std::size_t target, ExactCount& base, bool& overflow)
{
    const std::size_t kw = pb.keyWords;
    std::vector<Item> level(1);
    level[0].key = pb.root;
    level[0].left = left;
    level[0].ways = 1;
    std::vector<Word> keys; // the children's keys, kw words each
    std::vector<std::size_t> parents; // per child: its parent in `level`
    std::vector<std::size_t> order;
    std::vector<std::size_t> itemOf; // per child: its item in the next level
    std::vector<Word> child(kw);
    const auto keyOf = [&](std::size_t c) { return keys.data() + c * kw; };
    const auto less = [&](std::size_t a, std::size_t b) {
        const Word* ka = keyOf(a);
        const Word* kb = keyOf(b);
        for (std::size_t w = 0; w < kw; ++w)
            if (ka[w] != kb[w])
                return ka[w] < kb[w];
        return a < b;
    };
    for (int depth = 0; depth < 16 && !level.empty() && level.size() < target; ++depth) {
        keys.clear();
        parents.clear();
        for (std::size_t p = 0; p < level.size(); ++p) {
            const Item& item = level[p];
            if (item.left <= 0 || !pb.AnyUncovered(item.key.data())) {
                if (pb.CompleteCount(item.key.data()) != 0)
                    AddTo(base, item.ways, overflow);
                continue;
            }
            const int cell = pb.Choose(item.key.data());
            if (cell < 0)
                continue;
            pb.ForEachChild(item.key.data(), child.data(), cell, [&](Word* c) {
                keys.insert(keys.end(), c, c + kw);
                parents.push_back(p);
                return true;
            });
        }
        const std::size_t n = parents.size();
        order.resize(n);
        std::iota(order.begin(), order.end(), std::size_t { 0 });
        std::sort(order.begin(), order.end(), less);
        // Each child's item is that of the first child with its key.
        itemOf.assign(n, 0);
        std::vector<std::size_t> firstOf(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool fresh
                = i == 0 || !std::equal(keyOf(order[i]), keyOf(order[i]) + kw, keyOf(order[i - 1]));
            firstOf[order[i]] = fresh ? order[i] : firstOf[order[i - 1]];
        }
        std::vector<Item> next;
        for (std::size_t c = 0; c < n; ++c) {
            const Item& parent = level[parents[c]];
            if (firstOf[c] == c) {
                itemOf[c] = next.size();
                Item made;
                made.key.assign(keyOf(c), keyOf(c) + kw);
                made.left = parent.left - 1;
                next.push_back(std::move(made));
            }
            AddTo(next[itemOf[firstOf[c]]].ways, parent.ways, overflow);
        }
        level = std::move(next);
    }
    return level;
}

// One count of one problem from its root, expanded into items and counted against one cache.
// Only the first run's problem is kept from its expansion to its count; the others are made
// again when their turn comes, so that no more than two problems are held at once.
struct Run
{
    ProblemShape shape;
    Problem pb;
    std::int64_t left = 0; // copies to place at the root
    std::vector<Item> items;
    ExactCount base = 0; // complete nodes met while expanding
    ExactCount count = 0; // once counted
};

// The top-level subproblems counted so far, numbered through all runs in their order, and who
// hears of them (MemoCountOptions::itemsCounted).
struct CountedItems
{
    MemoCountState state;
    std::size_t reported = 0;
    const std::function<void(const MemoCountState&)>* report = nullptr;
};

// What the workers of the runs found, added up.
struct RunTotals
{
    std::uint64_t nodes = 0;
    std::uint64_t hits = 0;
    std::uint64_t stored = 0;
    std::uint64_t evicted = 0;
    std::size_t peakBytes = 0;
    bool overflow = false;
    bool failed = false; // memory ran out
    bool gaveWay = false; // stopped by MemoCountOptions::giveWay
};

// One run's workers and what they share besides the cache: the items, which of them are
// counted and by how many threads each is being counted, the totals, and what the calling
// thread watches them by.
class RunWorkers
{
public:
    static constexpr std::chrono::milliseconds kAloneFirst { 2 };

    RunWorkers(Run& run, MemoCache& cache, std::atomic<bool>& stop, std::size_t doneBefore,
        RunTotals& totals, CountedItems& counted)
        : pb_(run.pb)
        , items_(run.items)
        , cache_(cache)
        , stop_(stop)
        , doneBefore_(doneBefore)
        , totals_(totals)
        , counted_(counted)
        , itemDone_(run.items.size())
        , counting_(run.items.size())
    {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            itemDone_[i] = items_[i].done;
            done_ += items_[i].done ? 1 : 0;
        }
    }

    // Counts the items not yet done on `threads` workers (the calling thread itself when none
    // can be started), while the calling thread watches them; returns when all have ended. The
    // run began at `begun`, its preparation included.
    void Count(int threads, const MemoCountOptions& options, Clock::time_point started,
        Clock::time_point begun, std::size_t total)
    {
        // No more workers than top-level subproblems. A run that ends within a moment is not
        // worth starting threads for: the others start once it has run that long, its
        // preparation included (a run whose preparation took longer starts them all at once).
        const int workerCount = static_cast<int>(
            std::clamp<std::size_t>(items_.size(), 1, static_cast<std::size_t>(threads)));
        std::vector<SearchThread> workers(static_cast<std::size_t>(workerCount));
        Start(workers, 0, 1);
        if (!workers[0].joinable()) {
            running_ = 1;
            Work();
        } else if (workerCount > 1) {
            std::unique_lock<std::mutex> guard(lock_);
            if (!ended_.wait_until(guard, begun + kAloneFirst, [this] { return running_ == 0; })) {
                guard.unlock();
                Start(workers, 1, workerCount);
            }
        }
        Watch(options, started, total);
        // In the order of the slots: each slot was filled by the calling thread or by the worker
        // of a lower slot, whose end is joined first.
        for (SearchThread& worker : workers)
            if (worker.joinable())
                worker.join();
    }

private:
    // Starts the worker of slot `first`, which first starts those of the slots after it up to
    // `last` in the same way: it hands the upper half of them to a worker it starts, and so on,
    // so that the workers start in a few rounds instead of one after the other (making a thread
    // takes a while). A worker that cannot be made leaves its slot empty, and its share of the
    // others unstarted.
    void Start(std::vector<SearchThread>& workers, int first, int last)
    {
        ++running_;
        try {
            workers[static_cast<std::size_t>(first)] = SearchThread([this, &workers, first, last] {
                for (int end = last; end - first > 1;) {
                    const int middle = first + (end - first + 1) / 2;
                    Start(workers, middle, end);
                    end = middle;
                }
                Work();
            });
        } catch (const std::system_error&) {
            --running_;
        }
    }

private:
    // The item a worker counts next: the next one that no thread has taken, and once all are
    // taken, one still being counted, by the fewest threads (they share out its subtrees by
    // their marks, and whoever finishes first gives its count); items.size() when none is left.
    std::size_t Pick()
    {
        for (std::size_t i = next_++; i < items_.size(); i = next_++)
            if (!itemDone_[i].load())
                return i;
        std::size_t best = items_.size();
        int fewest = std::numeric_limits<int>::max();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const int threadsOn = counting_[i].load();
            if (!itemDone_[i].load() && threadsOn < fewest) {
                best = i;
                fewest = threadsOn;
            }
        }
        return best;
    }

    // The first count of item i that ends is its count.
    void Finish(std::size_t i, ExactCount count)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (itemDone_[i].load())
            return;
        items_[i].count = count;
        items_[i].done = true;
        itemDone_[i] = true;
        ++done_;
        counted_.state.counted.push_back(MemoItemCount { doneBefore_ + i, count });
    }

    // One worker: items until none is left or the count stops.
    void Work()
    {
        std::uint64_t nodes = 0;
        std::uint64_t hits = 0;
        CacheTally tally;
        bool overflow = false;
        try {
            Counter counter(pb_, cache_, stop_);
            while (!stop_.load()) {
                const std::size_t i = Pick();
                if (i == items_.size())
                    break;
                ++counting_[i];
                const ExactCount count
                    = counter.Count(items_[i].key.data(), items_[i].left, &itemDone_[i]);
                --counting_[i];
                if (counter.aborted && stop_.load())
                    break;
                if (!counter.aborted) // else another thread finished it
                    Finish(i, count);
            }
            nodes = counter.nodes;
            hits = counter.hits;
            tally = counter.tally;
            overflow = counter.overflow;
        } catch (const std::bad_alloc&) {
            stop_ = true;
            std::lock_guard<std::mutex> guard(lock_);
            totals_.failed = true;
        }
        std::lock_guard<std::mutex> guard(lock_);
        totals_.nodes += nodes;
        totals_.hits += hits;
        totals_.stored += tally.stored;
        totals_.evicted += tally.evicted;
        totals_.overflow = totals_.overflow || overflow;
        --running_;
        ended_.notify_all();
    }

    // How far the count has got, the items of earlier runs included.
    MemoProgress Progress(Clock::time_point started, std::size_t total) const
    {
        MemoProgress progress;
        progress.itemsDone = doneBefore_ + done_.load();
        progress.itemsTotal = total;
        progress.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (progress.itemsDone > 0)
            progress.secondsLeft = progress.seconds
                * static_cast<double>(progress.itemsTotal - progress.itemsDone)
                / static_cast<double>(progress.itemsDone);
        return progress;
    }

    // The calling thread, about every 50 ms until the workers have ended: it asks for an
    // interrupt (which sets the stop) and whether to give way, and reports progress and the
    // items counted.
    void Watch(const MemoCountOptions& options, Clock::time_point started, std::size_t total)
    {
        auto lastProgress = Clock::now();
        std::unique_lock<std::mutex> guard(lock_);
        while (running_ > 0) {
            guard.unlock();
            if (StopAsked(options.stop))
                stop_ = true;
            const auto now = Clock::now();
            if (options.giveWay && !stop_.load() && options.giveWay(Progress(started, total))) {
                stop_ = true;
                totals_.gaveWay = true;
            }
            if (options.progressMilliseconds > 0 && options.progress
                && now - lastProgress >= std::chrono::milliseconds(options.progressMilliseconds)) {
                lastProgress = now;
                options.progress(Progress(started, total));
            }
            guard.lock();
            if (counted_.report != nullptr && *counted_.report
                && counted_.state.counted.size() != counted_.reported) {
                counted_.reported = counted_.state.counted.size();
                MemoCountState state = counted_.state;
                guard.unlock();
                std::sort(state.counted.begin(), state.counted.end(),
                    [](const MemoItemCount& a, const MemoItemCount& b) { return a.item < b.item; });
                (*counted_.report)(state);
                guard.lock();
            }
            if (running_ > 0)
                ended_.wait_for(guard, std::chrono::milliseconds(50));
        }
    }

    const Problem& pb_;
    std::vector<Item>& items_;
    MemoCache& cache_;
    std::atomic<bool>& stop_;
    std::size_t doneBefore_;
    RunTotals& totals_;
    CountedItems& counted_;
    std::vector<std::atomic<bool>> itemDone_;
    std::vector<std::atomic<int>> counting_;
    std::atomic<std::size_t> next_ { 0 };
    std::atomic<std::size_t> done_ { 0 };
    std::atomic<int> running_ { 0 };
    std::mutex lock_;
    std::condition_variable ended_;
};

// Counts the items of `run` not yet done on `threads` workers that share one cache of the
// budget; the calling thread asks for an interrupt (which sets `stop`), reports progress and the
// items counted, the items of earlier runs being numbered before this run's `doneBefore` of
// `total`.
void CountRun(Run& run, const MemoCountOptions& options, int threads, std::atomic<bool>& stop,
    Clock::time_point started, Clock::time_point begun, std::size_t doneBefore, std::size_t total,
    RunTotals& totals, CountedItems& counted)
{
    std::unique_ptr<MemoCache> cache;
    if (!WithinMemory([&] {
            cache = std::make_unique<MemoCache>(
                run.pb.keyWords, std::max<std::size_t>(options.memoryBytes, 1));
        })) {
        totals.failed = true;
        stop = true;
        return;
    }
    {
        RunWorkers workers(run, *cache, stop, doneBefore, totals, counted);
        workers.Count(threads, options, started, begun, total);
    }
    totals.peakBytes = std::max(totals.peakBytes, cache->PeakBytes());
    run.count = run.base;
    for (const Item& item : run.items) {
        if (!item.done)
            continue;
        ExactCount product = 0;
        if (__builtin_mul_overflow(item.ways, item.count, &product)) {
            product = kSaturated;
            totals.overflow = true;
        }
        AddTo(run.count, product, totals.overflow);
    }
}

// The classes are sums of counts of runs, each sum divided by the size of the group whose
// orbits it counts (Burnside's lemma: the orbits of a group H on a set are the mean over h in H
// of the elements h keeps).
struct ClassTerm
{
    std::vector<std::size_t> runs;
    ExactCount divisor = 1;
};

// Whether every cover places every copy: each piece with copies fits somewhere, and the copies'
// hexagons are the free cells.
bool EveryCoverUsesEveryCopy(const PlacementModel& model, const SearchStart& start)
{
    const CopyHexagons copies = MeasureCopies(model, start.copies);
    return !copies.unplaceable && copies.hexagons == model.FreeCellCount();
}

// The runs a count is made of, and the class terms that add them up: one run of all covers, or
// with a symmetry reduction the runs of its classes (symmetry.h). With the restricted piece P
// at a representative r the classes are the orbits of Stab(r) on the covers with P at r: by
// Burnside, the covers each h in Stab(r) maps onto themselves, summed over h and divided by
// |Stab(r)|. The representatives of one stabilizer size are counted together, in one run per
// symmetry. The covers without P, and all covers when no piece qualifies, fall into the orbits
// of the whole group.
void PlanRuns(const PlacementModel& model, const SearchStart& start,
    const SymmetryReduction* symmetry, std::vector<Run>& runs, std::vector<ClassTerm>& terms)
{
    const auto runOf = [&](const ProblemShape& shape) {
        runs.emplace_back();
        runs.back().shape = shape;
        // Orbits take several copies at a time: only the cells say when a cover is
        // complete (with a symmetry every cover covers every free cell).
        runs.back().left
            = shape.g > 0 ? std::numeric_limits<std::int64_t>::max() / 2 : start.totalPieces;
        return runs.size() - 1;
    };
    if (symmetry == nullptr) {
        terms.push_back({ { runOf({}) }, 1 });
        return;
    }
    const int piece = symmetry->RestrictedPiece();
    if (piece >= 0) {
        std::map<std::size_t, std::vector<std::int32_t>> bySize;
        const std::vector<std::uint64_t>& mask = symmetry->RootMask();
        for (std::int32_t r = symmetry->FirstBegin(); r < symmetry->FirstEnd(); ++r) {
            if (((mask[static_cast<std::size_t>(r) / 64] >> (r % 64)) & 1u) != 0)
                bySize[symmetry->Stabilizer(r).size() + 1].push_back(r);
        }
        for (const auto& [size, representatives] : bySize) {
            ClassTerm term;
            term.divisor = static_cast<ExactCount>(size);
            for (int g = 0; g < symmetry->GroupSize(); ++g) {
                ProblemShape shape { symmetry, g, piece, {}, true };
                for (const std::int32_t r : representatives) {
                    const std::vector<int>& stabilizer = symmetry->Stabilizer(r);
                    if (g == 0
                        || std::find(stabilizer.begin(), stabilizer.end(), g) != stabilizer.end())
                        shape.places.push_back(r);
                }
                if (!shape.places.empty())
                    term.runs.push_back(runOf(shape));
            }
            terms.push_back(std::move(term));
        }
    }
    if (piece < 0 || !EveryCoverUsesEveryCopy(model, start)) {
        ClassTerm term;
        term.divisor = static_cast<ExactCount>(symmetry->GroupSize());
        for (int g = 0; g < symmetry->GroupSize(); ++g)
            term.runs.push_back(runOf({ symmetry, g, piece, {}, false }));
        terms.push_back(std::move(term));
    }
}

// Takes the subproblems an earlier count finished (MemoCountOptions::counted), by their numbers
// through all runs; false when they are not of this count's `total` subproblems.
bool TakeEarlierCounts(std::vector<Run>& runs, const MemoCountOptions& options, std::size_t total)
{
    if (options.counted.empty() && options.itemTotal == 0)
        return true;
    if (options.itemTotal != total)
        return false;
    for (const MemoItemCount& earlier : options.counted) {
        std::size_t k = 0;
        std::uint64_t at = earlier.item;
        while (k < runs.size() && at >= runs[k].items.size())
            at -= runs[k++].items.size();
        if (k == runs.size() || runs[k].items[at].done)
            return false;
        runs[k].items[at].count = earlier.count;
        runs[k].items[at].done = true;
    }
    return true;
}

// Each term's sum divided by its divisor, exactly: the quotients of the counts and then of
// their remainders, so no sum of counts can overflow where the quotient fits. Interrupted,
// the counts are lower bounds, and so is the result.
ExactCount SumOfClasses(
    const std::vector<ClassTerm>& terms, const std::vector<Run>& runs, bool& overflow)
{
    ExactCount classes = 0;
    for (const ClassTerm& term : terms) {
        ExactCount remainders = 0;
        for (const std::size_t run : term.runs) {
            const ExactCount count = runs[run].count;
            overflow = overflow || count == kSaturated;
            AddTo(classes, count / term.divisor, overflow);
            remainders += count % term.divisor;
        }
        AddTo(classes, remainders / term.divisor, overflow);
    }
    return classes;
}

} // namespace

std::string CountDecimal(ExactCount count)
{
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(count % 10)));
        count /= 10;
    } while (count != 0);
    return std::string(digits.rbegin(), digits.rend());
}

const char* CountRuleName(CountRule rule)
{
    switch (rule) {
    case CountRule::SweepColumns:
        return "columns";
    case CountRule::SweepRows:
        return "rows";
    case CountRule::SweepSlants:
        return "slants";
    case CountRule::FewestCandidates:
        return "fewest";
    }
    return "?";
}

int SweepReach(const PlacementModel& model, SweepOrder order)
{
    return Reach(model, OrderPositions(model, order));
}

CountRule ChooseCountRule(
    const PlacementModel& model, const SearchStart& start, SweepOrder order, bool forceFewest)
{
    if (forceFewest)
        return CountRule::FewestCandidates;
    // Every complete cover covers every cell when the copies' cells reach the free cells, or
    // when some copy can never be placed (no node then has all copies placed).
    const CopyHexagons copies = MeasureCopies(model, start.copies);
    if (!copies.unplaceable && copies.hexagons < model.FreeCellCount())
        return CountRule::FewestCandidates;
    if (order == SweepOrder::Columns)
        return CountRule::SweepColumns;
    if (order == SweepOrder::Rows)
        return CountRule::SweepRows;
    if (order == SweepOrder::Slants)
        return CountRule::SweepSlants;
    // The smallest reach; ties to the earlier order.
    CountRule rule = CountRule::SweepColumns;
    int best = SweepReach(model, SweepOrder::Columns);
    if (const int rows = SweepReach(model, SweepOrder::Rows); rows < best) {
        rule = CountRule::SweepRows;
        best = rows;
    }
    if (SweepReach(model, SweepOrder::Slants) < best)
        rule = CountRule::SweepSlants;
    return rule;
}

MemoCountResult CountByMemo(
    const PlacementModel& model, const SearchStart& start, const MemoCountOptions& options)
{
    MemoCountResult result;
    // Stopped before it counts, while it prepares: nothing is counted, and what an earlier count
    // finished stays as it was.
    const auto stoppedEarly = [&] {
        result.complete = false;
        result.state.items = options.itemTotal;
        result.state.itemTarget = options.items;
        result.state.counted = options.counted;
        return result;
    };
    if (StopAsked(options.stop))
        return stoppedEarly();
    const auto started = Clock::now();
    const int threads = std::max(options.threads, 1);
    result.rule = ChooseCountRule(model, start, options.order, options.forceFewest);
    const SymmetryReduction* symmetry = start.symmetry.get();
    if (symmetry != nullptr && symmetry->GroupSize() <= 1)
        symmetry = nullptr;

    std::vector<Run> runs;
    std::vector<ClassTerm> terms;
    bool overflow = false;
    const bool expanded = WithinMemory([&] {
        PlanRuns(model, start, symmetry, runs, terms);
        // About 32 top-level subproblems per thread, at least 64, in the first run (the
        // covers of the identity, by far the most work), fewer in the others.
        const std::size_t target = options.items != 0
            ? options.items
            : std::max<std::size_t>(64, static_cast<std::size_t>(threads) * 32);
        result.state.itemTarget = target;
        for (std::size_t k = 0; k < runs.size() && !StopAsked(options.stop); ++k) {
            Run& run = runs[k];
            run.pb = MakeProblem(model, start, result.rule, run.shape);
            run.items = Expand(run.pb, run.left, k == 0 ? target : target / 4, run.base, overflow);
            if (k > 0)
                run.pb = Problem {};
        }
    });
    if (!expanded) {
        result.outOfMemory = true;
        return result;
    }
    if (StopAsked(options.stop))
        return stoppedEarly();
    std::size_t total = 0;
    for (const Run& run : runs)
        total += run.items.size();
    result.items = total;
    result.state.items = total;
    if (!TakeEarlierCounts(runs, options, total)) {
        result.mismatch = true;
        result.complete = false;
        return result;
    }

    // The subproblems counted so far, by their numbers through all runs.
    CountedItems counted;
    counted.state = result.state;
    counted.state.counted = options.counted;
    counted.reported = options.counted.size();
    counted.report = &options.itemsCounted;
    std::atomic<bool> stop { false };
    RunTotals totals;
    std::size_t doneBefore = 0;
    bool complete = true;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        Run& run = runs[k];
        run.count = run.base;
        // The first run was prepared with the count, the others just before they are counted.
        const Clock::time_point begun = k == 0 ? started : Clock::now();
        if (!stop.load() && k > 0) {
            if (!WithinMemory(
                    [&] { run.pb = MakeProblem(model, start, result.rule, run.shape); })) {
                totals.failed = true;
                stop = true;
            }
        }
        if (!stop.load())
            CountRun(
                run, options, threads, stop, started, begun, doneBefore, total, totals, counted);
        run.pb = Problem {};
        for (const Item& item : run.items)
            complete = complete && item.done;
        doneBefore += run.items.size();
    }
    overflow = overflow || totals.overflow;

    const ExactCount classes = SumOfClasses(terms, runs, overflow);
    std::sort(counted.state.counted.begin(), counted.state.counted.end(),
        [](const MemoItemCount& a, const MemoItemCount& b) { return a.item < b.item; });
    result.state = std::move(counted.state);
    result.count = classes;
    result.overflow = overflow || classes == kSaturated;
    result.complete = complete && !totals.failed;
    result.outOfMemory = totals.failed;
    result.gaveWay = totals.gaveWay;
    result.nodes = totals.nodes;
    result.hits = totals.hits;
    result.stored = totals.stored;
    result.evicted = totals.evicted;
    result.peakBytes = totals.peakBytes;
    return result;
}

} // namespace kv
