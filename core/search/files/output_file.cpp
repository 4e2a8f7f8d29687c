#include "core/search/files/output_file.h"

#include "core/field/little_endian.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// Bytes read back at a time when a mark is checked.
constexpr std::size_t kCheckPiece = 1 << 20;
// No solution record has more placements than the grid has cells.
constexpr std::int32_t kMostPlacements = 3200;

// Takes the exclusive lock of the open file: false only when another holds it. A file system
// that has no locks lets the file be written without one.
bool LockExclusively(int fd)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno != EWOULDBLOCK;
    }
    return true;
}

} // namespace

bool WriteAllBytes(int fd, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

int ClaimOutput(const std::string& path, bool create, bool readable, ClaimResult& result)
{
    const int fd = ::open(
        path.c_str(), (readable ? O_RDWR : O_WRONLY) | (create ? O_CREAT : 0) | O_CLOEXEC, 0666);
    if (fd < 0) {
        result = ClaimResult::CannotOpen;
        return -1;
    }
    if (!LockExclusively(fd)) {
        ::close(fd);
        result = ClaimResult::InUse;
        return -1;
    }
    result = ClaimResult::Claimed;
    return fd;
}

bool EmptyOutput(int fd)
{
    struct stat info
    { };
    if (::fstat(fd, &info) != 0)
        return false;
    // A file that is empty already is not truncated: on ext4 a truncation to nothing makes the
    // close write all the file's data out at once (what protects a file replaced in place),
    // which a new file need not wait for.
    if (!S_ISREG(info.st_mode))
        return true;
    return (info.st_size == 0 || ::ftruncate(fd, 0) == 0) && ::lseek(fd, 0, SEEK_SET) >= 0;
}

OutputFile::~OutputFile()
{
    Close();
}

ClaimResult OutputFile::Claim(const std::string& path, bool markable)
{
    Close();
    failed_ = false;
    length_ = 0;
    check_ = Fnv1a64 {};
    ClaimResult result = ClaimResult::Claimed;
    fd_ = ClaimOutput(path, true, markable, result);
    inUse_ = result == ClaimResult::InUse;
    markable_ = markable;
    return result;
}

bool OutputFile::Empty()
{
    if (fd_ < 0)
        return false;
    if (!EmptyOutput(fd_)) {
        Close();
        return false;
    }
    length_ = 0;
    check_ = Fnv1a64 {};
    return true;
}

bool OutputFile::Open(const std::string& path, bool markable)
{
    return Claim(path, markable) == ClaimResult::Claimed && Empty();
}

ResumeResult OutputFile::ClaimToResume(const std::string& path)
{
    Close();
    failed_ = false;
    length_ = 0;
    check_ = Fnv1a64 {};
    // Read as well as written: the mark is checked on the bytes found.
    ClaimResult claimed = ClaimResult::Claimed;
    fd_ = ClaimOutput(path, false, true, claimed);
    markable_ = true;
    inUse_ = claimed == ClaimResult::InUse;
    if (claimed != ClaimResult::Claimed)
        return inUse_ ? ResumeResult::InUse : ResumeResult::CannotOpen;
    struct stat info
    { };
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        return ResumeResult::CannotOpen;
    }
    return ResumeResult::Resumed;
}

ResumeResult OutputFile::CheckMark(
    const OutputMark& mark, std::uint64_t from, const PrefixScan& scan)
{
    struct stat info
    { };
    if (fd_ < 0 || ::fstat(fd_, &info) != 0)
        return ResumeResult::CannotOpen;
    if (static_cast<std::uint64_t>(info.st_size) < mark.length)
        return ResumeResult::Shorter;
    Fnv1a64 check;
    std::vector<unsigned char> piece(kCheckPiece);
    for (std::uint64_t at = std::min(from, mark.length); at < mark.length;) {
        const auto want
            = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), mark.length - at));
        const ssize_t got = ::pread(fd_, piece.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return ResumeResult::Changed;
        const auto size = static_cast<std::size_t>(got);
        check.Add(piece.data(), size);
        if (scan)
            scan(piece.data(), size);
        at += size;
    }
    return check.value == mark.check ? ResumeResult::Resumed : ResumeResult::Changed;
}

bool OutputFile::CutTo(const OutputMark& mark)
{
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(mark.length)) != 0
        || ::lseek(fd_, static_cast<off_t>(mark.length), SEEK_SET) < 0) {
        Close();
        return false;
    }
    length_ = mark.length;
    check_.value = mark.check;
    return true;
}

ResumeResult OutputFile::Resume(
    const std::string& path, const OutputMark& mark, std::uint64_t from, const PrefixScan& scan)
{
    ResumeResult result = ClaimToResume(path);
    if (result == ResumeResult::Resumed)
        result = CheckMark(mark, from, scan);
    if (result == ResumeResult::Resumed && !CutTo(mark))
        result = ResumeResult::CannotOpen;
    if (result != ResumeResult::Resumed)
        Close();
    return result;
}

void OutputFile::Write(const char* bytes, std::size_t size)
{
    if (fd_ < 0 || size == 0 || failed_)
        return;
    if (!WriteAllBytes(fd_, bytes, size)) {
        failed_ = true;
        return;
    }
    length_ += size;
    if (markable_)
        check_.Add(bytes, size);
}

bool OutputFile::Sync()
{
    if (fd_ < 0 || failed_)
        return false;
    if (::fsync(fd_) != 0)
        failed_ = true;
    return !failed_;
}

void OutputFile::Close()
{
    if (fd_ >= 0 && ::close(fd_) != 0)
        failed_ = true;
    fd_ = -1;
}

int OutputFile::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// ---------------------------------------------------------------------------------------------

void RecordCount::Add(const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        if (skip_ > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
            skip_ -= n;
            bytes += n;
            size -= n;
            continue;
        }
        if (need_ > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(need_, size));
            need_ -= n;
            bytes += n;
            size -= n;
            continue;
        }
        count_[countBytes_++] = *bytes++;
        --size;
        if (countBytes_ < 4)
            continue;
        countBytes_ = 0;
        const std::int32_t placements = LoadLittleEndianInt32(count_);
        if (placements < 0 || placements > kMostPlacements) {
            whole_ = false;
            return;
        }
        ++records_;
        need_ = 16 * static_cast<std::uint64_t>(placements);
    }
}

void ReportBlockCount::Add(const unsigned char* bytes, std::size_t size)
{
    static constexpr char kStart[] = "\nOplossing ";
    constexpr std::size_t kLength = sizeof kStart - 1;
    for (std::size_t k = 0; k < size; ++k) {
        const char c = static_cast<char>(bytes[k]);
        if (c == kStart[matched_]) {
            if (++matched_ == kLength) {
                ++blocks_;
                matched_ = 0;
            }
        } else {
            matched_ = c == '\n' ? 1 : 0;
        }
    }
}

} // namespace kv
