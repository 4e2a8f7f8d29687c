#include "core/search/files/search_files.h"

#include "core/search/files/search_report.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kv {

namespace {

// How long the records' thread lets a batch gather once its first solution has come.
constexpr auto kGatherTime = std::chrono::milliseconds(1);
// The threads that make the pictures' blocks, each a part of every batch.
constexpr int kPictureThreads = 3;
// A batch this large is written without waiting for more.
constexpr std::size_t kBatchBytes = std::size_t { 1 } << 20;
// The most bytes of records waiting for the writer threads: beyond that the search waits for
// the disk. It keeps the batches, and so the writer's buffers, small.
constexpr std::size_t kMostWaitingBytes = std::size_t { 2 } << 20;

// Bytes for one file, as whole units: records or blocks.
struct Units
{
    std::string bytes;
    std::vector<std::size_t> ends; // where each unit ends in `bytes`

    void Clear()
    {
        bytes.clear();
        ends.clear();
    }
};

// Writes the units into `file` as PageWriteEnds cuts them.
void WriteInPages(OutputFile& file, const Units& units)
{
    std::size_t start = 0;
    for (const std::size_t end : PageWriteEnds(file.Length(), units.ends)) {
        file.Write(units.bytes.data() + start, end - start);
        start = end;
    }
}

} // namespace

std::vector<std::size_t> PageWriteEnds(std::uint64_t base, const std::vector<std::size_t>& ends)
{
    // Whether the bytes [from, to) of the file lie within one page.
    const auto withinOnePage = [base](std::size_t from, std::size_t to) {
        return base + to <= ((base + from) / kWritePageBytes + 1) * kWritePageBytes;
    };
    std::vector<std::size_t> writes;
    std::size_t start = 0; // the first byte not written yet
    std::size_t end = 0; // the end of the units gathered for the next write
    const auto flush = [&] {
        writes.push_back(end);
        start = end;
    };
    for (const std::size_t unitEnd : ends) {
        if (end > start && !withinOnePage(start, unitEnd))
            flush();
        end = unitEnd;
        if (!withinOnePage(start, end))
            flush(); // a unit that crosses a page boundary goes alone
    }
    if (end > start)
        flush();
    return writes;
}

// The writer threads of the two files. The search's thread hands on each solution's placements
// (Push). The records' thread takes what has gathered (a batch) and writes its records into the
// solutions file, while the pictures' threads make the batch's blocks from the same placements,
// each a part of the batch in its own buffer; once all are done, the blocks go to the report's
// thread, which writes the parts in order while the next batch is taken. So a block reaches the
// report only after its record has reached the solutions file, the solutions file is at most a
// batch ahead of the report, and the three kinds of work (records, pictures, report) run at the
// same time. Only the writer threads write into the files while this object lives; the search's
// thread reads them after Drain.
class SolutionFilesWriter::Batches
{
public:
    // Throws std::system_error when the threads cannot be started.
    Batches(OutputFile& solutionsFile, OutputFile& reportFile, const SolutionPicture& picture)
        : solutionsFile_(solutionsFile)
        , reportFile_(reportFile)
        , picture_(picture)
    {
        try {
            recordsThread_ = std::thread([this] { WriteRecords(); });
            for (int part = 0; part < kPictureThreads; ++part)
                picturesThreads_.emplace_back([this, part] { MakeBlocks(part); });
            blocksThread_ = std::thread([this] { WriteBlocks(); });
        } catch (const std::system_error&) {
            Stop();
            throw;
        }
    }
    // Writes everything handed on, then ends the threads.
    ~Batches() { Stop(); }
    Batches(const Batches&) = delete;
    Batches& operator=(const Batches&) = delete;

