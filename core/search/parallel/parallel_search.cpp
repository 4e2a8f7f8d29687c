#include "core/search/parallel/parallel_search.h"

#include "core/field/file_io.h"
#include "core/search/engine/search_thread.h"
#include "core/search/parallel/job_resources.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <queue>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// A chunk of a stream: 64 KiB.
constexpr std::size_t kChunkWords = 16384;

// Stream entries. A solution is its placement count d >= 0 followed by its d placements; a
// tally is kTallyEntry, the count (low word, high word) and d; a handed-on subtree is a marker
// below kTallyEntry that names its task.
constexpr std::int32_t kTallyEntry = -1;

std::int32_t MarkerFor(std::size_t task)
{
    return -2 - static_cast<std::int32_t>(task);
}
std::size_t TaskOfMarker(std::int32_t marker)
{
    return static_cast<std::size_t>(-2 - marker);
}

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kDeliveriesPerCheck = 64;
// The time left is estimated only after this long (and a tenth of the subtrees).
constexpr double kSecondsBeforeTimeLeft = 5;
// With a solution limit, at most this many of a run's first solutions are sealed one by one.
constexpr std::uint64_t kSealEachAtMost = 1024;

// A spool file: made with a unique name and unlinked at once, so only the open descriptor keeps
// it; it disappears when the descriptor is closed, whichever way the program ends. Written by
// one worker, read by the calling thread at offsets that are already written.
class SpoolFile
{
public:
    SpoolFile() = default;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool Open(const std::string& directory)
    {
        std::string pattern = directory.empty() ? std::string(".") : directory;
        pattern += "/korvalune-spool-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = ::mkstemp(name.data());
        if (fd_ < 0)
            return false;
        ::unlink(name.data());
        return true;
    }
    bool IsOpen() const { return fd_ >= 0; }

