#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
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

constexpr const char* kTemporaryTag = ".tmp-";
constexpr std::size_t kTemporaryRandom = 6;

// Writes `bytes` into the open, empty temporary file, syncs it and renames it over `path`;
// removes it on any failure. `mode` is the file's mode once whole; 0 keeps 0600.
bool CompleteReplacement(int fd, const std::string& temporaryPath, const std::string& path,
    std::string_view bytes, mode_t mode, std::string& error)
{
    const auto abandon = [&](const char* step) {
        error = Failure(step, temporaryPath);
        ::close(fd);
        ::unlink(temporaryPath.c_str());
        return false;
    };
    if (!WriteAll(fd, bytes))
        return abandon("cannot write");
    if (::fsync(fd) != 0)
        return abandon("cannot write");
    if (mode != 0 && ::fchmod(fd, mode) != 0)
        return abandon("cannot set the mode of");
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

bool Replace(const std::string& path, std::string_view bytes, bool keepMode, std::string& error)
{
    std::vector<char> temporary(path.begin(), path.end());
    const std::string suffix = std::string(kTemporaryTag) + std::string(kTemporaryRandom, 'X');
    temporary.insert(temporary.end(), suffix.begin(), suffix.end());
    temporary.push_back('\0');
    // mkostemp makes the file with O_CREAT | O_EXCL and mode 0600.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Failure("cannot create a file beside", path);
        return false;
    }
    return CompleteReplacement(
        fd, std::string(temporary.data()), path, bytes, keepMode ? ModeFor(path) : 0, error);
}

} // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string& error)
{
    return Replace(path, bytes, true, error);
}

bool ReplacePrivateFile(const std::string& path, std::string_view bytes, std::string& error)
{
    return Replace(path, bytes, false, error);
}

bool IsReplacementTemporary(const std::string& base, const std::string& name)
{
    const std::string prefix = base + kTemporaryTag;
    if (name.size() != prefix.size() + kTemporaryRandom
        || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t k = prefix.size(); k < name.size(); ++k) {
        const char c = name[k];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

void RemoveReplacementLeftovers(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".")
        : slash == 0                                         ? std::string("/")
                                                             : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (!IsReplacementTemporary(base, name))
            continue;
        const std::string found = directory + "/" + name;
        struct stat info
        { };
        if (::lstat(found.c_str(), &info) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == ::geteuid())
            ::unlink(found.c_str());
    }
    ::closedir(listing);
}

bool SamePath(const std::string& a, const std::string& b)
{
    struct stat first
    { };
    struct stat second
    { };
    const bool firstThere = ::stat(a.c_str(), &first) == 0;
    const bool secondThere = ::stat(b.c_str(), &second) == 0;
    if (firstThere && secondThere)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    std::error_code error;
    const auto resolved = [&](const std::string& path) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error)
            .lexically_normal();
    };
    return resolved(a) == resolved(b);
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

bool ReadAt(int fd, std::uint64_t offset, void* bytes, std::size_t length)
{
    auto* out = static_cast<char*>(bytes);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got
            = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace kv
