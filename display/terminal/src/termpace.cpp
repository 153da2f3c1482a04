// The pacing by the terminal's answers: a ring of the requests in flight, the least round trip,
// and the throughput as decaying sums of bytes over the time the link took for them.
#include "terminal/termpace.h"

#include <algorithm>

#include "platform/retrace.h"

namespace terminal {

namespace {

constexpr double period = platform::periodseconds;

} // namespace

void termpace::restart(uint64_t now) {
    head = tail = 0;
    total = written = acked = 0;
    lastanswer = 0;
    since = now;
    held = false;
}

void termpace::answering() {
    if (known == answers::unknown) known = answers::given;
}

bool termpace::maysend(uint64_t now) {
    if (known == answers::unknown && now - since >= silencens) known = answers::none;
    if (known == answers::none) return true;
    const int n = unanswered();
    bool ok;
    if (n == 0)
        ok = true;
    else if (n >= static_cast<int>(ringsize) - 1)
        ok = false;
    else if (known == answers::unknown)
        // Enough to show the first pictures, too few to fill a large buffer before the
        // answers tell how fast the link is.
        ok = n <= 2;
    else if (busyns <= 0 || rttmin == 0)
        ok = n <= 1;
    else
        // What the link holds in a round trip and two frames at the throughput measured, and
        // half a picture: enough to keep it busy through answers that come in bunches, little
        // enough that a picture never waits long behind others.
        ok = static_cast<double>(total - acked) <=
             busybytes / busyns * (static_cast<double>(rttmin) + 2 * period * 1e9) + avgpicture / 2;
    if (!ok) held = true;
    return ok;
}

bool termpace::queued(size_t bytes, uint64_t step, bool picture) {
    total += bytes;
    if (picture) avgpicture = avgpicture > 0 ? 0.75 * avgpicture + 0.25 * bytes : bytes;
    if (known == answers::none || unanswered() >= static_cast<int>(ringsize)) return false;
    total += termquery::statusrequest.size();
    ring[tail++ % ringsize] = {total, bytes, step, 0, 0, picture};
    return true;
}

void termpace::wrote(size_t bytes, uint64_t now) {
    written += bytes;
    for (unsigned k = head; k != tail; ++k) {
        flight& f = ring[k % ringsize];
        if (!f.firstat && written > f.end - f.bytes - termquery::statusrequest.size())
            f.firstat = now;
        if (f.end > written) break;
        if (!f.wroteat) f.wroteat = now;
    }
}

void termpace::answered(uint64_t now) {
    // An answer to nothing in flight: a request from before a take-over, or not this program's.
    // One after the silence was judged: the terminal was only slow.
    if (head == tail) return;
    known = answers::given;
    const flight f = ring[head++ % ringsize];
    if (f.picture && rttmin) {
        // The link took the picture from when it was both sent (a round trip before it could
        // be answered) and done with the one before. Sent, not stepped: the time the program
        // took to make it is not the link's.
        const uint64_t start = std::max(lastanswer, (f.firstat ? f.firstat : f.step) + rttmin);
        const uint64_t took = std::max<uint64_t>(now > start ? now - start : 0, 200'000);
        busybytes = busybytes * 0.875 + static_cast<double>(f.bytes);
        busyns = busyns * 0.875 + static_cast<double>(took);
    }
    if (f.wroteat && (!rttmin || now - f.wroteat < rttmin)) rttmin = now - f.wroteat;
    acked = f.end;
    lastanswer = now;
    if (!firstanswer) firstanswer = now;
    if (!f.picture) return;
    lastshown = now;
    if (!shown++)
        firstshown = now;
    else
        takenbytes += f.bytes;
    if (f.step >= firstanswer && now - f.step > rttmin / 2)
        worst = std::max(worst, now - f.step - rttmin / 2);
}

double termpace::seconds(double bytes) const {
    return busybytes > 0 ? bytes * busyns / busybytes / 1e9 : 0;
}

double termpace::picturebudget() const {
    return std::min(static_cast<double>(rttmin) / 2e9 + period, 1 / 12.0);
}

double termpace::takenpersecond() const {
    const double secs = static_cast<double>(lastshown - firstshown) / 1e9;
    return shown > 1 && secs > 0 ? static_cast<double>(takenbytes) / secs : 0;
}

double termpace::shownpersecond() const {
    const double secs = static_cast<double>(lastshown - firstshown) / 1e9;
    return shown > 1 && secs > 0 ? static_cast<double>(shown - 1) / secs : 0;
}

} // namespace terminal