    // The solution's placements, numbered `number` in the report.
    void Push(const PlacementRecord* records, int count, int number)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return pending_.Bytes() < kMostWaitingBytes; });
        const std::size_t before = pending_.Bytes();
        pending_.Add(records, count, number);
        const bool wake = idle_ || (before < kBatchBytes && pending_.Bytes() >= kBatchBytes);
        idle_ = false;
        lock.unlock();
        if (wake)
            wake_.notify_one();
    }

    // Returns once everything handed on is in the files.
    void Drain()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++draining_;
        wake_.notify_one();
        room_.wait(lock, [this] {
            return !writingRecords_ && !writingBlocks_ && pending_.Empty() && !blocksFull_;
        });
        --draining_;
    }

private:
    // The solutions of a batch: their placements, one after the other, how many each has, and
    // their numbers.
    struct Batch
    {
        std::vector<PlacementRecord> placements;
        std::vector<int> counts;
        std::vector<int> numbers;

        void Add(const PlacementRecord* records, int count, int number)
        {
            placements.insert(placements.end(), records, records + std::max(count, 0));
            counts.push_back(count);
            numbers.push_back(number);
        }
        bool Empty() const { return counts.empty(); }
        // About the bytes of its records.
        std::size_t Bytes() const
        {
            return placements.size() * static_cast<std::size_t>(kPlacementRecordBytes)
                + counts.size() * 4;
        }
        void Clear()
        {
            placements.clear();
            counts.clear();
            numbers.clear();
        }
    };

    void Stop()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (recordsThread_.joinable())
            recordsThread_.join();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            recordsDone_ = true;
        }
        picturesWake_.notify_all();
        blocksWake_.notify_one();
        for (std::thread& thread : picturesThreads_)
            thread.join();
        if (blocksThread_.joinable())
            blocksThread_.join();
    }

    void WriteRecords()
    {
        Units records;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            idle_ = true;
            wake_.wait(lock, [this] { return stop_ || !pending_.Empty(); });
            idle_ = false;
            if (pending_.Empty())
                return;
            wake_.wait_for(lock, kGatherTime,
                [this] { return stop_ || draining_ > 0 || pending_.Bytes() >= kBatchBytes; });
            // The records keep at most one batch ahead of the blocks.
            room_.wait(lock, [this] { return !blocksFull_; });
            std::swap(current_, pending_);
            writingRecords_ = true;
            const bool pictures = reportFile_.IsOpen();
            if (pictures) {
                ++pictureRound_;
                picturesLeft_ = kPictureThreads;
                picturesWake_.notify_all();
            }
            room_.notify_all();
            lock.unlock();
            if (solutionsFile_.IsOpen()) {
                const PlacementRecord* placements = current_.placements.data();
                for (const int count : current_.counts) {
                    AppendSolutionRecord(records.bytes, placements, count);
                    records.ends.push_back(records.bytes.size());
                    placements += std::max(count, 0);
                }
                WriteInPages(solutionsFile_, records);
                records.Clear();
            }
            lock.lock();
            if (pictures) {
                // The blocks of these records, for the report's thread.
                madeWake_.wait(lock, [this] { return picturesLeft_ == 0; });
                std::swap(made_, blocks_);
                blocksFull_ = true;
                blocksWake_.notify_one();
            }
            current_.Clear();
            writingRecords_ = false;
            room_.notify_all();
        }
    }

    // Makes the blocks of part `part` of the batch the records' thread writes: current_ is read by
    // all of them and changed by none until the blocks are made.
    void MakeBlocks(int part)
    {
        Units blocks;
        std::string codes;
        const SolutionText& text = picture_.Text();
        std::uint64_t round = 0;
        const auto index = static_cast<std::size_t>(part);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            picturesWake_.wait(lock, [&] { return pictureRound_ != round || recordsDone_; });
            if (pictureRound_ == round)
                return;
            round = pictureRound_;
            std::swap(blocks, made_[index]);
            lock.unlock();
            blocks.Clear();
            const std::size_t solutions = current_.counts.size();
            const std::size_t first = solutions * index / kPictureThreads;
            const std::size_t end = solutions * (index + 1) / kPictureThreads;
            const PlacementRecord* placements = current_.placements.data();
            for (std::size_t k = 0; k < first; ++k)
                placements += std::max(current_.counts[k], 0);
            for (std::size_t k = first; k < end; ++k) {
                codes.clear();
                picture_.AppendCodes(codes, placements, current_.counts[k]);
                placements += std::max(current_.counts[k], 0);
                text.AppendBlock(blocks.bytes, current_.numbers[k],
                    reinterpret_cast<const unsigned char*>(codes.data()));
                blocks.ends.push_back(blocks.bytes.size());
            }
            lock.lock();
            std::swap(blocks, made_[index]);
            if (--picturesLeft_ == 0)
                madeWake_.notify_one();
        }
    }

    void WriteBlocks()
    {
        std::vector<Units> report(kPictureThreads);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            blocksWake_.wait(lock, [this] { return blocksFull_ || recordsDone_; });
            if (!blocksFull_)
                return;
            std::swap(report, blocks_);
            blocksFull_ = false;
            writingBlocks_ = true;
            room_.notify_all();
            lock.unlock();
            for (Units& blocks : report) {
                WriteInPages(reportFile_, blocks);
                blocks.Clear();
            }
            lock.lock();
            writingBlocks_ = false;
            room_.notify_all();
        }
    }

    OutputFile& solutionsFile_;
    OutputFile& reportFile_;
    const SolutionPicture& picture_;
    std::mutex mutex_;
    std::condition_variable wake_; // the records' thread waits for solutions
    std::condition_variable picturesWake_; // the pictures' thread waits for a batch
    std::condition_variable madeWake_; // the records' thread waits for the blocks made
    std::condition_variable blocksWake_; // the report's thread waits for blocks
    std::condition_variable room_; // the search's thread waits for room, or for a drain
    Batch pending_; // handed on, not yet taken by the records' thread
    Batch current_; // the records' thread's batch: its records are written, its blocks made
    // The blocks the pictures' threads made, a part each.
    std::vector<Units> made_ = std::vector<Units>(kPictureThreads);
    // The blocks whose records are written, not yet taken by the report's thread.
    std::vector<Units> blocks_ = std::vector<Units>(kPictureThreads);
    bool idle_ = false; // the records' thread waits for the first solutions of a batch
    bool writingRecords_ = false; // the records' thread has a batch
    std::uint64_t pictureRound_ = 0; // counts the batches whose blocks were asked for
    int picturesLeft_ = 0; // the pictures' threads still making their part of current_
    bool blocksFull_ = false; // blocks_ holds blocks
    bool writingBlocks_ = false;
    bool stop_ = false;
    bool recordsDone_ = false; // the records' thread has ended
    int draining_ = 0;
    std::thread recordsThread_;
    std::vector<std::thread> picturesThreads_;
    std::thread blocksThread_;
};

