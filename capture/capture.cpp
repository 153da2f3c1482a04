/*
 * Runs one effect on an in-memory display and turns its frames into files. The run function checks
 * the options, opens each requested output and builds a list of sinks, which drive then feeds
 * frame by frame from the screen buffer and palette shared through the frame module. Failures come
 * back in the driven result, as an exit code or the sink that failed. The order is open, drive,
 * close, commit: outputs are put in place only after the effect, the sinks and the closes have all
 * succeeded.
 */
#include "capture/capture.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "capture/options.h"
#include "capture/progress.h"
#include "capture/videomodule.h"
#include "frame/frame.h"
#include "frame/random.h"
#include "novaflux/effect.h"
#include "platform/files.h"
#include "platform/headless.h"
#include "platform/nativesystem.h"
#include "scorcher/effect.h"

namespace capture {

namespace {

// Thrown by capturesystem::exit and caught in drive, which copies the code into its result.
struct stopped {
    int code;
};

// The system half for an in-memory run; an error exit unwinds back to drive instead of
// ending the process, and its diagnostic goes to standard error so it never mixes into frames on
// standard output.
class capturesystem : public platform::nativesystem {
  public:
    // Reports all n bytes as written even though trailing line ends are dropped: "bad\r\n" passes
    // on 3 characters and returns 5, so the caller doesn't see a short write.
    long writeout(const uint8_t* data, size_t n) override {
        std::string line(reinterpret_cast<const char*>(data), n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        writeerr(line);
        return static_cast<long>(n);
    }
    [[noreturn]] void exit(int code) override { throw stopped{code}; }
};

void complain(const std::string& what) {
    const std::string line = "fxcapture: " + what + "\n";
    platform::writeall(platform::errhandle(), line.data(), line.size());
}

// Writes the --help or --version text: 0, or 1 with one line when standard output fails (a
// closed one included), as for any output.
int say(std::string_view text) {
    const std::error_code e = platform::writeall(platform::outhandle(), text.data(), text.size());
    if (e) complain("cannot write standard output: " + e.message());
    return e ? 1 : 0;
}

} // namespace

// Matches the exact lower-case name; anything else gives nullopt.
std::optional<frame::effectdef> findeffect(std::string_view name) {
    if (name == "novaflux") return novaflux::effect();
    if (name == "scorcher") return scorcher::effect();
    return std::nullopt;
}

// Without t the clock is left as it is. With frames 0 the effect still starts up and each sink's
// finish is still called.
driven drive(const frame::effectdef& effect, uint32_t frames, std::optional<frame::clocktime> t,
             std::span<framesink* const> sinks, bool nomemory) {
    capturesystem h;
    platform::headless screen;
    if (t) h.settime(*t);
    if (nomemory) h.failalloc();
    frame::nameprogram("fxcapture"); // an error exit's diagnostic names this program
    frame::use(&h, &screen);
    frame::RandSeed = 0; // as at program start, for an effect that does not seed
    driven d;
    try {
        frame::startup(effect);
        for (uint32_t k = 0; k < frames && d.ok; ++k) {
            if (effect.nextframe) effect.nextframe();
            // Every sink is offered the frame even when an earlier one refuses it, but only the
            // first failure is recorded. The outer loop then ends before another step.
            for (framesink* s : sinks)
                if (!s->take(frame::vscreen, screen.palette()) && d.ok) {
                    d.ok = false;
                    d.failed = s;
                }
        }
        // Skipped for all sinks after a failed take, and for those behind the first failed finish.
        // An exit thrown by the effect bypasses this loop too.
        for (framesink* s : sinks)
            if (d.ok && !s->finish(frame::vscreen, screen.palette())) {
                d.ok = false;
                d.failed = s;
            }
    } catch (const stopped& s) {
        d.code = s.code;
    }
    // Reached after a normal end and after a caught exit alike. The buffer goes back to h while h
    // is still installed, and the shared pointers are cleared because h and screen are locals that
    // die on return.
    if (frame::currentmode() != frame::textmode) frame::setmode(frame::textmode);
    h.freescreen(frame::vscreen);
    frame::vscreen = nullptr;
    frame::use(nullptr, nullptr);
    return d;
}

// Returns 2 for bad arguments or settings, 1 when an output fails, the effect's own code if it
// exits with a nonzero one, and otherwise 0.
int run(std::span<const char* const> args) {
    platform::cleanuponsignal();
    const auto parsed = parseargs(args);
    if (const auto* message = std::get_if<std::string>(&parsed)) {
        complain(*message);
        return 2;
    }
    const options& o = std::get<options>(parsed);
    if (o.help) return say(usage);
    if (o.version) return say("fxcapture " FX_VERSION "\n");
    platform::reservestdfds();
    const auto injected =
        platform::parsefault(std::getenv("FX_FAULT") ? std::getenv("FX_FAULT") : "");
    if (!injected || (*injected != platform::fault::none && *injected != platform::fault::alloc)) {
        complain("FX_FAULT must be alloc or unset");
        return 2;
    }
    {
        // Compares each pair of outputs once, 10 pairs for the five names. Unused outputs and "-"
        // are passed over, as they name no file.
        const std::pair<const char*, const std::string*> named[] = {{"--raw", &o.raw},
                                                                    {"--png", &o.png},
                                                                    {"--gif", &o.gif},
                                                                    {"--icon", &o.icon},
                                                                    {"--video", &o.video}};
        for (size_t a = 0; a < std::size(named); ++a)
            for (size_t b = a + 1; b < std::size(named); ++b) {
                const std::string &pa = *named[a].second, &pb = *named[b].second;
                if (pa.empty() || pb.empty() || pa == "-" || pb == "-") continue;
                if (platform::sameplace(pa, pb)) {
                    complain(std::string(named[a].first) + " '" + pa + "' and " + named[b].first +
                             " '" + pb + "' are the same file");
                    return 2;
                }
            }
    }
    if ((o.raw == "-" || o.png == "-" || o.gif == "-" || o.icon == "-" || o.video == "-") &&
        platform::isterminal(platform::outhandle())) {
        complain("standard output is a terminal: redirect it to a file or a pipe");
        return 2;
    }
    // Zero means choose automatically: the core count, capped at maxjobs. An explicit number is
    // used unchanged.
    const int jobs = o.jobs ? o.jobs : std::min(platform::cores(), maxjobs);

    // Declared before the sinks built on them, so the sinks are destroyed first.
    outfile raw, png, gif, icon, video;
    struct output {
        const std::string& path;
        outfile& file;
    };
    const output outputs[] = {
        {o.raw, raw}, {o.png, png}, {o.gif, gif}, {o.icon, icon}, {o.video, video}};
    // Opening everything before the effect runs makes a bad path fail before any frame is
    // computed.
    for (const output& out : outputs)
        if (!out.path.empty() && !out.file.open(out.path)) {
            complain(out.file.error());
            return 1;
        }

    std::optional<rawsink> rawout;
    std::optional<pngsink> pngout;
    std::optional<gifsink> gifout;
    std::optional<iconsink> iconout;
    std::unique_ptr<framesink> videoout;
    std::optional<progresssink> progress;
    // Room for the five outputs plus the progress display.
    framesink* sinks[6];
    size_t nsinks = 0;
    if (!o.raw.empty()) sinks[nsinks++] = &rawout.emplace(raw);
    if (!o.png.empty()) sinks[nsinks++] = &pngout.emplace(png, o.picturescale());
    if (!o.gif.empty()) sinks[nsinks++] = &gifout.emplace(gif, o.picturescale(), jobs);
    if (!o.icon.empty()) sinks[nsinks++] = &iconout.emplace(icon, o.iconside());
    if (!o.video.empty()) {
        std::string why;
        const videoentry* module = loadvideo(why);
        if (module)
            videoout = module->open(video, o.format, o.videoscale(),
                                    o.crf.value_or(crfrange(o.format).fallback), jobs, why);
        // Covers both a module that didn't load and one that couldn't open the output; why holds
        // the reason in either case.
        if (!videoout) {
            complain(why);
            return 1;
        }
        sinks[nsinks++] = videoout.get();
    }
    if (!o.quiet && platform::isterminal(platform::errhandle()))
        sinks[nsinks++] = &progress.emplace(platform::errhandle(), o.frames);

    // The lookup result is dereferenced directly, so o.effect must be a name findeffect knows.
    const driven d = drive(*findeffect(o.effect), o.frames, o.time, {sinks, nsinks},
                           *injected == platform::fault::alloc);
    // Comes before the diagnostics below, which share standard error with the progress display.
    if (progress) progress->clear();
    if (d.code != 0) return d.code;
    // Every file is complete before any is put in place, so a failure leaves none.
    bool closed = true;
    for (const output& out : outputs)
        if (!out.path.empty() && !out.file.close()) {
            complain(out.file.error());
            closed = false;
            break;
        }
    // A close error has already been reported by now and takes precedence, so a failed run prints
    // one message here, not two.
    if (closed && !d.ok) complain(d.failed->failure());
    if (!closed || !d.ok) return 1;
    for (const output& out : outputs)
        if (!out.path.empty() && !out.file.commit()) {
            complain(out.file.error());
            return 1;
        }
    return 0;
}

} // namespace capture
