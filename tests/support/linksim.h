// A program on a pseudo-terminal at the far end of a slow link, as over ssh: what it writes waits
// in the link's buffer, leaves it at the link's throughput and arrives a one-way delay later at a
// model terminal, which answers the status request, the start-up queries (as a sixel or kitty
// terminal if told) and sends typed keys, each back after the same delay. A thread of its own
// keeps the link's time; the test reads what arrived and when.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc.h"

namespace fxtest {

struct linkoptions {
    double bytespersecond = 0;          // the throughput towards the terminal, 0 unlimited
    std::chrono::microseconds delay{0}; // one way, each direction
    size_t buffer = 1 << 20; // bytes the link holds (sent, not yet arrived) before it takes no more
    int cols = 160, rows = 50;
    bool sixel = false, kitty = false; // what the terminal answers that it shows
    // The terminal reads nothing for this long after the start (busy, or a cold GPU cache):
    // its answers come that much later, in order.
    std::chrono::milliseconds busy{0};
    // From the first key typed the terminal reads nothing for this long (busy as the run ends).
    std::chrono::milliseconds busyafterkey{0};
    bool onpty = false; // standard output and error on the terminal too (a curses program's)
    // From this long after the start, the throughput is laterbytespersecond (a link that
    // recovers); never when zero.
    std::chrono::milliseconds changeat{0};
    double laterbytespersecond = 0;
};

class linkrun {
  public:
    using clock = std::chrono::steady_clock;

    // Starts path with opt's environment on the link's pseudo-terminal.
    linkrun(const std::string& path, const procoptions& opt, const linkoptions& link);
    ~linkrun();
    linkrun(const linkrun&) = delete;
    linkrun& operator=(const linkrun&) = delete;

    bool started() const { return proc.started(); }
    // Keys typed at the terminal: they reach the program a one-way delay later.
    void type(const std::string& keys);
    // Sends sig to the program (SIGSTOP, SIGCONT).
    void signal(int sig) const { proc.signal(sig); }
    // The wait status once the program has ended within limit.
    std::optional<int> wait(std::chrono::milliseconds limit) { return proc.wait(limit); }

    // One picture as the terminal got it: the bytes up to and with a status request.
    struct picture {
        clock::time_point sent;    // its first byte taken into the link
        clock::time_point arrived; // its request at the terminal
        size_t bytes = 0;
    };
    std::vector<picture> pictures() const;
    // All that arrived at the terminal, and the time of the last screen restore in it.
    std::string screen() const;
    std::optional<clock::time_point> restored() const;
    // Bytes waiting in the terminal's input for a reader: answers or keys the program left. For
    // the end of a run: a line being edited counts as ended.
    int unread() const;

    const std::string& out() const { return proc.out; }
    const std::string& err() const { return proc.err; }
    clock::time_point start() const { return begun; }

  private:
    struct chunk {
        clock::time_point at;   // arrival (or, going back, delivery to the program)
        clock::time_point read; // taken from the program
        std::string bytes;
    };
    void run();
    void arrive(const chunk& c, clock::time_point now);
    void answer(const std::string& s, clock::time_point now);
    void sequence(clock::time_point now);

    linkoptions link;
    child proc;
    int master = -1, slave = -1;
    clock::time_point begun, linkfree;
    clock::time_point busyuntil;   // the end of the reading's pause, under m
    std::deque<chunk> ahead, back; // towards the terminal, towards the program
    size_t inlink = 0;             // bytes in ahead

    // The model terminal's parser.
    enum class st : uint8_t { ground, esc, csi, str, stresc };
    st state = st::ground;
    std::string seq;
    bool pictureopen = false;
    picture current;

    mutable std::mutex m; // guards what follows and back
    std::vector<picture> got;
    std::string arrived;
    std::optional<clock::time_point> restoredat;

    std::atomic<bool> stopping{false};
    std::thread worker;
};

} // namespace fxtest
