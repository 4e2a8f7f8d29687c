#pragma once

// The two work files through which the placements pass before a search: "korvalune.tmp1" holds
// every placement's mask (W little-endian 32-bit words each), "korvalune.tmp2" its 16-byte
// record, both in placement order and without a header. They let the placements be gathered
// without knowing their number in advance, and the table then lies in two blocks sized exactly
// from the files' lengths.

#include "placements.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace kv {

inline constexpr const char* kMaskWorkFileName = "korvalune.tmp1";
inline constexpr const char* kRecordWorkFileName = "korvalune.tmp2";

// The work files are read back in pieces of at most this many bytes.
inline constexpr std::size_t kWorkFileReadPiece = 60000;

// `name` inside `directory`; an empty directory is the working directory.
std::string PathInDirectory(const std::string& directory, const std::string& name);

// Stage A and the appends of the preparation. Every write is checked: a work file that could
// not be written whole would give a table that does not match its placement count.
class WorkFileWriter final : public PlacementSink
{
public:
    explicit WorkFileWriter(std::string directory);
    ~WorkFileWriter() override;
    WorkFileWriter(const WorkFileWriter&) = delete;
    WorkFileWriter& operator=(const WorkFileWriter&) = delete;

    // Opens work file 1, then work file 2, for binary writing; false when either fails (the
    // one already opened is then closed and removed).
    bool Open();
    void Append(const std::uint32_t* mask, int maskWords, const PlacementRecord& record) override;
    // Closes both; false when any write or the close failed.
    bool Close();
    // Closes whatever is open and removes both files.
    void Discard();

private:
    std::string directory_;
    std::FILE* masks_ = nullptr;
    std::FILE* records_ = nullptr;
    bool failed_ = false;
    bool created_ = false;
};

enum class WorkFileRead {
    Ok,
    CannotOpen, // a work file cannot be re-opened for reading
    OutOfMemory, // the masks or the records cannot be allocated
    Damaged, // a read failed, or a length does not match the placements written
};

// Stage B: re-opens work file 1, then work file 2, for reading; reads the masks and then the
// records into `table` (which keeps its other members), closing and deleting each file after
// it has been read. On any failure both files are closed and removed.
WorkFileRead ReadWorkFiles(
    const std::string& directory, std::int32_t placements, int maskWords, PlacementTable& table);

} // namespace kv
