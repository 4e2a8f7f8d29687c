#pragma once

// The two files of a search: the report ("korvaluneWWHH.opl", text) and the solutions file
// ("korvaluneWWHH.opb", binary records). One writer serves every way a search runs: the
// single-thread search in the window and the headless solver, the same search on several threads
// (its solutions replayed in search order), a share of a search spread over several machines,
// and the merge of the shares. Every byte but the times comes out the same whichever way ran.
//
// What a run stopped at any moment leaves behind: the report's header is written when the
// search starts; then each solution's record and then its report block are written the moment
// the solution is found, each in one small write, so a killed run leaves whole records, each
// block after its record, and at most one record without its block. Every write is checked; a
// failure is remembered for the end of the search, since nothing may interrupt it.
//
#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"
#include "core/search/engine/placements.h"
#include "core/search/files/output_file.h"
#include "core/search/files/search_report.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// The report block of a solution as the single-thread search writes it. That search draws
// every solution into FieldGrid before it writes the picture: by then any piece code left from
// the start has been wiped from the field (the first redraw of a partial cover does that), the
// cells the cover leaves free are free, and the covered cells hold the covering piece's colour
// index. A solution of no placements comes before any redraw: its picture is the field as it
// was at the start.
class SolutionPicture
{
public:
    // `field` and `pieces` as they were when the search started.
    SolutionPicture(const FieldRecord& field, const PieceTable& pieces);

    // "Oplossing %d\n\n" with `number`, then the picture.
    std::string Block(int number, const PlacementRecord* records, int count);
    // The codes of the picture's positions (SolutionText::AppendCodes), appended to `out`.
    void AppendCodes(std::string& out, const PlacementRecord* records, int count);

    const SolutionText& Text() const { return text_; }

private:
    FieldRecord original_;
    FieldRecord wiped_; // the original with every piece code wiped
    FieldRecord drawn_; // the wiped field, with a solution drawn while its block is made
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
    // The next solution: its record, and its block with the picture this writer draws.
    void Add(const PlacementRecord* records, int count);
    // The same with the picture of `drawn`, the field as the caller has drawn the solution.
    void Add(const PlacementRecord* records, int count, const FieldRecord& drawn);
    // The trailer ("Klaar" or "Onderbroken"), then both files closed; false when any write
    // failed.
    bool Finish(bool interrupted, std::int64_t startTime, std::int64_t endTime);
    // Syncs both files to the disk; false when any write failed.
    bool Sync();
    // The bytes written into each file, and the marks of the files as they stand.
    std::uint64_t ReportLength() const { return report_.Length(); }
    std::uint64_t SolutionsLength() const { return solutions_file_.Length(); }
    OutputMark ReportMark() const { return report_.Mark(); }
    OutputMark SolutionsMark() const { return solutions_file_.Mark(); }
    bool ReportFailed() const { return report_.Failed(); }
    bool SolutionsFailed() const { return solutions_file_.Failed(); }

    std::uint64_t Solutions() const { return solutions_; }
    std::int32_t SolutionCount() const; // as the report numbers them: at most INT32_MAX

private:
    // Writes the solution's record (when there is a solutions file), then the block made of
    // the codes of its picture (codes_, when there is a report).
    void Write(const PlacementRecord* records, int count);

    ReportFacts facts_;
    SolutionPicture picture_;
    OutputFile report_;
    OutputFile solutions_file_;
    std::string failedPath_;
    bool failedInUse_ = false;
    std::string record_; // the record being written
    std::string codes_; // the codes of the picture being written
    std::string block_; // the block being written
    std::uint64_t solutions_ = 0;
};

} // namespace kv
