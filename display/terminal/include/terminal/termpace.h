// The pacing of what the terminal display sends: each picture ends with a status request the
// terminal answers in order, so an answer tells that everything before it was taken. From the
// answers: the round trip, the throughput the terminal really takes, and whether a new picture
// may go now without the terminal falling behind. Pure: times come in as arguments (monotonic
// nanoseconds); no I/O, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terminal/termquery.h"

namespace terminal {

class termpace {
  public:
    // What is known of the terminal's answers.
    enum class answers : uint8_t {
        unknown, // none yet: a few pictures may be in flight
        given,   // it answers: pictures are paced by the answers
        none,    // none came within silencens: sent as fast as the terminal takes the bytes
    };
    static constexpr uint64_t silencens = 1'000'000'000;

    // A new take-over of the terminal: nothing in flight (what is known of the link stays).
    void restart(uint64_t now);
    // The terminal answered something else (its device attributes): it answers.
    void answering();
    answers state() const { return known; }

    // Whether a new picture may be encoded and sent now.
    bool maysend(uint64_t now);
    // bytes more were queued for the terminal (a picture, or nothing before a lone request);
    // step is the time of the frame step they show. True when a status request is to follow
    // them (its bytes counted here); false when the terminal answers none, or too many are in
    // flight to follow.
    bool queued(size_t bytes, uint64_t step, bool picture);
    // bytes more of the queued ones went to the terminal at now.
    void wrote(size_t bytes, uint64_t now);
    // One status report came at now.
    void answered(uint64_t now);
    // Requests sent and not yet answered.
    int unanswered() const { return static_cast<int>(tail - head); }

    // Seconds the link takes for bytes at the throughput measured, or 0 when not known.
    double seconds(double bytes) const;
    // The most a picture should take on the link, in seconds: half a round trip and a frame,
    // at most 1/12 s, so a picture stays within a round trip and two frames of its step and
    // the rate stays above a dozen a second.
    double picturebudget() const;
    // Whether a picture was held back since the last call.
    bool takeheld() {
        const bool h = held;
        held = false;
        return h;
    }

    // Figures for FX_STATS: the least round trip, the bytes the terminal took per second, the
    // pictures it answered per second, and the worst time from a picture's step to its arrival
    // (its answer less half the round trip), after the first answer; 0 when not known.
    double roundtripms() const { return rttmin ? static_cast<double>(rttmin) / 1e6 : 0; }
    double takenpersecond() const;
    double shownpersecond() const;
    double worstdelayms() const { return static_cast<double>(worst) / 1e6; }

  private:
    struct flight {
        uint64_t end = 0;     // queued bytes up to the end of its request
        uint64_t bytes = 0;   // its own bytes
        uint64_t step = 0;    // the frame step it shows
        uint64_t firstat = 0; // when the first of its bytes went to the terminal, 0 before
        uint64_t wroteat = 0; // when its request went to the terminal, 0 before
        bool picture = false;
    };
    static constexpr unsigned ringsize = 64;
    flight ring[ringsize];
    unsigned head = 0, tail = 0; // outstanding: ring[head % ringsize] .. ring[(tail - 1) % ...]

    answers known = answers::unknown;
    uint64_t since = 0;                 // the take-over, for the silence
    uint64_t total = 0, written = 0;    // bytes queued and written since the take-over
    uint64_t acked = 0, lastanswer = 0; // bytes answered for, and when last
    uint64_t rttmin = 0;                // the least round trip seen, 0 before any
    double busybytes = 0, busyns = 0;   // decaying sums: bytes over the time the link took them
    double avgpicture = 0;              // decaying mean of a picture's bytes
    bool held = false;
    // The figures.
    uint64_t firstanswer = 0, firstshown = 0, lastshown = 0, takenbytes = 0, shown = 0, worst = 0;
};

} // namespace terminal
