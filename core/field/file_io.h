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

private:
    int fd_ = -1;
};

// Replaces the file at `path` by `bytes` in one step: they go into a new temporary file in the
// same directory, which is synced and then renamed over `path` (keeping the old file's
// permissions). On any failure (a full disk, a quota, a file size limit, an I/O error) the
// temporary file is removed, `path` is exactly as it was, and `error` says what failed.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string& error);

// The same through the temporary file `temporaryPath` (created, or emptied when it is there),
// for a file one program replaces again and again: a run killed while it replaces leaves at
// most that one temporary file behind, and the next replacement reuses it.
bool ReplaceFileThrough(const std::string& path, const std::string& temporaryPath,
    std::string_view bytes, std::string& error);

// Syncs the directory that holds `path`, so that files made, renamed or removed in it stay so
// after a power loss; false when it cannot be opened or synced.
bool SyncDirectoryOf(const std::string& path);

} // namespace kv
