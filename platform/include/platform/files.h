// What the capture tool asks of the system: output files that appear only once complete, the
// standard streams, the clean-up that removes half-written files when a signal ends the process,
// and the processors it may use. No system type crosses: files are handles, failures
// std::error_code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// An open file as the system knows it; none when there is none.
enum class handle : std::intptr_t { none = -1 };

handle outhandle(); // standard output
handle errhandle(); // standard error
bool isterminal(handle h);
// The width in columns of the terminal h is, asked now (it follows resizes); 0 when h is no
// terminal or it does not say.
int columns(handle h);
// Writes all n bytes to h, again where a signal cut a write short; the failure, with a write
// that takes nothing taken as an I/O error.
std::error_code writeall(handle h, const void* data, size_t n);

// The processors this process may run on, at least 1.
int cores();

// A file opened for output. A regular file, or a name not there yet, is written to a hidden
// temporary file in the target's directory and put in place by commit(); anything else (a
// device, a pipe, standard output) is written in place. A symbolic link's target is the file
// written, beside it. A file replaced keeps its owner and mode where it can and never becomes
// more readable: with the group not kept, the group's bits go; a new one gets 0666 less the
// umask. A file the user may not write is refused. The temporary file is removed by discard(),
// by the destructor unless committed, and by a fatal signal once cleanuponsignal() is in force.
class outputfile {
  public:
    outputfile() = default;
    outputfile(const outputfile&) = delete;
    outputfile& operator=(const outputfile&) = delete;
    ~outputfile();

    // Opens path for writing; on failure, doing says what failed: "open" an existing file (or a
    // link), "create" the new one, "make the temporary file beside" an existing one.
    std::error_code open(const std::string& path, const char*& doing);
    // Standard output, written in place and never closed; EBADF when it was closed at start
    // (see reservestdfds).
    std::error_code openstdout();
    bool isopen() const { return file != handle::none; }
    // Only a file written beside its target can move its write position.
    bool seekable() const { return !temp.empty(); }

    // Writes all n bytes (writeall).
    std::error_code write(const void* data, size_t n);
    // Moves the write position to offset from whence (SEEK_SET, SEEK_CUR or SEEK_END); at is
    // the new position. Only when seekable().
    std::error_code seek(int64_t offset, int whence, int64_t& at);
    // Closes the file; the temporary file stays for commit() or discard().
    std::error_code close();
    // Closes, then renames the temporary file over the target; on failure the temporary file is
    // removed and the target left as it was.
    std::error_code commit();
    // Closes and removes the temporary file.
    void discard();

  private:
    handle dir = handle::none; // the target's directory, which names base and temp
    handle file = handle::none;
    std::string base, temp; // temp is empty when writing in place
    bool borrowed = false;  // standard output, never closed here
};

// True when a and b name the same file, or the same name in the same directory once symbolic
// links are followed ("a.png", "./a.png", a link to it, another hard link).
bool sameplace(const std::string& a, const std::string& b);

// From now on every catchable signal whose default action ends the process (fatalsignals())
// first writes the bytes sayonsignal() set, then removes the temporary file of every outputfile
// still open, then ends the process by that signal; unless it was ignored at start. SIGPIPE and
// SIGXFSZ are ignored, so a closed pipe or a size limit is a write error.
void cleanuponsignal();
// The bytes (at most 16) that clean-up writes to h first, as a terminal line to wipe; none
// for h none.
void sayonsignal(handle h, std::string_view bytes);

} // namespace platform
