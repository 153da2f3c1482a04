// An output of fxcapture: a file that appears only when it is complete, or standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace capture {

// A path ("-" for standard output) written through platform::outputfile: a regular file appears
// only once committed, anything else is written in place; a file the user may not write is
// refused. Writes are buffered; the first failure is kept and later writes do nothing.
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
    bool seekable() const { return file.seekable(); }
    // Writes out the buffer, then moves the write position to offset from whence (SEEK_SET,
    // SEEK_CUR, SEEK_END); the new position, or -1 with error() set.
    int64_t seek(int64_t offset, int whence);

    bool ok() const { return !failure; }
    // "cannot write PATH: REASON", for the first failure.
    std::string error() const;

  private:
    void flush();
    void fail(std::error_code err, const char* what);

    std::string target; // as given
    platform::outputfile file;
    bool isstdout = false;
    std::error_code failure;
    const char* doing = "write";
    std::unique_ptr<uint8_t[]> buf;
    size_t len = 0;
};

} // namespace capture