SolutionPicture::SolutionPicture(const FieldRecord& field, const PieceTable& pieces)
    : original_(field)
    , wiped_(field)
    , pieces_(pieces)
    , width_(std::clamp(field.width, 0, kMaxFieldSize))
    , height_(std::clamp(field.height, 0, kMaxFieldSize))
    , text_(pieces, width_, height_)
{
    WipePieceCodes(wiped_, width_, height_);
    text_.AppendCodes(wipedCodes_, wiped_);
}

std::string SolutionPicture::Block(int number, const PlacementRecord* records, int count)
{
    std::string codes;
    AppendCodes(codes, records, count);
    std::string block;
    text_.AppendBlock(block, number, reinterpret_cast<const unsigned char*>(codes.data()));
    return block;
}

void SolutionPicture::AppendCodes(std::string& out, const PlacementRecord* records, int count) const
{
    if (count <= 0) {
        text_.AppendCodes(out, original_);
        return;
    }
    // The wiped field's codes with the cover's cells drawn over them: what drawing the cover into
    // the wiped field and taking its codes gives.
    const std::size_t at = out.size();
    out += wipedCodes_;
    char* codes = out.data() + at;
    for (int j = 0; j < count; ++j) {
        const PieceRecord& piece
            = pieces_[static_cast<std::size_t>(std::clamp(records[j].piece, 0, kMaxPieces - 1))];
        const auto code = static_cast<char>(PieceCode(piece));
        ForEachPlacementCell(piece, records[j], [&](int c, int r) {
            if (IsFieldCell(width_, height_, c, r))
                codes[r * width_ + c] = code;
        });
    }
}

