#pragma once

// The two files of a search: the report ("korvaluneWWHH.opl", text) and the solutions file
// ("korvaluneWWHH.opb", binary records). One writer serves every way a search runs: the search
// in the window, every run of the headless solver (the whole search or a share of it spread over
// several machines, on one thread or several, its solutions delivered in search order) and the
// merge of the shares. Each of them hands a solution on by one call, Add, and the writer draws
// its picture itself. Every byte but the times comes out the same whichever way ran.
//
// What a run stopped at any moment leaves behind: the report's header is written when the
// search starts; then each solution's placements are handed to the writer threads, which gather
// what comes (about a millisecond's worth, more while the disk keeps them busy), write the
// batch's records into the solutions file while other threads make its blocks, and then write
// the blocks into the report, each file in a few large writes. No write ends inside a record or
// a block, and none crosses a page boundary (4096 bytes) of its file unless it holds a single
// record or block. Linux stops a write that a kill cuts short at a page boundary, so a killed
// run leaves whole records and whole blocks, each block after its record, but for one case the
// kernel leaves open: a kill that comes while a single record or block that crosses a page
// boundary is being written can leave its first part, up to the boundary. The solutions file
// may hold the records of a batch or two whose blocks the report has not got yet. Every write is
// checked; a failure is remembered for the end of the search, since nothing may interrupt it.
// Flush, Sync, the marks and lengths, and Finish wait until the writer threads have written
// everything handed to them.
//
#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"
#include "core/search/engine/placements.h"
#include "core/search/files/output_file.h"
#include "core/search/files/search_report.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// The page of the files' writes (see above).
inline constexpr std::uint64_t kWritePageBytes = 4096;

// How the writer threads cut units (records or blocks) into writes: the units end at `ends`
// (increasing, from 0) in bytes that go into a file after its first `base` bytes; the answer
// gives where each write ends. Each ends at the end of a unit, and lies within one page of the
// file or holds a single unit.
std::vector<std::size_t> PageWriteEnds(std::uint64_t base, const std::vector<std::size_t>& ends);

// The report block of a solution: the field as the window's search shows the solution. That
// search draws every solution into FieldGrid: by then any piece code left from the start has
// been wiped from the field (the first redraw of a partial cover does that), the cells the cover
// leaves free are free, and the covered cells hold the covering piece's colour index. A
// solution of no placements comes before any redraw: its picture is the field as it was at the
// start.
class SolutionPicture
{
public:
    // `field` and `pieces` as they were when the search started.
    SolutionPicture(const FieldRecord& field, const PieceTable& pieces);

    // "Oplossing %d\n\n" with `number`, then the picture.
    std::string Block(int number, const PlacementRecord* records, int count);
    // The codes of the picture's positions (SolutionText::AppendCodes), appended to `out`.
    void AppendCodes(std::string& out, const PlacementRecord* records, int count) const;

    const SolutionText& Text() const { return text_; }

private:
    FieldRecord original_;
    FieldRecord wiped_; // the original with every piece code wiped
    std::string wipedCodes_; // the codes of the wiped field's positions
    PieceTable pieces_;
    int width_ = 0;
    int height_ = 0;
    SolutionText text_;
};

// What the report header states about a search.
struct ReportFacts
{
    int width = 0;
    int height = 0;
    std::string pieceFilePath;
    int pieceCount = 0;
    int hexagonTotal = 0;
    int freeCells = 0;
    std::string excludedRotations; // ExcludedRotationsLine of the pieces
};

ReportFacts ReportFactsFor(const FieldRecord& field, int freeCells);

// Writes a report and a solutions file the way the single-thread search does: the header,
// then for each solution its record and its block, numbered from 1, then the trailer. Either
// file may be left out (an empty path).
class SolutionFilesWriter
{
public:
    // `field` and `pieces` as they are when the search starts.
    SolutionFilesWriter(const FieldRecord& field, const PieceTable& pieces, int freeCells);
    ~SolutionFilesWriter();
    SolutionFilesWriter(const SolutionFilesWriter&) = delete;
    SolutionFilesWriter& operator=(const SolutionFilesWriter&) = delete;

    // Opens the report (text), then the solutions file (binary); false when one cannot be
    // opened or another run holds it (FailedPath names it, FailedInUse tells which; what was
    // opened is closed again). Neither file is emptied before both are held. `markable` files
    // can be marked for a checkpoint (OutputFile::Open).
    bool Open(
        const std::string& reportPath, const std::string& solutionsPath, bool markable = false);
    // Instead of Open and Header: continues the files that an earlier run of the same search
    // wrote up to its checkpoint, after its first `solutions` solutions. Each file given (an
    // empty path leaves it out) is claimed, checked against its mark and found to hold exactly
    // `solutions` records or report blocks (Mismatch otherwise), and only then are both cut
    // back to their marks (OutputFile::Resume); on anything but Resumed, FailedPath names the
    // file and both are closed, as they were.
    ResumeResult Resume(const std::string& reportPath, const OutputMark& reportMark,
        const std::string& solutionsPath, const OutputMark& solutionsMark, std::uint64_t solutions);
    const std::string& FailedPath() const { return failedPath_; }
    bool FailedInUse() const { return failedInUse_; }
    // The report's header, written at once; with `symmetries` > 0 (a search that keeps one
    // solution per symmetry class) followed by UniqueHeaderLine.
    void Header(std::int64_t startTime, int symmetries = 0);
    // The next solution: its record, and its block with the picture this writer draws. Every
    // way a search runs writes its solutions through this one call.
    void Add(const PlacementRecord* records, int count);
    // The trailer ("Klaar" or "Onderbroken"), then both files closed; false when any write
    // failed.
    bool Finish(bool interrupted, std::int64_t startTime, std::int64_t endTime);
    // Syncs both files to the disk; false when any write failed.
    bool Sync();
    // Returns once every solution added is in the files (not yet on the disk: see Sync).
    void Flush() const;
    // The bytes written into each file, and the marks of the files as they stand, once
    // everything added has been written.
    std::uint64_t ReportLength() const;
    std::uint64_t SolutionsLength() const;
    OutputMark ReportMark() const;
    OutputMark SolutionsMark() const;
    bool ReportFailed() const;
    bool SolutionsFailed() const;

    std::uint64_t Solutions() const { return solutions_; }
    std::int32_t SolutionCount() const; // as the report numbers them: at most INT32_MAX

private:
    class Batches;

    // Starts the writer threads, when they can be had.
    void StartBatches();

    ReportFacts facts_;
    SolutionPicture picture_;
    OutputFile report_;
    OutputFile solutions_file_;
    std::string failedPath_;
    bool failedInUse_ = false;
    // The record, the codes of the picture and the block being written, when there are no writer
    // threads.
    std::string record_;
    std::string codes_;
    std::string block_;
    std::uint64_t solutions_ = 0;
    std::unique_ptr<Batches> batches_; // the writer threads, from the first solution to Finish
    bool threadRefused_ = false;
};

} // namespace kv
