#pragma once

// A file the search writes as it goes (the report, the solutions file). Nothing is held back
// in a buffer: every Write goes to the file at once, in one piece, so that a run stopped at any
// moment, even killed, leaves everything written before it and never half a record. Every write
// is checked; a failure is remembered for the end of the search, since nothing may interrupt
// the search for it.

#include <cstddef>
#include <string>

namespace kv {

// Writes all `length` bytes to the descriptor, going on after interrupted and partial writes;
// false when the system refuses.
bool WriteAllBytes(int fd, const char* bytes, std::size_t length);

class OutputFile
{
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates or empties the file for writing (following a symbolic link, as any program's
    // output file does); false when it cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Writes the bytes whole; after a failure nothing more is written.
    void Write(const std::string& bytes);
    // Closes the file (a close that fails counts as a failed write).
    void Close();
    bool Failed() const { return failed_; }

private:
    int fd_ = -1;
    bool failed_ = false;
};

} // namespace kv