ReportFacts ReportFactsFor(const FieldRecord& field, int freeCells)
{
    ReportFacts facts;
    facts.width = std::clamp(field.width, 0, kMaxFieldSize);
    facts.height = std::clamp(field.height, 0, kMaxFieldSize);
    facts.pieceFilePath = PieceFilePath(field);
    facts.pieceCount = field.PieceCount;
    facts.hexagonTotal = field.PieceHexagonTotal;
    facts.freeCells = freeCells;
    return facts;
}

// ---------------------------------------------------------------------------------------------

SolutionFilesWriter::SolutionFilesWriter(
    const FieldRecord& field, const PieceTable& pieces, int freeCells)
    : facts_(ReportFactsFor(field, freeCells))
    , picture_(field, pieces)
{
    facts_.excludedRotations = ExcludedRotationsLine(pieces, field.PieceCount);
}

SolutionFilesWriter::~SolutionFilesWriter() = default;

bool SolutionFilesWriter::Open(
    const std::string& reportPath, const std::string& solutionsPath, bool markable)
{
    failedInUse_ = false;
    const auto refuse = [&](const std::string& path, const OutputFile& file) {
        failedPath_ = path;
        failedInUse_ = file.InUse();
        report_.Close();
        solutions_file_.Close();
        return false;
    };
    // Both files are held before either is emptied, so a refusal changes neither.
    if (!reportPath.empty() && report_.Claim(reportPath, markable) != ClaimResult::Claimed)
        return refuse(reportPath, report_);
    if (!solutionsPath.empty()
        && solutions_file_.Claim(solutionsPath, markable) != ClaimResult::Claimed)
        return refuse(solutionsPath, solutions_file_);
    if (!reportPath.empty() && !report_.Empty())
        return refuse(reportPath, report_);
    if (!solutionsPath.empty() && !solutions_file_.Empty())
        return refuse(solutionsPath, solutions_file_);
    return true;
}

ResumeResult SolutionFilesWriter::Resume(const std::string& reportPath,
    const OutputMark& reportMark, const std::string& solutionsPath, const OutputMark& solutionsMark,
    std::uint64_t solutions)
{
    failedInUse_ = false;
    const auto refuse = [&](const std::string& path, const OutputFile& file, ResumeResult why) {
        failedPath_ = path;
        failedInUse_ = file.InUse();
        report_.Close();
        solutions_file_.Close();
        return why;
    };
    // Both files are claimed and checked before either is cut back.
    ResumeResult result = ResumeResult::Resumed;
    if (!reportPath.empty()
        && (result = report_.ClaimToResume(reportPath)) != ResumeResult::Resumed)
        return refuse(reportPath, report_, result);
    if (!solutionsPath.empty()
        && (result = solutions_file_.ClaimToResume(solutionsPath)) != ResumeResult::Resumed)
        return refuse(solutionsPath, solutions_file_, result);
    if (!reportPath.empty()) {
        ReportBlockCount blocks;
        result = report_.CheckMark(reportMark, 0, blocks.Scan());
        if (result == ResumeResult::Resumed && !blocks.Matches(solutions))
            result = ResumeResult::Mismatch;
        if (result != ResumeResult::Resumed)
            return refuse(reportPath, report_, result);
    }
    if (!solutionsPath.empty()) {
        RecordCount records;
        result = solutions_file_.CheckMark(solutionsMark, 0, records.Scan());
        if (result == ResumeResult::Resumed && !records.Matches(solutions))
            result = ResumeResult::Mismatch;
        if (result != ResumeResult::Resumed)
            return refuse(solutionsPath, solutions_file_, result);
    }
    if (!reportPath.empty() && !report_.CutTo(reportMark))
        return refuse(reportPath, report_, ResumeResult::CannotOpen);
    if (!solutionsPath.empty() && !solutions_file_.CutTo(solutionsMark))
        return refuse(solutionsPath, solutions_file_, ResumeResult::CannotOpen);
    solutions_ = solutions;
    return ResumeResult::Resumed;
}

