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

// No write crosses a page boundary of its file unless it holds a single record or block.
constexpr std::uint64_t kPageBytes = 4096;
// How long the writer thread lets a batch gather once its first bytes have come.
constexpr auto kGatherTime = std::chrono::milliseconds(1);
// A batch this large is written without waiting for more.
constexpr std::size_t kBatchBytes = std::size_t { 1 } << 20;
// The most bytes waiting for the writer thread: beyond that the search waits for the disk.
constexpr std::size_t kMostWaitingBytes = std::size_t { 8 } << 20;

// Bytes for one file, as whole units: records or blocks.
struct Units
{
    std::string bytes;
    std::vector<std::size_t> ends; // where each unit ends in `bytes`

    void Add(const std::string& unit)
    {
        if (unit.empty())
            return;
        bytes += unit;
        ends.push_back(bytes.size());
    }
    void Clear()
    {
        bytes.clear();
        ends.clear();
    }
};

// Whether the bytes [from, to) of a file lie within one page.
bool WithinOnePage(std::uint64_t from, std::uint64_t to)
{
    return to <= (from / kPageBytes + 1) * kPageBytes;
}

// Writes the units into `file` in as few writes as the rule allows: each write ends at the end
// of a unit, and lies within one page of the file or holds a single unit.
void WriteInPages(OutputFile& file, const Units& units)
{
    const std::uint64_t base = file.Length();
    std::size_t start = 0; // the first byte not written yet
    std::size_t end = 0; // the end of the units gathered for the next write
    const auto flush = [&] {
        file.Write(units.bytes.data() + start, end - start);
        start = end;
    };
    for (const std::size_t unitEnd : units.ends) {
        if (end > start && !WithinOnePage(base + start, base + unitEnd))
            flush();
        end = unitEnd;
        if (!WithinOnePage(base + start, base + end))
            flush(); // a unit that crosses a page boundary goes alone
    }
    if (end > start)
        flush();
}

} // namespace

// The writer threads of the two files. The search's thread hands on each solution's record and
// the codes of its picture (Push). The first writer thread takes what has gathered, writes the
// records and passes the pictures' codes on to the second, which makes the blocks and writes
// them: a block reaches the report only after its record has reached the solutions file, and
// the two files are written at the same time. Only the writer threads write into the files while
// this object lives; the search's thread reads them after Drain.
class SolutionFilesWriter::Batches
{
public:
    // Throws std::system_error when no thread can be started.
    Batches(OutputFile& solutionsFile, OutputFile& reportFile, const SolutionText& text)
        : solutionsFile_(solutionsFile)
        , reportFile_(reportFile)
        , text_(text)
    {
        recordsThread_ = std::thread([this] { WriteRecords(); });
        try {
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

    // The solution's record (empty: no solutions file) and, with `block`, the codes of its
    // picture, numbered `number`.
    void Push(const std::string& record, bool block, const std::string& codes, int number)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return Waiting() + blockCodes_.size() < kMostWaitingBytes; });
        const std::size_t before = Waiting();
        pendingRecords_.Add(record);
        if (block) {
            codes_.append(codes);
            numbers_.push_back(number);
        }
        const bool wake = idle_ || (before < kBatchBytes && Waiting() >= kBatchBytes);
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
            return !writingRecords_ && !writingBlocks_ && Waiting() == 0 && blockNumbers_.empty();
        });
        --draining_;
    }

private:
    std::size_t Waiting() const
    {
        return pendingRecords_.bytes.size() + codes_.size() + numbers_.size();
    }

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
        blocksWake_.notify_one();
        if (blocksThread_.joinable())
            blocksThread_.join();
    }

    void WriteRecords()
    {
        Units records;
        std::string codes;
        std::vector<int> numbers;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            idle_ = true;
            wake_.wait(lock, [this] { return stop_ || Waiting() > 0; });
            idle_ = false;
            if (Waiting() == 0)
                return;
            wake_.wait_for(lock, kGatherTime,
                [this] { return stop_ || draining_ > 0 || Waiting() >= kBatchBytes; });
            // The records keep at most one batch ahead of the blocks.
            room_.wait(lock, [this] { return blockNumbers_.empty(); });
            std::swap(records, pendingRecords_);
            std::swap(codes, codes_);
            std::swap(numbers, numbers_);
            writingRecords_ = true;
            lock.unlock();
            WriteInPages(solutionsFile_, records);
            records.Clear();
            lock.lock();
            // The blocks of these records, for the report's thread.
            std::swap(codes, blockCodes_);
            std::swap(numbers, blockNumbers_);
            codes.clear();
            numbers.clear();
            writingRecords_ = false;
            blocksWake_.notify_one();
            room_.notify_all();
        }
    }

    void WriteBlocks()
    {
        std::string codes;
        std::vector<int> numbers;
        Units report;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            blocksWake_.wait(lock, [this] { return !blockNumbers_.empty() || recordsDone_; });
            if (blockNumbers_.empty())
                return;
            std::swap(codes, blockCodes_);
            std::swap(numbers, blockNumbers_);
            writingBlocks_ = true;
            room_.notify_all();
            lock.unlock();
            const auto* picture = reinterpret_cast<const unsigned char*>(codes.data());
            for (const int number : numbers) {
                text_.AppendBlock(report.bytes, number, picture);
                report.ends.push_back(report.bytes.size());
                picture += text_.CodeCount();
            }
            WriteInPages(reportFile_, report);
            report.Clear();
            codes.clear();
            numbers.clear();
            lock.lock();
            writingBlocks_ = false;
            room_.notify_all();
        }
    }

    OutputFile& solutionsFile_;
    OutputFile& reportFile_;
    const SolutionText& text_;
    std::mutex mutex_;
    std::condition_variable wake_; // the records' thread waits for solutions
    std::condition_variable blocksWake_; // the report's thread waits for blocks
    std::condition_variable room_; // the search's thread waits for room, or for a drain
    // Handed on, not yet taken by the records' thread: records, and the pictures' codes and
    // numbers.
    Units pendingRecords_;
    std::string codes_;
    std::vector<int> numbers_;
    // The pictures whose records are written, not yet taken by the report's thread.
    std::string blockCodes_;
    std::vector<int> blockNumbers_;
    bool idle_ = false; // the records' thread waits for the first bytes of a batch
    bool writingRecords_ = false;
    bool writingBlocks_ = false;
    bool stop_ = false;
    bool recordsDone_ = false; // the records' thread has ended
    int draining_ = 0;
    std::thread recordsThread_;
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

void SolutionPicture::AppendCodes(std::string& out, const PlacementRecord* records, int count)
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
        batches_ = std::make_unique<Batches>(solutions_file_, report_, picture_.Text());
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
    codes_.clear();
    if (report_.IsOpen())
        picture_.AppendCodes(codes_, records, count);
    Write(records, count);
}

void SolutionFilesWriter::Write(const PlacementRecord* records, int count)
{
    record_.clear();
    if (solutions_file_.IsOpen())
        AppendSolutionRecord(record_, records, count);
    if (!batches_ && !threadRefused_ && (report_.IsOpen() || solutions_file_.IsOpen()))
        StartBatches();
    if (batches_) {
        batches_->Push(record_, report_.IsOpen(), codes_, SolutionCount());
        return;
    }
    // Record first: a block never reaches the report before its record.
    solutions_file_.Write(record_);
    if (report_.IsOpen()) {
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
