#pragma once

// The texts of a search: the report file's header, solution blocks and trailer, the solutions
// file's records, the names of both files, and the status line's running texts.

#include "core/field/field_record.h"
#include "core/field/little_endian.h"
#include "core/field/text_format.h"
#include "core/pieces/piece_record.h"
#include "core/search/engine/placements.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// "korvalune%02d%02d.opl" and "korvalune%02d%02d.opb" with the field's width and height.
std::string ReportFileNameFor(int width, int height);
std::string SolutionsFileNameFor(int width, int height);

// Local calendar time as "%d-%m-%Y %H:%M:%S" (for example 05-03-2024 09:07:02).
std::string FormatDateTime(std::int64_t time);

// Elapsed whole seconds as "%ld:%02d:%02d": hours (not padded), minutes, seconds; 3725 gives
// 1:02:05. A negative span (the clock set back) counts as 0.
std::string FormatDuration(std::int64_t seconds);

// `text` with every control character (bytes 0x00..0x1F and 0x7F) written as \xNN, two
// upper-case hexadecimal digits; every other byte as it is.
std::string WithoutControlCharacters(const std::string& text);

// "Start zoeken (%d-%d) op %s.\nKorvalunebestand %s.\nAantal korvalune %d, zeshoeken %d,
// vakjes %d.\n\n". The piece file's name goes in WithoutControlCharacters, so a name with line
// breaks cannot add lines to the report; a name without control characters stands as it is.
std::string ReportHeader(int width, int height, std::int64_t startTime,
    const std::string& pieceFilePath, int pieceCount, int hexagonTotal, int freeCells);

// The header's line of a search that kept one solution per symmetry class, with the number of
// symmetries of the field: "Eén oplossing per symmetrieklasse; symmetrieën van het veld: %d\n\n"
// in the 8-bit text of the report (Latin-1: é 0xE9, ë 0xEB), after ReportHeader's empty line.
std::string UniqueHeaderLine(int symmetries);

// The header's line of a search in which some rotations take no part (mirror images left out,
// or rotations excluded in the pieces dialog or a text puzzle), after ReportHeader's empty line:
// "Uitgesloten rotaties: " and, for every piece of 0 .. pieceCount-1 that excludes some, its
// name, the numbers (from 1) of its excluded rotations and how many of all take part, e.g.
// "V1 2 4 (2 van 4 doen mee); V3 7 (11 van 12 doen mee).\n\n". Empty when every rotation of
// every piece takes part, so the report of such a search is as it always was.
std::string ExcludedRotationsLine(const PieceTable& pieces, int pieceCount);

// "Oplossing %d\n\n", then the field's picture: one line per doubled row 0 .. 2h-1, each entry
// three characters, the covering piece's name (a control character in it written as \xNN, as
// in the header, so that no name can add a line) and a blank for a cell whose code is below 64,
// three blanks for every other cell and every position that is not a cell; then an empty line.
std::string SolutionBlock(
    int solutionNumber, const FieldRecord& field, int width, int height, const PieceTable& table);

// SolutionBlock in two steps, for a writer of many blocks of one field and one piece table: the
// codes of the field's positions are taken (AppendCodes: width x 2 height bytes, the doubled rows
// one after the other, CELL_FREE for a position that is not a cell), and a block is later made of
// them (AppendBlock), every piece's entry made once.
class SolutionText
{
public:
    SolutionText(const PieceTable& table, int width, int height);
    std::size_t CodeCount() const { return static_cast<std::size_t>(2 * height_ * width_); }
    void AppendCodes(std::string& out, const FieldRecord& field) const;
    void AppendBlock(std::string& out, int solutionNumber, const unsigned char* codes) const;

private:
    // A position's entry: a piece code's shown name and a blank, or (last) the three blanks of
    // any other position, padded to one size so that a block is made by stores of one size, each
    // written over by the next from the entry's end on.
    struct Entry
    {
        std::array<char, 16> bytes {};
        std::size_t size = 0;
    };
    std::array<Entry, 65> entries_ {};
    std::size_t longest_ = 3; // of the entries
    int width_;
    int height_;
};

// "\n\n%s. Duur: %s, aantal oplossingen %d, op %s", with no line end after it.
std::string ReportTrailer(
    const std::string& closingWord, std::int64_t seconds, int solutions, std::int64_t endTime);

// The name as the status bar and the report show it: its first two characters, fewer when a
// character is NUL.
std::string ShownName(const PieceRecord& piece);

// The solutions file record of a cover: its placement count, then its records (little-endian).
void AppendSolutionRecord(std::string& out, const PlacementRecord* records, int count);

std::string SearchingText(int solutions); // "Zoeken bezig, aantal oplossingen %d"
std::string SolutionFoundText(int solutions, std::int64_t seconds); // "Oplossing %d na ..."
std::string ResumedText(int solutions); // "Zoeken hervat, aantal oplossingen %d"
std::string CountText(int solutions); // "Aantal oplossingen %d"
// The closing message's count, as many as there were: no 32-bit limit.
std::string CountText(std::uint64_t solutions);
std::string CountText(const std::string& digits); // the same with a count of any size

// Added to the closing message, the closing status text and the viewer's "Oplossing %d/%d"
// after a search of one solution per symmetry class (UTF-8, as every message text).
inline constexpr const char* kPerClassText = " (\xC3\xA9\xC3\xA9n per symmetrieklasse)";
inline constexpr const char* kPreparingText = "Bezig met passen en meten rotaties";
inline constexpr const char* kWaitSuffix = ", toets iets...";
inline constexpr const char* kDoneWord = "Klaar";
inline constexpr const char* kInterruptedWord = "Onderbroken";
inline constexpr const char* kCaptionOei = "Oei";
inline constexpr const char* kOutOfMemoryText = "Onvoldoende geheugen";
inline constexpr const char* kCannotWriteWorkText = "Kan niet eens een bestand schrijven...";
inline constexpr const char* kCannotReadWorkText = "Werkbestand niet te lezen\n";
inline constexpr const char* kCannotWriteFileText = "Bestand niet te schrijven";
// "Bestand %s wordt al door een ander zoeken geschreven": another run (a window or a headless
// run on this machine) holds the output file `name`.
std::string FileInUseText(const std::string& name);

} // namespace kv
