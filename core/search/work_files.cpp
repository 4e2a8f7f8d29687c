/*
 * Carries the placements through two temporary files on disk: a writer appends masks and records
 * as they come, and a reader loads them back into one table. The order is Open, Append for each
 * placement, Close, then ReadWorkFiles with the count of placements appended and the same number
 * of mask words; Discard abandons the files instead. The files have no header, so that count and
 * word number are the sole measure by which the reader can tell a whole file from a cut one. Both
 * sides handle the byte order themselves, so the format doesn't depend on the machine.
 */
#include "work_files.h"

#include <bit>
#include <limits>
#include <new>
#include <utility>

namespace kv {

namespace {

void PutLittleEndian(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

// Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would reach the sign bit.
std::uint32_t GetLittleEndian(const unsigned char* in)
{
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8)
        | (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Takes the pointer by reference and nulls it, so that several cleanup paths may call this for the
// same file without closing it twice.
void CloseFile(std::FILE*& file)
{
    if (file != nullptr)
        std::fclose(file);
    file = nullptr;
}

void RemoveWorkFiles(const std::string& directory)
{
    std::remove(PathInDirectory(directory, kMaskWorkFileName).c_str());
    std::remove(PathInDirectory(directory, kRecordWorkFileName).c_str());
}

// The file's length in bytes, or -1.
long FileLength(std::FILE* file)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long length = std::ftell(file);
    // Back to the start, since ReadWhole reads from the current position right after measuring.
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return length;
}

// Reads `size` bytes: as long as more than one piece remains a whole piece, then the rest.
bool ReadInPieces(std::FILE* file, unsigned char* out, std::size_t size)
{
    // With 130000 bytes the loop reads 60000 twice and leaves 10000 for the last read; exactly
    // 60000 skips the loop.
    while (size > kWorkFileReadPiece) {
        if (std::fread(out, 1, kWorkFileReadPiece, file) != kWorkFileReadPiece)
            return false;
        out += kWorkFileReadPiece;
        size -= kWorkFileReadPiece;
    }
    // Size 0 succeeds without touching `out`, which may be null for an empty table.
    return size == 0 || std::fread(out, 1, size, file) == size;
}

// Checks that the file holds exactly `size` bytes and reads them into `out`.
bool ReadWhole(std::FILE* file, unsigned char* out, std::size_t size)
{
    const long length = FileLength(file);
    return length >= 0 && static_cast<unsigned long>(length) == size
        && ReadInPieces(file, out, size);
}

// The files are little-endian; on a big-endian machine the words read are turned round.
void FromLittleEndian(std::int32_t& value)
{
    value = static_cast<std::int32_t>(
        GetLittleEndian(reinterpret_cast<const unsigned char*>(&value)));
}

void FromLittleEndian(PlacementRecord* records, std::size_t count)
{
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t k = 0; k < count; ++k) {
            FromLittleEndian(records[k].piece);
            FromLittleEndian(records[k].rotation);
            FromLittleEndian(records[k].column);
            FromLittleEndian(records[k].row);
        }
    }
}

void FromLittleEndian(std::uint32_t* values, std::size_t count)
{
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t k = 0; k < count; ++k)
            values[k] = GetLittleEndian(reinterpret_cast<const unsigned char*>(values + k));
    }
}

// The reader fills the records as raw bytes, so padding in the struct would shift every field
// after it.
static_assert(sizeof(PlacementRecord) == kPlacementRecordBytes);

} // namespace

