// fxlink: a program behind the link simulator, for bench/links.sh. Runs it for a while, types
// Esc, and prints one line: the pictures a second that arrived and their delay from leaving to
// arrival (from the status requests the terminal display sends; none for other programs), the
// bytes a second, and the time from Esc to the restored screen.
//   fxlink MBITS DELAYMS BUFFER SECONDS PROGRAM [ARGS...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "linksim.h"
#include "waitfor.h"

int main(int argc, char** argv) {
    using namespace std::chrono;
    if (argc < 6) {
        std::fprintf(stderr, "usage: fxlink MBITS DELAYMS BUFFER SECONDS PROGRAM [ARGS...]\n");
        return 2;
    }
    fxtest::linkoptions l;
    l.bytespersecond = std::atof(argv[1]) * 1e6 / 8;
    l.delay = microseconds(static_cast<long>(std::atof(argv[2]) * 1000));
    l.buffer = static_cast<size_t>(std::atol(argv[3]));
    const double secs = std::atof(argv[4]);
    l.onpty = true;
    fxtest::procoptions o;
    o.args.assign(argv + 6, argv + argc);
    for (const char* name : {"TERM", "COLORTERM", "HOME", "PATH", "FX_DISPLAY", "FX_TERMINAL",
                             "FX_STATS", "CACA_DRIVER"})
        if (const char* v = std::getenv(name)) o.env.push_back(std::string(name) + "=" + v);
    fxtest::linkrun r(argv[5], o, l);
    if (!r.started()) return 1;
    // The first second is the warm-up: the first whole picture, the colour fitted.
    const auto warm = r.start() + seconds(1);
    const auto end = r.start() + duration_cast<steady_clock::duration>(duration<double>(secs));
    std::this_thread::sleep_until(end);
    const auto typed = steady_clock::now();
    r.type("\x1b");
    const auto status = r.wait(milliseconds(30000));
    // What the program wrote before it ended may still be on the link.
    fxtest::waitfor([&] { return r.restored().has_value(); }, seconds(30), milliseconds(5));
    std::vector<double> delays;
    size_t bytes = 0;
    for (const auto& p : r.pictures())
        if (p.sent >= warm && p.sent <= end) {
            delays.push_back(duration<double, std::milli>(p.arrived - p.sent).count());
            bytes += p.bytes;
        }
    std::sort(delays.begin(), delays.end());
    const double span = duration<double>(end - warm).count();
    const auto back = r.restored();
    const double esc = back ? duration<double, std::milli>(*back - typed).count() : -1;
    const std::string screen = r.screen();
    // Another program's bytes, over the time they took to arrive.
    const double took = back ? duration<double>(*back - r.start()).count() : secs;
    if (delays.empty()) bytes = screen.size();
    std::printf("%.1f pictures/s, delay median %.0f ms, worst %.0f ms, %.0f KB/s, Esc to restore "
                "%.0f ms%s\n",
                static_cast<double>(delays.size()) / span,
                delays.empty() ? 0 : delays[delays.size() / 2], delays.empty() ? 0 : delays.back(),
                static_cast<double>(bytes) / (delays.empty() ? took : span) / 1000, esc,
                status ? "" : " (still running)");
    if (!r.err().empty()) std::fprintf(stderr, "%s", r.err().c_str());
    return 0;
}
