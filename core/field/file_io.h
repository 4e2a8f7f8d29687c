#pragma once

// Reading the files the user names, and writing a file whole, on plain descriptors so that every
// failure is seen where it happens and reported as the caller's failure, never thrown.
//
// What is read as a field or piece file must be a regular file. Anything else (a directory, a
// FIFO, a device, a socket) is refused before a byte is read, and the open itself never waits:
// it is made with O_NONBLOCK, so a FIFO without a writer is refused at once instead of blocking
// until one comes, and the type is taken from the descriptor that is read afterwards, so nothing
// can be put in the file's place between the check and the reading.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

enum class OpenResult {
    Opened,
    CannotOpen, // missing, not permitted, or any other failure of the open itself
    Directory,
    NotRegular, // a FIFO, a device or a socket
};

// A regular file open for reading; closed when the object goes.
class InputFile
{
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    OpenResult Open(const std::string& path);
    // Up to `size` bytes into `buffer`: the number read, 0 at the end of the file, -1 on a read
    // error (an interrupted read is repeated).
    std::ptrdiff_t Read(void* buffer, std::size_t size);
    // Fills `buffer` as far as the file goes: the number read, or -1 on a read error.
    std::ptrdiff_t ReadFully(void* buffer, std::size_t size);
    // The open descriptor, for questions about the file read (-1 when none is open).
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
};

// Replaces the file at `path` by `bytes` in one step: they go into a new temporary file in the
// same directory, which is synced and then renamed over `path` (keeping the old file's
// permissions). On any failure (a full disk, a quota, a file size limit, an I/O error) the
// temporary file is removed, `path` is exactly as it was, and `error` says what failed.
//
// The temporary file is made exclusively under a name of its own ("PATH.tmp-XXXXXX", X random;
// O_CREAT | O_EXCL, which never follows a link), with mode 0600 until it is whole: in a directory
// that others may write (such as /tmp), nobody else can hold the name, nor write into the file.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string& error);

// The same for a file of this user alone: it keeps mode 0600, whatever the old file's.
bool ReplacePrivateFile(const std::string& path, std::string_view bytes, std::string& error);

// Whether `name` (without its directory) is one of the temporary files ReplaceFile makes for a
// file named `base`.
bool IsReplacementTemporary(const std::string& base, const std::string& name);

// Removes the temporary files that replacements of `path` left behind when they were killed:
// regular files of this user, named as ReplaceFile names them. Only for a caller that knows no
// replacement of `path` is under way.
void RemoveReplacementLeftovers(const std::string& path);

// Whether two paths name one file: the same file where both are there (through links too),
// otherwise the same place once made absolute and resolved as far as it exists.
bool SamePath(const std::string& a, const std::string& b);

// Syncs the directory that holds `path`, so that files made, renamed or removed in it stay so
// after a power loss; false when it cannot be opened or synced.
bool SyncDirectoryOf(const std::string& path);

// Reads exactly `length` bytes at `offset` of the open descriptor `fd` into `bytes`, without
// moving its file position (an interrupted read is repeated); false on a read error or when the
// file ends first.
bool ReadAt(int fd, std::uint64_t offset, void* bytes, std::size_t length);

} // namespace kv
