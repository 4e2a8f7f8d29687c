#include "output_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kv {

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

OutputFile::~OutputFile()
{
    Close();
}

bool OutputFile::Open(const std::string& path)
{
    Close();
    failed_ = false;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

void OutputFile::Write(const std::string& bytes)
{
    if (fd_ < 0 || bytes.empty() || failed_)
        return;
    if (!WriteAllBytes(fd_, bytes.data(), bytes.size()))
        failed_ = true;
}

void OutputFile::Close()
{
    if (fd_ >= 0 && ::close(fd_) != 0)
        failed_ = true;
    fd_ = -1;
}

} // namespace kv