    bool Append(const std::vector<std::int32_t>& words, std::uint64_t& offset)
    {
        const auto* bytes = reinterpret_cast<const char*>(words.data());
        const std::size_t length = words.size() * sizeof(std::int32_t);
        std::size_t done = 0;
        while (done < length) {
            const ssize_t written
                = ::pwrite(fd_, bytes + done, length - done, static_cast<off_t>(size_ + done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            done += static_cast<std::size_t>(written);
        }
        offset = size_;
        size_ += length;
        return true;
    }

    bool Read(std::uint64_t offset, std::size_t count, std::vector<std::int32_t>& out) const
    {
        out.assign(count, 0);
        return ReadAt(fd_, offset, out.data(), count * sizeof(std::int32_t));
    }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

std::string DefaultSpoolDirectory()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : path.string();
}

class Runner
{
public:
    Runner(const PlacementModel& model, const SearchStart& start, const SearchPlan& plan,
        ShareRange range, const ParallelOptions& options, ParallelConsumer& consumer)
        : model_(model)
        , start_(start)
        , plan_(plan)
        , range_(range)
        , options_(options)
        , consumer_(consumer)
        , spoolDirectory_(
              options.spoolDirectory.empty() ? DefaultSpoolDirectory() : options.spoolDirectory)
    {
        range_.end = std::min(range_.end, plan.items.size());
        range_.first = std::min(range_.first, range_.end);
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    ParallelResult Run();

private:
    struct Chunk
    {
        std::vector<std::int32_t> words; // in memory, or empty when spooled
        int spool = -1; // the worker whose spool file holds it
        std::uint64_t offset = 0;
        std::size_t count = 0;
    };
    struct Task
    {
        std::vector<std::int32_t> prefix;
        std::vector<std::int32_t> resume; // where an earlier run of it stopped; empty: the root
        std::uint64_t estimate = 1;
        std::size_t family = 0;
        std::deque<Chunk> chunks; // sealed and not yet read
        bool started = false;
        bool finished = false;
        // Finished but stopped before its end: `position` is where to go on (parallel_subtree.h).
        bool cut = false;
        std::vector<std::int32_t> position;
    };
    // A plan subtree with everything handed on from it.
    struct Family
    {
        std::uint64_t estimate = 1;
        std::uint64_t nodes = 0; // own nodes of its finished runs
        std::uint64_t updates = 0; // and their own updates
        std::size_t open = 1; // its runs not finished
        bool done = false;
    };
    // A run's counters so far, written at every pump point: a cache line of their own.
    struct alignas(kCacheLine) LiveCounters
    {
        std::atomic<std::uint64_t> nodes { 0 };
        std::atomic<std::uint64_t> solutions { 0 };
    };
    struct Worker
    {
        int index = 0;
        std::unique_ptr<SubtreeEngine> engine;
        SpoolFile spool;
        bool spoolTried = false;
        LiveCounters live;
        SubtreeSignals signals;
        SearchThread thread;
    };
    // The calling thread's place in one stream.
    struct Frame
    {
        std::size_t task = 0;
        std::vector<std::int32_t> words;
        std::size_t pos = 0;
        std::size_t heldBytes = 0;
    };

    class Stream;

    // The steps of a run, in order.
    std::vector<std::size_t> QueuePlanItems();
    int MakeWorkers();
    int StartWorkers();
    bool WaitForEngines(int started, int threads);
    void DeliverItems(const std::vector<std::size_t>& rootTask);
    void JoinWorkers();
    ParallelResult Collect(const std::vector<std::size_t>& rootTask, int started);

    void WorkerLoop(Worker& worker);
    void RunTask(Worker& worker, std::size_t index, Task& task);
    std::size_t HandOn(std::size_t parent, const std::int32_t* prefix, int length);
    void Seal(Worker& worker, std::size_t task, std::vector<std::int32_t> words);
    void UpdateWanted(); // with mutex_ held
    void StopWorkers();
    void MemoryExhausted();
    bool ExhaustionSeen();

    void Traverse(std::size_t root);
    enum class Next { Chunk, End, Halted };
    Next NextChunk(Frame& frame);
    void RestOfWords(const std::vector<std::int32_t>& words, std::size_t pos, SearchPlan& rest);
    void RestOfTask(std::size_t task, SearchPlan& rest);
    SearchPlan Rest(const std::vector<std::size_t>& rootTask);
    void Release(Frame& frame);
    void Deliver(int d, const std::int32_t* chosen);
    void DeliverCount(std::uint64_t count, int d);
    void Halt(ParallelEnd end);
    void Housekeeping(bool force = false);
    // Whether the stop flag is requested; if so, halts as interrupted.
    bool StopSeen();
    ParallelProgress MakeProgress(Clock::time_point now);

    const PlacementModel& model_;
    const SearchStart& start_;
    const SearchPlan& plan_;
    ShareRange range_;
    const ParallelOptions& options_;
    ParallelConsumer& consumer_;
    const std::string spoolDirectory_;

    std::vector<std::unique_ptr<Worker>> workers_;

    // Everything below mutex_ is shared between the workers and the calling thread.
    std::mutex mutex_;
    std::condition_variable workCv_; // workers wait for tasks
    std::condition_variable readerCv_; // the calling thread waits for chunks
    std::deque<Task> tasks_;
    std::vector<Family> families_;
    std::deque<std::size_t> planQueue_;
    std::priority_queue<std::pair<std::size_t, std::size_t>,
        std::vector<std::pair<std::size_t, std::size_t>>, std::greater<>>
        handedQueue_; // (prefix length, task): shallowest first
    int idle_ = 0;
    int running_ = 0;
    int enginesMade_ = 0;
    int enginesFailed_ = 0;
    bool stopAll_ = false;
    std::size_t familiesDone_ = 0;
    std::uint64_t finishedNodes_ = 0;
    std::uint64_t finishedSolutions_ = 0;
    SearchCounters counters_;
    std::uint64_t runs_ = 0;
    std::uint64_t handedOn_ = 0;
    bool valid_ = true;

    // Read by every worker at every pump point, written seldom: apart from what is written
    // often.
    alignas(kCacheLine) StopFlag stopFlag_;
    std::atomic<int> wantWork_ { 0 };
    std::atomic<bool> handOnClaim_ { false };
    alignas(kCacheLine) std::atomic<std::size_t> memory_ { 0 };
    std::atomic<std::uint64_t> spooled_ { 0 };
    std::atomic<bool> spoolFailed_ { false };
    std::atomic<bool> memoryExhausted_ { false };

    // The calling thread's own state.
    std::vector<Frame> stack_;
    std::size_t next_ = 0; // the first item whose delivery has not begun
    bool halted_ = false;
    bool interrupted_ = false;
    ParallelEnd haltReason_ = ParallelEnd::Done;
    std::uint64_t delivered_ = 0;
    std::int32_t lastSize_ = 0;
    std::size_t sinceCheck_ = 0;
    bool readFailed_ = false;
    Clock::time_point startTime_;
    Clock::time_point lastPoll_;
    Clock::time_point lastProgress_;
    std::uint64_t lastProgressNodes_ = 0;
};

// The output of one run: solutions (or tallies) and markers, sealed into chunks as they fill.
class Runner::Stream final : public SubtreeOutput
{
public:
    Stream(Runner& runner, Worker& worker, std::size_t task)
        : runner_(runner)
        , worker_(worker)
        , task_(task)
        , eachUntil_(runner.options_.maxSolutions > 0 ? std::min<std::uint64_t>(
                         static_cast<std::uint64_t>(runner.options_.maxSolutions), kSealEachAtMost)
                                                      : 0)
    { }

    void AddSolution(int d, const std::int32_t* chosen) override
    {
        ++found_;
        if (runner_.options_.countOnly) {
            if (tally_ > 0 && tallySize_ != d)
                FlushTally();
            tallySize_ = d;
            ++tally_;
            if (found_ <= eachUntil_)
                SealNow();
            return;
        }
        Make(1 + static_cast<std::size_t>(d));
        words_.push_back(d);
        words_.insert(words_.end(), chosen, chosen + d);
        if (found_ <= eachUntil_)
            SealNow();
    }
    void AddSubtree(const std::int32_t* prefix, int length) override
    {
        FlushTally();
        const std::size_t task = runner_.HandOn(task_, prefix, length);
        Make(1);
        words_.push_back(MarkerFor(task));
        if (found_ < eachUntil_)
            SealNow();
    }
    void Finish()
    {
        FlushTally();
        if (!words_.empty())
            runner_.Seal(worker_, task_, std::move(words_));
        words_ = {};
    }

private:
    void Make(std::size_t room)
    {
        if (!words_.empty() && words_.size() + room > kChunkWords) {
            runner_.Seal(worker_, task_, std::move(words_));
            words_ = {};
        }
        if (words_.capacity() == 0)
            words_.reserve(found_ < eachUntil_ ? room : std::max(kChunkWords, room));
    }
    // With a solution limit, a run's first solutions go to the calling thread one by one, as
    // they are found: the search ends as soon as the limit is delivered in order, instead of
    // when a chunk is full or the run has ended.
    void SealNow()
    {
        FlushTally();
        if (!words_.empty())
            runner_.Seal(worker_, task_, std::move(words_));
        words_ = {};
    }
    void FlushTally()
    {
        if (tally_ == 0)
            return;
        Make(4);
        words_.push_back(kTallyEntry);
        words_.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(tally_)));
        words_.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(tally_ >> 32)));
        words_.push_back(tallySize_);
        tally_ = 0;
    }

    Runner& runner_;
    Worker& worker_;
    std::size_t task_;
    std::vector<std::int32_t> words_;
    std::uint64_t tally_ = 0;
    int tallySize_ = 0;
    std::uint64_t found_ = 0;
    std::uint64_t eachUntil_; // the solutions sealed one by one
};

