#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv {

InputFile::~InputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

OpenResult InputFile::Open(const std::string& path)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return OpenResult::CannotOpen;
    struct stat info
    { };
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return OpenResult::CannotOpen;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return S_ISDIR(info.st_mode) ? OpenResult::Directory : OpenResult::NotRegular;
    }
    // Reads of a regular file never wait anyway; the flag only served the open.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    return OpenResult::Opened;
}

std::ptrdiff_t InputFile::Read(void* buffer, std::size_t size)
{
    if (fd_ < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0)
            return static_cast<std::ptrdiff_t>(n);
        if (errno != EINTR)
            return -1;
    }
}

std::ptrdiff_t InputFile::ReadFully(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::ptrdiff_t n = Read(bytes + done, size - done);
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(done);
}

namespace {

std::string Failure(const char* step, const std::string& path)
{
    return std::string(step) + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // a short write is followed by one that says why
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The mode of a new file: the old file's, or what the umask leaves of 0666.
mode_t ModeFor(const std::string& path)
{
    struct stat old
    { };
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes `bytes` into the open, empty temporary file, syncs it and renames it over `path`;
// removes it on any failure.
bool CompleteReplacement(int fd, const std::string& temporaryPath, const std::string& path,
    std::string_view bytes, std::string& error)
{
    const auto abandon = [&](const char* step) {
        error = Failure(step, temporaryPath);
        ::close(fd);
        ::unlink(temporaryPath.c_str());
        return false;
    };
    if (::fchmod(fd, ModeFor(path)) != 0)
        return abandon("cannot set the mode of");
    if (!WriteAll(fd, bytes))
        return abandon("cannot write");
    if (::fsync(fd) != 0)
        return abandon("cannot write");
    if (::close(fd) != 0) {
        error = Failure("cannot write", temporaryPath);
        ::unlink(temporaryPath.c_str());
        return false;
    }
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        error = Failure("cannot replace", path);
        ::unlink(temporaryPath.c_str());
        return false;
    }
    return true;
}

} // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string& error)
{
    std::vector<char> temporary(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    temporary.insert(temporary.end(), suffix, suffix + sizeof suffix);
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Failure("cannot create a file beside", path);
        return false;
    }
    return CompleteReplacement(fd, std::string(temporary.data()), path, bytes, error);
}

bool ReplaceFileThrough(const std::string& path, const std::string& temporaryPath,
    std::string_view bytes, std::string& error)
{
    const int fd = ::open(
        temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Failure("cannot create", temporaryPath);
        return false;
    }
    return CompleteReplacement(fd, temporaryPath, path, bytes, error);
}

bool SyncDirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
        : slash == 0                                         ? "/"
                                                             : path.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace kv