std::string PathInDirectory(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

WorkFileWriter::WorkFileWriter(std::string directory)
    : directory_(std::move(directory))
{ }

// Closes but doesn't delete: after a successful Close the files must outlive the writer for
// ReadWorkFiles.
WorkFileWriter::~WorkFileWriter()
{
    CloseFile(masks_);
    CloseFile(records_);
}

bool WorkFileWriter::Open()
{
    masks_ = std::fopen(PathInDirectory(directory_, kMaskWorkFileName).c_str(), "wb");
    if (masks_ == nullptr)
        return false;
    // Set only once the first file exists, so a failed first open gives Discard nothing to remove.
    created_ = true;
    records_ = std::fopen(PathInDirectory(directory_, kRecordWorkFileName).c_str(), "wb");
    if (records_ == nullptr) {
        Discard();
        return false;
    }
    return true;
}

void WorkFileWriter::Append(const std::uint32_t* mask, int maskWords, const PlacementRecord& record)
{
    // A failure sticks: later appends write nothing, and the caller learns of it from Close, as
    // Append returns nothing.
    if (failed_ || masks_ == nullptr || records_ == nullptr) {
        failed_ = true;
        return;
    }
    unsigned char word[4];
    for (int w = 0; w < maskWords; ++w) {
        PutLittleEndian(word, mask[w]);
        if (std::fwrite(word, 1, sizeof word, masks_) != sizeof word) {
            failed_ = true;
            return;
        }
    }
    unsigned char bytes[kPlacementRecordBytes];
    PutLittleEndian(bytes, static_cast<std::uint32_t>(record.piece));
    PutLittleEndian(bytes + 4, static_cast<std::uint32_t>(record.rotation));
    PutLittleEndian(bytes + 8, static_cast<std::uint32_t>(record.column));
    PutLittleEndian(bytes + 12, static_cast<std::uint32_t>(record.row));
    if (std::fwrite(bytes, 1, sizeof bytes, records_) != sizeof bytes)
        failed_ = true;
}

bool WorkFileWriter::Close()
{
    // Buffered bytes may reach the disk only in fclose, so its result counts as a write too. Both
    // files are closed even when a failure is already known.
    bool ok = !failed_ && masks_ != nullptr && records_ != nullptr;
    if (masks_ != nullptr && std::fclose(masks_) != 0)
        ok = false;
    masks_ = nullptr;
    if (records_ != nullptr && std::fclose(records_) != 0)
        ok = false;
    records_ = nullptr;
    return ok;
}

// Also works after Close: the pointers are null by then, but `created_` still holds, so the files
// are removed. A second call does nothing.
void WorkFileWriter::Discard()
{
    CloseFile(masks_);
    CloseFile(records_);
    if (created_)
        RemoveWorkFiles(directory_);
    created_ = false;
}

WorkFileRead ReadWorkFiles(
    const std::string& directory, std::int32_t placements, int maskWords, PlacementTable& table)
{
    const std::string maskPath = PathInDirectory(directory, kMaskWorkFileName);
    const std::string recordPath = PathInDirectory(directory, kRecordWorkFileName);
    std::FILE* masks = std::fopen(maskPath.c_str(), "rb");
    std::FILE* records = std::fopen(recordPath.c_str(), "rb");
    // Usable at every stage below, because closed files are null and removing an absent file is
    // harmless. Emptying both blocks keeps a half-read table from the caller.
    const auto fail = [&](WorkFileRead result) {
        CloseFile(masks);
        CloseFile(records);
        RemoveWorkFiles(directory);
        table.masks.clear();
        table.records.clear();
        return result;
    };
    if (masks == nullptr || records == nullptr)
        return fail(WorkFileRead::CannotOpen);
    if (placements < 0 || maskWords < 1)
        return fail(WorkFileRead::Damaged);

    const auto n = static_cast<std::size_t>(placements);
    const auto words = static_cast<std::size_t>(maskWords);
    // Guards the byte count n * words * 4 used below, which could otherwise wrap round to a small
    // number.
    if (n > std::numeric_limits<std::size_t>::max() / (4 * words))
        return fail(WorkFileRead::OutOfMemory);

    // Work file 1 into the masks block, then work file 2 into the records block; each file is
    // closed and deleted as soon as it has been read.
    try {
        table.masks.resize(n * words);
    } catch (const std::bad_alloc&) {
        return fail(WorkFileRead::OutOfMemory);
    }
    // The length must match exactly: 1000 placements of 3 words need 12000 bytes here and 16000 in
    // the record file.
    if (!ReadWhole(masks, reinterpret_cast<unsigned char*>(table.masks.data()), n * words * 4))
        return fail(WorkFileRead::Damaged);
    FromLittleEndian(table.masks.data(), n * words);
    CloseFile(masks);
    std::remove(maskPath.c_str());

    try {
        table.records.resize(n);
    } catch (const std::bad_alloc&) {
        return fail(WorkFileRead::OutOfMemory);
    }
    if (!ReadWhole(records, reinterpret_cast<unsigned char*>(table.records.data()),
            n * kPlacementRecordBytes))
        return fail(WorkFileRead::Damaged);
    FromLittleEndian(table.records.data(), n);
    CloseFile(records);
    std::remove(recordPath.c_str());
    return WorkFileRead::Ok;
}

} // namespace kv