ParallelResult Runner::Run()
{
    const std::vector<std::size_t> rootTask = QueuePlanItems();
    const int threads = MakeWorkers();
    const int started = StartWorkers();
    if (!WaitForEngines(started, threads)) {
        ParallelResult result;
        result.end = ParallelEnd::OutOfMemory;
        return result;
    }
    DeliverItems(rootTask);
    StopWorkers();
    JoinWorkers();
    return Collect(rootTask, started);
}

// Every item that is not a solution becomes a task of its own family. Returns the task of
// each item of the share (0 for a solution).
std::vector<std::size_t> Runner::QueuePlanItems()
{
    std::vector<std::size_t> rootTask(range_.end - range_.first, 0);
    for (std::size_t i = range_.first; i < range_.end; ++i) {
        const PlanItem& item = plan_.items[i];
        if (item.solution)
            continue;
        Family family;
        family.estimate = item.estimate;
        families_.push_back(family);
        Task& task = tasks_.emplace_back();
        task.prefix = item.path;
        task.resume = item.resume;
        task.estimate = item.estimate;
        task.family = families_.size() - 1;
        rootTask[i - range_.first] = tasks_.size() - 1;
        planQueue_.push_back(tasks_.size() - 1);
    }
    return rootTask;
}

// Returns the number of workers made: none without tasks, fewer than asked when memory is short.
int Runner::MakeWorkers()
{
    int threads = tasks_.empty() ? 0 : std::max(options_.threads, 1);
    if (threads > 1 && options_.fitThreadsToMemory) {
        const std::uint64_t available
            = options_.availableMemory != 0 ? options_.availableMemory : AvailableMemoryBytes();
        threads = ThreadsWithinMemory(threads, CoverEngineBytes(model_), available);
    }
    for (int w = 0; w < threads; ++w) {
        auto worker = std::make_unique<Worker>();
        worker->index = w;
        worker->signals.stop = &stopFlag_;
        worker->signals.idleWorkers = &wantWork_;
        worker->signals.handOnClaim = &handOnClaim_;
        worker->signals.liveNodes = &worker->live.nodes;
        worker->signals.liveSolutions = &worker->live.solutions;
        workers_.push_back(std::move(worker));
    }
    return threads;
}

