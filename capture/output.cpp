/*
 * Bytes gather in a buffer that goes to the platform file when it is full, before a seek and on
 * closing. Errors pass through fail(), which keeps the first one and its wording, and later steps
 * ask ok() before they go on. open() must come first, since it makes the buffer.
 */
#include "capture/output.h"

#include <algorithm>
#include <cstring>

namespace capture {

namespace {

constexpr size_t bufsize = 1 << 18;

} // namespace

outfile::~outfile() {
    discard();
}

bool outfile::open(const std::string& path) {
    target = path;
    buf = std::make_unique<uint8_t[]>(bufsize);
    if (path == "-") {
        isstdout = true;
        fail(file.openstdout(), "write");
        return ok();
    }
    const char* step = "open";
    // Apart, since the open sets step.
    const std::error_code e = file.open(path, step);
    fail(e, step);
    return ok();
}

void outfile::fail(std::error_code err, const char* what) {
    if (failure || !err) return;
    failure = err;
    doing = what;
}

void outfile::flush() {
    const size_t n = len;
    // Emptied before the write, so bytes that could not be written are not tried again by a later
    // flush.
    len = 0;
    if (n > 0 && ok()) fail(file.write(buf.get(), n), "write");
}

void outfile::write(const void* data, size_t n) {
    if (!ok() || !file.isopen()) return;
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0 && ok()) {
        // With an empty buffer, 300000 bytes go as 262144, which fill it and flush, then 37856
        // that stay.
        const size_t take = std::min(n, bufsize - len);
        std::memcpy(buf.get() + len, p, take);
        len += take;
        p += take;
        n -= take;
        if (len == bufsize) flush();
    }
}

int64_t outfile::seek(int64_t offset, int whence) {
    if (!ok() || !file.isopen() || !seekable()) return -1;
    // Buffered bytes belong at the old position, so they go out before it moves.
    flush();
    int64_t at = -1;
    if (ok()) fail(file.seek(offset, whence, at), "seek in");
    return ok() ? at : -1;
}

bool outfile::close() {
    if (!file.isopen()) return ok();
    if (ok()) flush();
    fail(file.close(), "write");
    return ok();
}

bool outfile::commit() {
    close();
    if (!ok())
        file.discard();
    else
        fail(file.commit(), "rename onto");
    return ok();
}

void outfile::discard() {
    file.discard();
}

std::string outfile::error() const {
    const std::string what = isstdout ? "standard output" : target;
    return "cannot " + std::string(doing) + " " + what + ": " + failure.message();
}

} // namespace capture
