// An output of fxcapture: a file that appears only when it is complete, or standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace capture {

// A regular file is written to a hidden temporary file in the target's directory and renamed
// over the target by commit(); anything else (standard output as "-", a device, a pipe) is
// written in place. A symbolic link's target is the file written, beside it. A file replaced
// keeps its mode (never wider); one the user may not write is refused. Writes are buffered; the
// first failure is kept and later writes do nothing.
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

    std::string target;     // as given
    std::string base, temp; // names in dirfd; temp is empty when writing in place
    int dirfd = -1;
    int fd = -1;
    bool isstdout = false;
    int failure = 0;
    const char* doing = "write";
    std::unique_ptr<uint8_t[]> buf;
    size_t len = 0;
};

// Removes every temporary file still open, then ends the process by the signal that came: every
// catchable signal whose default action ends the process gets this, unless it was ignored at
// start; SIGPIPE and SIGXFSZ are ignored so a closed pipe or a size limit is a write error.
void installcleanup();
// A progress line on terminal fd that the clean-up wipes first; -1: none.
void wipeonsignal(int fd);

// True when a and b name the same file, or the same name in the same directory once symbolic
// links are followed ("a.png", "./a.png", a link to it, another hard link).
bool sameplace(const std::string& a, const std::string& b);

} // namespace capture
