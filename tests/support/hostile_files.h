#pragma once

// Files that misbehave, for the tests of every reader and writer: a disk that fills up, and a
// FIFO in a file's place. Header only and plain C++, for the core and the window tests alike.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::test {

// While it lives, no file of this process can grow beyond `bytes`: a write past the limit fails
// with EFBIG (SIGXFSZ is ignored meanwhile), as a write fails on a full disk. Keep the scope to
// the one call under test: the limit holds for every file the process writes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_ {};
    void (*previousHandler_)(int) = SIG_DFL;
};

// A FIFO at `path`, nobody writing to it. A reader that waits at its open would wait forever; so
// if the object is still alive after `patience`, it opens the FIFO for writing once, which lets
// such a reader go on (and the test fail on its checks instead of hanging). `Opened()` tells
// whether that happened.
class UnwrittenFifo
{
public:
    explicit UnwrittenFifo(
        const std::string& path, std::chrono::milliseconds patience = std::chrono::seconds(5))
        : path_(path)
    {
        made_ = ::mkfifo(path.c_str(), 0600) == 0;
        watcher_ = std::thread([this, patience] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_.wait_for(lock, patience, [this] { return finished_; }))
                return;
            // Only a waiting reader lets a non-blocking open for writing succeed.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened_ = true;
                ::close(fd);
            }
        });
    }
    ~UnwrittenFifo()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watcher_.join();
        ::unlink(path_.c_str());
    }
    UnwrittenFifo(const UnwrittenFifo&) = delete;
    UnwrittenFifo& operator=(const UnwrittenFifo&) = delete;

    bool Made() const { return made_; }
    // True when a reader was found waiting at its open and had to be let go.
    bool Opened()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return opened_;
    }

private:
    std::string path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool opened_ = false;
    std::thread watcher_;
};

} // namespace kv::test