// Returns the number of threads started: the first that cannot be started ends the starting.
int Runner::StartWorkers()
{
    startTime_ = Clock::now();
    lastPoll_ = startTime_;
    lastProgress_ = startTime_;
    int started = 0;
    for (auto& worker : workers_) {
        try {
            worker->thread = SearchThread([this, w = worker.get()] { WorkerLoop(*w); });
            ++started;
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return started;
}

// Every worker makes its engine on its own thread, so that the engines' small, busy arrays
// come from that thread's allocator and never share a cache line with another's.
// An interrupt is looked for meanwhile: many engines on a large field take a while.
// Returns false, with every worker ended, when workers were wanted and none has an engine.
bool Runner::WaitForEngines(int started, int threads)
{
    std::unique_lock lock(mutex_);
    while (enginesMade_ + enginesFailed_ != started && !halted_) {
        readerCv_.wait_for(lock, kPollInterval);
        lock.unlock();
        Housekeeping();
        lock.lock();
    }
    if (enginesMade_ == 0 && threads > 0 && !halted_) {
        stopAll_ = true;
        lock.unlock();
        workCv_.notify_all();
        JoinWorkers();
        return false;
    }
    return true;
}

// Delivers the share's items in plan order, each item's runs in the order of the search.
void Runner::DeliverItems(const std::vector<std::size_t>& rootTask)
{
    // Memory running out on this thread (a chunk read back, the consumer's own buffers) ends
    // the search as one running out in a worker does.
    try {
        next_ = range_.first;
        for (std::size_t i = range_.first; i < range_.end && !halted_; ++i) {
            const PlanItem& item = plan_.items[i];
            SearchCounters spent;
            bool whole = true;
            next_ = i + 1;
            if (item.solution) {
                const auto d = static_cast<int>(item.path.size());
                if (options_.countOnly)
                    DeliverCount(
                        item.count > 0 ? item.count : 1, item.count > 0 ? item.placements : d);
                else
                    Deliver(d, item.path.data());
            } else {
                const std::size_t root = rootTask[i - range_.first];
                Traverse(root);
                // A traversal that was not halted read every run of the family to its end,
                // unless a run was cut short by memory or a stream could not be read back.
                std::lock_guard lock(mutex_);
                const Family& family = families_[tasks_[root].family];
                spent.nodes = family.nodes;
                spent.updates = family.updates;
                whole = !memoryExhausted_.load() && valid_ && !readFailed_;
            }
            if (!halted_ && whole)
                consumer_.ItemDone(i, spent);
            Housekeeping();
        }
    } catch (const std::bad_alloc&) {
        MemoryExhausted();
    }
}

void Runner::JoinWorkers()
{
    for (auto& worker : workers_) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

// With every worker ended: how the search ended, what is left of it when paused, the counters.
ParallelResult Runner::Collect(const std::vector<std::size_t>& rootTask, int started)
{
    ParallelResult result;
    result.end = memoryExhausted_.load() ? ParallelEnd::MemoryExhausted
        : halted_                        ? haltReason_
        : interrupted_                   ? ParallelEnd::Interrupted
                                         : ParallelEnd::Done;
    if (result.end == ParallelEnd::Paused) {
        // Every worker has ended: each task is finished, cut or not begun, and nothing waits.
        try {
            result.rest = Rest(rootTask);
        } catch (const std::bad_alloc&) {
            result.end = ParallelEnd::MemoryExhausted;
            result.rest = SearchPlan {};
        }
        if (readFailed_ || !valid_)
            result.rest.valid = false;
        // Paused after the last delivery, the search is done.
        else if (result.end == ParallelEnd::Paused && result.rest.items.empty())
            result.end = ParallelEnd::Done;
    }
    for (Frame& frame : stack_)
        Release(frame);
    stack_.clear();
    if (options_.progressMilliseconds > 0)
        consumer_.Progress(MakeProgress(Clock::now()));

    result.threads = started;
    result.solutions = delivered_;
    result.lastSolutionSize = lastSize_;
    result.counters = counters_;
    result.runs = runs_;
    result.handedOn = handedOn_;
    result.spooledBytes = spooled_.load();
    result.spoolFailed = spoolFailed_.load() || readFailed_;
    result.valid = valid_ && !readFailed_;
    return result;
}

void Runner::WorkerLoop(Worker& worker)
{
    const SubtreeEngineFactory factory
        = options_.engine != nullptr ? options_.engine : &MakeCoverSubtreeEngine;
    try {
        worker.engine = factory(model_);
    } catch (const std::bad_alloc&) {
        worker.engine.reset();
    }
    {
        std::lock_guard lock(mutex_);
        ++(worker.engine ? enginesMade_ : enginesFailed_);
    }
    readerCv_.notify_all();
    if (!worker.engine)
        return;
    while (true) {
        std::size_t task = 0;
        Task* taken = nullptr;
        {
            std::unique_lock lock(mutex_);
            while (true) {
                if (stopAll_)
                    return;
                if (!handedQueue_.empty()) {
                    task = handedQueue_.top().second;
                    handedQueue_.pop();
                    break;
                }
                if (!planQueue_.empty()) {
                    task = planQueue_.front();
                    planQueue_.pop_front();
                    break;
                }
                if (running_ == 0) {
                    // Nothing queued and nothing running: nothing can be queued any more.
                    lock.unlock();
                    workCv_.notify_all();
                    readerCv_.notify_all();
                    return;
                }
                ++idle_;
                UpdateWanted();
                workCv_.wait(lock);
                --idle_;
                UpdateWanted();
            }
            // Elements of the deque stay in place while it grows, but its index does not: the
            // reference is taken here, under the lock.
            taken = &tasks_[task];
            taken->started = true;
            ++running_;
            UpdateWanted();
        }
        RunTask(worker, task, *taken);
    }
}

void Runner::RunTask(Worker& worker, std::size_t taskIndex, Task& task)
{
    // A task's prefix never changes once the task is made.
    const std::vector<std::int32_t>& prefix = task.prefix;
    Stream stream(*this, worker, taskIndex);
    SearchCounters counters;
    SubtreeEvents events(stream, worker.signals, counters, static_cast<int>(prefix.size()));
    // Memory can run out while the stream grows or a subtree is handed on; the run then ends
    // here, its task counts as finished so that the calling thread does not wait for it, and
    // the whole search stops.
    events.SetResume(task.resume);
    bool taken = true;
    bool exhausted = false;
    try {
        taken = worker.engine->Run(events, start_, counters, prefix);
        stream.Finish();
        if (events.Cut())
            task.position = events.Position();
    } catch (const std::bad_alloc&) {
        exhausted = true;
    }

    // The flag is set before the task counts as finished, so the calling thread, which reads
    // `finished` under the lock, never delivers past the lost part of this subtree.
    if (exhausted)
        memoryExhausted_.store(true);
    bool allDone = false;
    {
        std::lock_guard lock(mutex_);
        task.finished = true;
        task.cut = events.Cut();
        --running_;
        Family& family = families_[task.family];
        family.nodes += events.OwnNodes();
        family.updates += events.OwnUpdates();
        if (--family.open == 0) {
            family.done = true;
            ++familiesDone_;
        }
        counters_.nodes += events.OwnNodes();
        counters_.updates += events.OwnUpdates();
        finishedNodes_ += events.OwnNodes();
        finishedSolutions_ += events.Solutions();
        worker.live.nodes.store(0, std::memory_order_relaxed);
        worker.live.solutions.store(0, std::memory_order_relaxed);
        ++runs_;
        handedOn_ += events.HandedOn();
        valid_ = valid_ && taken;
        if (events.Claimed())
            handOnClaim_.store(false, std::memory_order_release);
        allDone = running_ == 0 && planQueue_.empty() && handedQueue_.empty();
        UpdateWanted();
    }
    readerCv_.notify_one();
    if (exhausted)
        MemoryExhausted();
    else if (allDone)
        workCv_.notify_all();
}

std::size_t Runner::HandOn(std::size_t parent, const std::int32_t* prefix, int length)
{
    std::size_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = tasks_.size();
        Task& task = tasks_.emplace_back();
        task.prefix.assign(prefix, prefix + length);
        task.family = tasks_[parent].family;
        ++families_[task.family].open;
        handedQueue_.emplace(static_cast<std::size_t>(length), id);
        UpdateWanted();
    }
    workCv_.notify_one();
    return id;
}

void Runner::Seal(Worker& worker, std::size_t task, std::vector<std::int32_t> words)
{
    Chunk chunk;
    chunk.count = words.size();
    const std::size_t bytes = words.size() * sizeof(std::int32_t);
    if (memory_.load(std::memory_order_relaxed) + bytes > options_.memoryLimit) {
        if (!worker.spoolTried) {
            worker.spoolTried = true;
            if (!worker.spool.Open(spoolDirectory_))
                spoolFailed_.store(true);
        }
        std::uint64_t offset = 0;
        if (worker.spool.IsOpen() && worker.spool.Append(words, offset)) {
            chunk.spool = worker.index;
            chunk.offset = offset;
            spooled_.fetch_add(bytes, std::memory_order_relaxed);
            words = {};
        } else {
            spoolFailed_.store(true);
        }
    }
    if (chunk.spool < 0) {
        memory_.fetch_add(bytes, std::memory_order_relaxed);
        chunk.words = std::move(words);
    }
    {
        std::lock_guard lock(mutex_);
        tasks_[task].chunks.push_back(std::move(chunk));
    }
    readerCv_.notify_one();
}

void Runner::UpdateWanted()
{
    const bool queued = !planQueue_.empty() || !handedQueue_.empty();
    wantWork_.store(queued || stopAll_ ? 0 : idle_, std::memory_order_relaxed);
}

void Runner::StopWorkers()
{
    {
        std::lock_guard lock(mutex_);
        stopAll_ = true;
        UpdateWanted();
    }
    stopFlag_.Request();
    workCv_.notify_all();
}

void Runner::MemoryExhausted()
{
    memoryExhausted_.store(true);
    StopWorkers();
    readerCv_.notify_all();
}

// Reads the stream of `root`, and of every subtree handed on from it at its marker, in order.
//
// Halted, it leaves the stack as it is: the frames' unread entries are the first of what is left.
void Runner::Traverse(std::size_t root)
{
    stack_.clear();
    stack_.push_back(Frame { root, {}, 0, 0 });
    while (!stack_.empty() && !halted_) {
        Frame& frame = stack_.back();
        if (frame.pos < frame.words.size()) {
            const std::int32_t entry = frame.words[frame.pos];
            if (entry >= 0) {
                const std::int32_t* chosen = frame.words.data() + frame.pos + 1;
                frame.pos += 1 + static_cast<std::size_t>(entry);
                Deliver(entry, chosen);
            } else if (entry == kTallyEntry) {
                const auto low = static_cast<std::uint32_t>(frame.words[frame.pos + 1]);
                const auto high = static_cast<std::uint32_t>(frame.words[frame.pos + 2]);
                const std::int32_t d = frame.words[frame.pos + 3];
                frame.pos += 4;
                DeliverCount((static_cast<std::uint64_t>(high) << 32) | low, d);
            } else {
                frame.pos += 1;
                stack_.push_back(Frame { TaskOfMarker(entry), {}, 0, 0 });
            }
            continue;
        }
        Release(frame);
        const Next next = NextChunk(frame);
        if (next == Next::End)
            stack_.pop_back();
        else if (next == Next::Halted)
            break;
    }
}

// The next chunk of the frame's task, waiting for it while the task runs; End when the task has
// no more (it finished), Halted when delivery ended first (the task may have more then: cut,
// or never started because the search was stopped).
Runner::Next Runner::NextChunk(Frame& frame)
{
    std::unique_lock lock(mutex_);
    while (true) {
        Task& task = tasks_[frame.task];
        if (!task.chunks.empty()) {
            Chunk chunk = std::move(task.chunks.front());
            task.chunks.pop_front();
            lock.unlock();
            frame.pos = 0;
            if (chunk.spool >= 0) {
                if (!workers_[static_cast<std::size_t>(chunk.spool)]->spool.Read(
                        chunk.offset, chunk.count, frame.words)) {
                    readFailed_ = true;
                    frame.words.clear();
                }
            } else {
                frame.words = std::move(chunk.words);
                frame.heldBytes = frame.words.size() * sizeof(std::int32_t);
            }
            return Next::Chunk;
        }
        if (task.finished && !task.cut)
            return Next::End;
        if (halted_ || task.finished || (stopAll_ && !task.started))
            return Next::Halted;
        readerCv_.wait_for(lock, kPollInterval);
        lock.unlock();
        Housekeeping();
        lock.lock();
    }
}

// What is left of the search once every worker has ended after a pause, in search order: the
// unread rest of the frames on the stack, deepest first, then the items not begun.
SearchPlan Runner::Rest(const std::vector<std::size_t>& rootTask)
{
    SearchPlan rest;
    for (std::size_t k = stack_.size(); k-- > 0;) {
        RestOfWords(stack_[k].words, stack_[k].pos, rest);
        RestOfTask(stack_[k].task, rest);
    }
    for (std::size_t i = next_; i < range_.end; ++i) {
        const PlanItem& item = plan_.items[i];
        if (item.solution)
            rest.items.push_back(item);
        else
            RestOfTask(rootTask[i - range_.first], rest);
    }
    return rest;
}

void Runner::RestOfWords(const std::vector<std::int32_t>& words, std::size_t pos, SearchPlan& rest)
{
    while (pos < words.size()) {
        const std::int32_t entry = words[pos];
        if (entry >= 0) {
            PlanItem item;
            item.solution = true;
            item.path.assign(words.begin() + static_cast<std::ptrdiff_t>(pos + 1),
                words.begin()
                    + static_cast<std::ptrdiff_t>(pos + 1 + static_cast<std::size_t>(entry)));
            rest.items.push_back(std::move(item));
            pos += 1 + static_cast<std::size_t>(entry);
        } else if (entry == kTallyEntry) {
            PlanItem item;
            item.solution = true;
            const auto low = static_cast<std::uint32_t>(words[pos + 1]);
            const auto high = static_cast<std::uint32_t>(words[pos + 2]);
            item.count = (static_cast<std::uint64_t>(high) << 32) | low;
            item.placements = words[pos + 3];
            if (item.count > 0)
                rest.items.push_back(std::move(item));
            pos += 4;
        } else {
            RestOfTask(TaskOfMarker(entry), rest);
            pos += 1;
        }
    }
}

// The unread chunks of a task, then what its run left: nothing when it ran to its end, else its
// subtree from where the run stopped (or, not begun, from where it was to start).
void Runner::RestOfTask(std::size_t index, SearchPlan& rest)
{
    std::vector<std::int32_t> words;
    while (!tasks_[index].chunks.empty()) {
        Chunk chunk = std::move(tasks_[index].chunks.front());
        tasks_[index].chunks.pop_front();
        if (chunk.spool >= 0) {
            if (!workers_[static_cast<std::size_t>(chunk.spool)]->spool.Read(
                    chunk.offset, chunk.count, words)) {
                readFailed_ = true;
                words.clear();
            }
        } else {
            memory_.fetch_sub(chunk.words.size() * sizeof(std::int32_t), std::memory_order_relaxed);
            words = std::move(chunk.words);
        }
        RestOfWords(words, 0, rest);
    }
    const Task& task = tasks_[index];
    if (task.finished && !task.cut)
        return;
    PlanItem item;
    item.path = task.prefix;
    item.estimate = task.estimate;
    item.resume = task.started ? task.position : task.resume;
    rest.items.push_back(std::move(item));
}

void Runner::Release(Frame& frame)
{
    if (frame.heldBytes != 0)
        memory_.fetch_sub(frame.heldBytes, std::memory_order_relaxed);
    frame.heldBytes = 0;
    frame.words = {};
    frame.pos = 0;
}

void Runner::Deliver(int d, const std::int32_t* chosen)
{
    if (halted_ || ExhaustionSeen() || StopSeen())
        return;
    ++delivered_;
    lastSize_ = d;
    if (!consumer_.Solution(d, chosen)) {
        Halt(ParallelEnd::Refused);
        return;
    }
    if (options_.maxSolutions > 0
        && delivered_ >= static_cast<std::uint64_t>(options_.maxSolutions)) {
        Halt(ParallelEnd::Limit);
        return;
    }
    if (++sinceCheck_ >= kDeliveriesPerCheck) {
        sinceCheck_ = 0;
        Housekeeping();
    }
}

void Runner::DeliverCount(std::uint64_t count, int d)
{
    if (halted_ || ExhaustionSeen() || StopSeen() || count == 0)
        return;
    if (options_.maxSolutions > 0)
        count = std::min(count, static_cast<std::uint64_t>(options_.maxSolutions) - delivered_);
    delivered_ += count;
    lastSize_ = d;
    if (!consumer_.Counted(count, d)) {
        Halt(ParallelEnd::Refused);
        return;
    }
    if (options_.maxSolutions > 0
        && delivered_ >= static_cast<std::uint64_t>(options_.maxSolutions))
        Halt(ParallelEnd::Limit);
}

// Memory running out anywhere ends delivery at once, as an interrupt does: what the consumer
// got is a prefix of the search's solutions, with no gap where a subtree was lost.
bool Runner::ExhaustionSeen()
{
    if (!memoryExhausted_.load(std::memory_order_acquire))
        return false;
    Halt(ParallelEnd::MemoryExhausted);
    return true;
}

void Runner::Halt(ParallelEnd end)
{
    halted_ = true;
    haltReason_ = end;
    StopWorkers();
}

bool Runner::StopSeen()
{
    if (!StopAsked(options_.stop))
        return false;
    // Delivery ends here too: the solutions found but not yet delivered are dropped, so the
    // consumer has a prefix of the search's solutions however far the workers had got ahead of
    // it.
    interrupted_ = true;
    Halt(ParallelEnd::Interrupted);
    return true;
}

void Runner::Housekeeping(bool force)
{
    const Clock::time_point now = Clock::now();
    if (!interrupted_ && !halted_ && (force || now - lastPoll_ >= kPollInterval)) {
        lastPoll_ = now;
        StopSeen();
    }
    // A pause is looked for at every call, so that a consumer can pause at any delivery.
    if (!interrupted_ && !halted_ && consumer_.Pause())
        Halt(ParallelEnd::Paused);
    if (options_.progressMilliseconds > 0
        && now - lastProgress_ >= std::chrono::milliseconds(options_.progressMilliseconds)) {
        consumer_.Progress(MakeProgress(now));
    }
}

ParallelProgress Runner::MakeProgress(Clock::time_point now)
{
    ParallelProgress progress;
    double doneEstimate = 0;
    double doneNodes = 0;
    double openEstimate = 0;
    double openNodes = 0;
    {
        std::lock_guard lock(mutex_);
        progress.subtreesTotal = families_.size();
        progress.subtreesDone = familiesDone_;
        std::uint64_t live = 0;
        std::uint64_t liveSolutions = 0;
        for (const auto& worker : workers_) {
            live += worker->live.nodes.load(std::memory_order_relaxed);
            liveSolutions += worker->live.solutions.load(std::memory_order_relaxed);
        }
        progress.nodes = finishedNodes_ + live;
        progress.solutions = finishedSolutions_ + liveSolutions;
        for (const Family& family : families_) {
            if (family.done) {
                doneEstimate += static_cast<double>(family.estimate);
                doneNodes += static_cast<double>(family.nodes);
            } else {
                openEstimate += static_cast<double>(family.estimate);
                openNodes += static_cast<double>(family.nodes);
            }
        }
        openNodes += static_cast<double>(live);
    }
    progress.seconds = std::chrono::duration<double>(now - startTime_).count();
    const double sinceLast = std::chrono::duration<double>(now - lastProgress_).count();
    if (sinceLast > 0 && progress.nodes >= lastProgressNodes_)
        progress.nodesPerSecond
            = static_cast<double>(progress.nodes - lastProgressNodes_) / sinceLast;
    lastProgress_ = now;
    lastProgressNodes_ = progress.nodes;

    progress.delivered = delivered_;
    if (progress.subtreesDone == progress.subtreesTotal) {
        progress.secondsLeft = 0;
    } else if (progress.seconds >= kSecondsBeforeTimeLeft && progress.nodes > 0
        && progress.subtreesDone * 10 >= progress.subtreesTotal) {
        // Knuth's estimates, scaled by how the finished subtrees compared with theirs.
        const double scale = doneEstimate > 0 ? doneNodes / doneEstimate : 1.0;
        const double left = std::max(scale * openEstimate - openNodes, 0.0);
        const double speed = static_cast<double>(progress.nodes) / progress.seconds;
        progress.secondsLeft = left / speed;
    }
    return progress;
}

} // namespace

std::uint64_t AvailableMemoryBytes()
{
    // No more than the job may use (a cgroup's or Slurm's limit, job_resources.h).
    const std::uint64_t job = CurrentJobResources().memoryBytes;
    const std::uint64_t system = SystemAvailableBytes();
    return job > 0 && (system == 0 || job < system) ? job : system;
}

std::uint64_t SystemAvailableBytes()
{
    // Linux states what it can still give without swapping; without /proc, the free pages.
    if (std::FILE* file = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, file) != nullptr)
            found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        std::fclose(file);
        if (found && kib < std::numeric_limits<std::uint64_t>::max() / 1024)
            return static_cast<std::uint64_t>(kib) * 1024;
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

int ThreadsWithinMemory(int requested, std::uint64_t engineBytes, std::uint64_t available)
{
    const int wanted = std::max(requested, 1);
    if (engineBytes == 0 || available == 0)
        return wanted;
    const std::uint64_t fit = available / 2 / engineBytes;
    return static_cast<int>(std::clamp<std::uint64_t>(fit, 1, static_cast<std::uint64_t>(wanted)));
}

ParallelResult RunParallelSearch(const PlacementModel& model, const SearchStart& start,
    const SearchPlan& plan, ShareRange range, const ParallelOptions& options,
    ParallelConsumer& consumer)
{
    // Memory running out before any worker starts means nothing was searched.
    try {
        Runner runner(model, start, plan, range, options, consumer);
        return runner.Run();
    } catch (const std::bad_alloc&) {
        ParallelResult result;
        result.end = ParallelEnd::OutOfMemory;
        return result;
    }
}

} // namespace kv
