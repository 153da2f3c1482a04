// An output of fxcapture: a file that appears only when it is complete, or standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace capture {

// A regular file is written to a hidden temporary file in the target's directory and renamed
// over the target by commit(); anything else (standard output as "-", a device, a pipe) is
// written in place. Writes are buffered; the first failure is kept and later writes do nothing.
class outfile {
  public:
    outfile() = default;
    outfile(const outfile&) = delete;
    outfile& operator=(const outfile&) = delete;
    // Removes the temporary file unless committed.
    ~outfile();

    // Opens path for writing; false with error() set when it cannot be.
    bool open(const std::string& path);
    void write(const void* data, size_t n);
    // Writes out the buffer and closes; false with error() set on failure.
    bool close();
    // close(), then renames the temporary file over the target; false with error() set on failure.
    bool commit();
    // Gives up: closes and removes the temporary file.
    void discard();

    // Only a file written beside its target can move its write position.
    bool seekable() const { return !temp.empty(); }
    // Writes out the buffer, then moves the write position as lseek does; the new position, or
    // -1 with error() set.
    int64_t seek(int64_t offset, int whence);

    bool ok() const { return failure == 0; }
    // "cannot write PATH: REASON", for the first failure.
    std::string error() const;

  private:
    void flush();
    void fail(int err, const char* what);

    std::string target, temp; // temp is empty when writing in place
    int fd = -1;
    bool isstdout = false;
    int failure = 0;
    const char* doing = "write";
    std::unique_ptr<uint8_t[]> buf;
    size_t len = 0;
};

// Removes every temporary file still open, then ends the process by the signal that came:
// SIGINT, SIGTERM and SIGHUP get this; SIGPIPE is ignored so a closed pipe is a write error.
void installcleanup();

} // namespace capture
