#pragma once

// A file the search writes as it goes (the report, the solutions file). Nothing is held back
// in a buffer: every Write goes to the file at once, in one piece, so that a run stopped at any
// moment, even killed, leaves everything written before it and never half a record. Every write
// is checked; a failure is remembered for the end of the search, since nothing may interrupt
// the search for it.
//
// One run at a time. A file is opened and then locked exclusively (flock) before a byte of it
// changes, and the lock is held until the file is closed at the end of the run. Another run of
// this machine, in the window or headless, that wants the same file is refused at once and
// leaves it as it is; a later run of the same files, once this one has closed them, replaces
// them as always. Where the file system has no locks the file is written without one.
//
// A run that keeps a checkpoint (checkpoint.h) syncs its files to the disk before it records
// how long they are, and a later run of the same search continues them from there: it cuts off
// whatever the earlier run wrote after that point and writes on. An OutputMark tells that the
// file found then is still the one that was written: its length and a check value of all of
// its bytes up to there, kept as the file is written, so that no byte of it can change unseen.

#include "core/search/files/fnv1a.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kv {

// Writes all `length` bytes to the descriptor, going on after interrupted and partial writes;
// false when the system refuses.
bool WriteAllBytes(int fd, const char* bytes, std::size_t length);

// A file's first `length` bytes, told apart by FNV-1a (fnv1a.h) over 64 bits of the bytes
// [from, length). `from` skips a part the writer rewrites at the end (the part file's header).
struct OutputMark
{
    std::uint64_t length = 0;
    std::uint64_t check = 0;
};

enum class ClaimResult {
    Claimed,
    CannotOpen, // missing (when it is not to be made), or it cannot be opened for writing
    InUse, // another run holds it
};

// Opens `path` for writing, and for reading too when `readable`, creating it when `create`, and
// locks it exclusively, without changing a byte of it. The descriptor, or -1 with `result`
// saying why.
int ClaimOutput(const std::string& path, bool create, bool readable, ClaimResult& result);

// Empties the claimed file `fd`, when it is a regular file that is not empty (a device is
// written as it is); false when that fails.
bool EmptyOutput(int fd);

enum class ResumeResult {
    Resumed,
    CannotOpen, // missing, or not a regular file one may write
    InUse, // another run holds it
    Shorter, // fewer bytes than the mark's length
    Changed, // the bytes the mark covers are not those it was made of
    Mismatch, // the bytes are the mark's, but they do not hold what the checkpoint says
};

// Looks at the bytes a mark covers as they are read back: whether they hold what the caller
// expects of them (a number of records or of report blocks).
using PrefixScan = std::function<void(const unsigned char* bytes, std::size_t size)>;

class OutputFile
{
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates or empties the file for writing (following a symbolic link, as any program's
    // output file does) once it holds the file's lock; false when it cannot be opened or another
    // run holds it (InUse), which leaves the file as it was. A `markable` file is opened for
    // reading too.
    bool Open(const std::string& path, bool markable = false);
    // Open in two steps, so that several files can all be claimed before any is emptied.
    ClaimResult Claim(const std::string& path, bool markable = false);
    bool Empty();
    // Opens the file, markable, to write on after the first mark.length bytes, which must match
    // the mark (made with the same `from`); `scan`, when given, sees those bytes after `from`.
    // The bytes after them are cut off. Anything but Resumed leaves the file as it was, and
    // closed.
    ResumeResult Resume(const std::string& path, const OutputMark& mark, std::uint64_t from = 0,
        const PrefixScan& scan = nullptr);
    // Resume in three steps, so that several files can all be claimed and checked before any
    // is cut: the file claimed, its bytes checked, then cut back to the mark.
    ResumeResult ClaimToResume(const std::string& path);
    ResumeResult CheckMark(
        const OutputMark& mark, std::uint64_t from = 0, const PrefixScan& scan = nullptr);
    bool CutTo(const OutputMark& mark);
    bool IsOpen() const { return fd_ >= 0; }
    // Whether the last Open, Claim or Resume was refused because another run holds the file.
    bool InUse() const { return inUse_; }
    // Writes the bytes whole; after a failure nothing more is written.
    void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
    void Write(const char* bytes, std::size_t size);
    // Everything written so far is on the disk once this returns true; a failure counts as a
    // failed write.
    bool Sync();
    // The bytes in the file: written since Open, or after Resume's.
    std::uint64_t Length() const { return length_; }
    // The mark of the file as it stands: its length and the check value of all its bytes. Only a
    // markable file (or a resumed one) keeps the check value: the others save the hashing.
    OutputMark Mark() const { return OutputMark { length_, check_.value }; }
    // Closes the file, and so gives up its lock (a close that fails counts as a failed write).
    void Close();
    // Hands the open descriptor, lock and all, to the caller; the object is closed after it.
    int Release();
    bool Failed() const { return failed_; }

private:
    int fd_ = -1;
    bool failed_ = false;
    bool inUse_ = false;
    bool markable_ = false;
    std::uint64_t length_ = 0;
    Fnv1a64 check_;
};

// A scan that counts the solution records of a solutions file (or of the records that follow
// `skip` other bytes): `Matches` tells whether the bytes held exactly `records` whole records.
class RecordCount
{
public:
    explicit RecordCount(std::uint64_t skip = 0)
        : skip_(skip)
    { }
    void Add(const unsigned char* bytes, std::size_t size);
    bool Matches(std::uint64_t records) const
    {
        return whole_ && skip_ == 0 && need_ == 0 && countBytes_ == 0 && records_ == records;
    }
    PrefixScan Scan()
    {
        return [this](const unsigned char* bytes, std::size_t size) { Add(bytes, size); };
    }

private:
    std::uint64_t skip_;
    std::uint64_t records_ = 0;
    std::uint64_t need_ = 0; // bytes of the current record still to come
    unsigned char count_[4] = {};
    int countBytes_ = 0; // bytes of the current record's placement count read so far
    bool whole_ = true; // no record count was out of range
};

// A scan that counts the solution blocks of a report ("Oplossing N" at the start of a line).
class ReportBlockCount
{
public:
    void Add(const unsigned char* bytes, std::size_t size);
    bool Matches(std::uint64_t blocks) const { return blocks_ == blocks; }
    PrefixScan Scan()
    {
        return [this](const unsigned char* bytes, std::size_t size) { Add(bytes, size); };
    }

private:
    std::uint64_t blocks_ = 0;
    std::size_t matched_ = 1; // of "\nOplossing ": the file starts as after a line end
};

} // namespace kv