void SolutionFilesWriter::StartBatches()
{
    try {
        batches_ = std::make_unique<Batches>(solutions_file_, report_, picture_);
    } catch (const std::system_error&) {
        // No thread to be had: every record and block is written at once, on this thread.
        threadRefused_ = true;
    }
}

void SolutionFilesWriter::Flush() const
{
    if (batches_)
        batches_->Drain();
}

std::uint64_t SolutionFilesWriter::ReportLength() const
{
    Flush();
    return report_.Length();
}

std::uint64_t SolutionFilesWriter::SolutionsLength() const
{
    Flush();
    return solutions_file_.Length();
}

OutputMark SolutionFilesWriter::ReportMark() const
{
    Flush();
    return report_.Mark();
}

OutputMark SolutionFilesWriter::SolutionsMark() const
{
    Flush();
    return solutions_file_.Mark();
}

bool SolutionFilesWriter::ReportFailed() const
{
    Flush();
    return report_.Failed();
}

bool SolutionFilesWriter::SolutionsFailed() const
{
    Flush();
    return solutions_file_.Failed();
}

bool SolutionFilesWriter::Sync()
{
    Flush();
    const bool report = !report_.IsOpen() || report_.Sync();
    const bool records = !solutions_file_.IsOpen() || solutions_file_.Sync();
    return report && records;
}

void SolutionFilesWriter::Header(std::int64_t startTime, int symmetries)
{
    std::string header = ReportHeader(facts_.width, facts_.height, startTime, facts_.pieceFilePath,
        facts_.pieceCount, facts_.hexagonTotal, facts_.freeCells);
    header += facts_.excludedRotations;
    if (symmetries > 0)
        header += UniqueHeaderLine(symmetries);
    // Before every solution: written at once, by this thread.
    batches_.reset();
    report_.Write(header);
}

std::int32_t SolutionFilesWriter::SolutionCount() const
{
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(solutions_, static_cast<std::uint64_t>(INT32_MAX)));
}

void SolutionFilesWriter::Add(const PlacementRecord* records, int count)
{
    ++solutions_;
    if (!report_.IsOpen() && !solutions_file_.IsOpen())
        return;
    if (!batches_ && !threadRefused_)
        StartBatches();
    if (batches_) {
        batches_->Push(records, count, SolutionCount());
        return;
    }
    // No writer threads: written at once, the record first, so that a block never reaches the
    // report before its record.
    if (solutions_file_.IsOpen()) {
        record_.clear();
        AppendSolutionRecord(record_, records, count);
        solutions_file_.Write(record_);
    }
    if (report_.IsOpen()) {
        codes_.clear();
        picture_.AppendCodes(codes_, records, count);
        block_.clear();
        picture_.Text().AppendBlock(
            block_, SolutionCount(), reinterpret_cast<const unsigned char*>(codes_.data()));
        report_.Write(block_);
    }
}

bool SolutionFilesWriter::Finish(bool interrupted, std::int64_t startTime, std::int64_t endTime)
{
    batches_.reset();
    report_.Write(ReportTrailer(
        interrupted ? kInterruptedWord : kDoneWord, endTime - startTime, SolutionCount(), endTime));
    report_.Close();
    solutions_file_.Close();
    return !report_.Failed() && !solutions_file_.Failed();
}

} // namespace kv
