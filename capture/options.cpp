/*
 * Turns the argument list into an options value or a single error message. parseargs() first looks
 * through all arguments for help and version, then reads them one by one with the help of
 * number(), parsetime() and containerof(), and at the end compares the options with each other.
 * Those comparisons come last because options may stand in any order. The first mistake found ends
 * the parse, and the half-filled options are dropped with it.
 */
#include "capture/options.h"

#include <charconv>

#include "capture/capture.h"
#include "frame/shell.h"

namespace capture {

// The ranges and defaults in this text are typed in, not taken from maxframes, maxscale or
// crfrange(), so a change to one of those has to be repeated here.
const std::string_view usage =
    R"(usage: fxcapture EFFECT [--frames N] [--time HH:MM:SS.hh] [--raw FILE] [--png FILE]
                 [--gif FILE] [--video FILE] [--scale K] [--crf Q] [--jobs N] [--quiet]
                 [--icon FILE [--icon-size N]]

Runs EFFECT (novaflux or scorcher) exactly as its program does, with its own start-up and frame
steps, on a display kept in memory and as fast as the machine allows, and writes what the screen
would have shown. At least one of --raw, --png, --gif, --video and --icon is needed; an option
that tunes an output (--scale, --crf, --jobs, --icon-size) is refused without that output.

  --frames N    frame steps to run, 1 to 1000000 (default 1)
  --time T      the time of day the run starts at, HH:MM:SS.hh (default: now); NOVAFLUX places
                its stars from it, SCORCHER burns the same fire whatever the time
  --raw FILE    the frame buffer after every step: N x 64000 bytes, one palette index a pixel,
                200 rows of 320 from the top; - is standard output (not a terminal)
  --png FILE    the last frame, in the programmed colours as a VGA DAC shows them
  --gif FILE    the N frames as a looping animated GIF whose colour table is the palette
                (see GIF timing below)
  --video FILE  every one of the N frames at the VGA's 70.086 a second: FILE.mp4 is H.264 in
                MP4 (yuv420p, plays in browsers and phones), FILE.mkv H.264 in Matroska,
                FILE.webm VP9 in WebM (slower to encode); - is Matroska on standard output
  --scale K     size of the pictures: K x 320x240, K from 1 to 8 (default 2, 640x480, for the
                PNG and the GIF; 3, 960x720, for the video, so the colour subsampling of video
                does not smear single pixels)
  --crf Q       the video's constant quality, lower is better and larger: 0 to 51 for H.264
                (default 20), 0 to 63 for VP9 (default 36)
  --jobs N      threads for the GIF's compression and the video encoder, 1 to 256 (default: one
                per processor); the GIF is the same byte for byte whatever N is
  -q, --quiet   no progress line (it is shown only on a terminal, for work of over a second)
  --icon FILE   the last frame as a square PNG for a launcher: the 4:3 picture between
                transparent bars, each pixel the average, in linear light, of what it covers
  --icon-size N its width and height, 16 to 1024 (default 256)
  --help        this text
  --version     the program's name and version

Pictures: the 320x200 screen filled a 4:3 monitor, so its pixels were taller than wide. PNG, GIF
and video are drawn at 4:3 with nearest sampling: each pixel is K columns wide and 6K/5 rows
tall on average (at K = 2, rows 2 or 3 pixels tall).

GIF timing: the effect runs at the VGA's 70.086 frames a second. GIF delays count in 1/100 s,
and browsers play any delay under 2/100 s at 1/10 s. So the GIF keeps 5 of every 7 frames, spread
evenly, each shown for 2/100 s: 7 frames take 99.9 ms on the VGA and 100 ms in the GIF (0.12%
slow), and every kept frame shows for the same time. The video keeps every frame, each lasting
1796/125875 s (MP4 stores that exactly; Matroska and WebM to the nearest millisecond).

Files are written beside their target and renamed into place when complete, so a failed run
leaves none behind. Exit codes: 0 done, 1 an output could not be written, 2 bad arguments, 200,
203 or 215 the effect's own error exit.

The manual: man 1 fxcapture
)";

namespace {

// Signs and spaces are refused, and "07" gives 0 * 10 + 7 = 7. The largest result is 99, so v
// cannot overflow; on failure it is left as it was.
bool twodigits(std::string_view s, uint8_t& v) {
    if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return false;
    v = static_cast<uint8_t>((s[0] - '0') * 10 + (s[1] - '0'));
    return true;
}

// A whole decimal number in lo..hi, digits only.
template <typename T> bool number(std::string_view s, T lo, T hi, T& v) {
    // from_chars would accept a minus sign for a signed T, so the first character is checked
    // beforehand.
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that is no digit, so "12x" leaves end short of the
    // text's end and fails; a number too large for T fails through ec. After false, v may already
    // hold a refused value.
    return ec == std::errc{} && end == s.data() + s.size() && v >= lo && v <= hi;
}

// The container a video name asks for by its extension, in any case.
std::optional<container> containerof(std::string_view name) {
    if (name == "-") return container::mkv;
    const size_t dot = name.rfind('.');
    // A slash after the last dot means that the dot belongs to a directory: "clips.d/take" has no
    // extension.
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
        return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& ch : ext)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    if (ext == "mp4") return container::mp4;
    if (ext == "webm") return container::webm;
    if (ext == "mkv") return container::mkv;
    return std::nullopt;
}

} // namespace

// The third number is the default quality for when --crf is absent; parseargs() checks against the
// first two.
crfbounds crfrange(container c) {
    return c == container::webm ? crfbounds{0, 63, 36} : crfbounds{0, 51, 20};
}

std::optional<frame::clocktime> parsetime(std::string_view s) {
    frame::clocktime t{};
    // The length is tested first, so the fixed positions read after it exist.
    if (s.size() != 11 || s[2] != ':' || s[5] != ':' || s[8] != '.') return std::nullopt;
    if (!twodigits(s.substr(0, 2), t.hour) || !twodigits(s.substr(3, 2), t.minute) ||
        !twodigits(s.substr(6, 2), t.second) || !twodigits(s.substr(9, 2), t.hundredths))
        return std::nullopt;
    // Hundredths need no test, as two digits reach 99 at most.
    if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
    return t;
}

std::variant<options, std::string> parseargs(std::span<const char* const> args) {
    options o;
    // Help and version are looked for before any other check, so they work beside bad arguments
    // and even where a value is expected, as in --raw --help.
    for (const char* a : args) {
        o.help = o.help || std::string_view(a) == "--help" || std::string_view(a) == "-h";
        o.version = o.version || std::string_view(a) == "--version";
    }
    if (o.help || o.version) return o;

    for (size_t k = 0; k < args.size(); ++k) {
        std::string_view a = args[k];
        if (a == "-")
            return "'-' alone is no effect: standard output is named after an option (--raw -)";
        // An empty argument lands here too, and is then refused as an unknown effect.
        if (a.size() < 2 || a[0] != '-') {
            if (!o.effect.empty())
                return "one effect only, got " + frame::quoted(o.effect) + " and " +
                       frame::quoted(a);
            if (!findeffect(a))
                return "unknown effect " + frame::quoted(a) + " (novaflux or scorcher)";
            o.effect = a;
            continue;
        }
        // Both "--name value" and "--name=value".
        std::string_view name = a, value;
        bool inline_value = false;
        // The first '=' splits, so --raw=a=b names the file a=b. With --raw= the value is empty
        // but inline_value is set, so the next argument is not taken and the empty name is refused
        // further down.
        if (const size_t eq = a.find('='); eq != std::string_view::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        if (name == "--quiet" || name == "-q") {
            if (inline_value) return std::string(name) + " takes no value";
            o.quiet = true;
            continue;
        }
        const bool known = name == "--frames" || name == "--time" || name == "--raw" ||
                           name == "--png" || name == "--gif" || name == "--scale" ||
                           name == "--icon" || name == "--icon-size" || name == "--video" ||
                           name == "--crf" || name == "--jobs";
        // Tested before a value is taken, so an unknown option at the end of the line is reported
        // as unknown and not as lacking a value.
        if (!known) return "unknown option " + frame::quoted(name) + " (see --help)";
        if (!inline_value) {
            // A number or a time takes what follows, so "-1" is reported as the bad value it
            // is; a file option does not take a following option: "--raw --png x" is a mistake.
            const bool isfile =
                name == "--raw" || name == "--png" || name == "--gif" || name == "--video";
            // The end of the list is tested first, as args[k + 1] exists only past that test. A
            // lone '-' has a terminating zero as its second character and is let through, since it
            // stands for standard output.
            if (k + 1 == args.size() || (isfile && args[k + 1][0] == '-' && args[k + 1][1] != '\0'))
                return std::string(name) + " needs a value";
            // Moving k on keeps the loop from reading the value as an argument of its own.
            value = args[++k];
        }
        // An option given twice overwrites its earlier value, whereas a second effect is an error.
        const std::string shown = frame::quoted(value);
        if (name == "--frames") {
            if (!number<uint32_t>(value, 1, maxframes, o.frames))
                return "bad --frames " + shown + ": want a whole number from 1 to " +
                       std::to_string(maxframes);
        } else if (name == "--scale") {
            if (!number<int>(value, 1, maxscale, o.scale))
                return "bad --scale " + shown + ": want a whole number from 1 to " +
                       std::to_string(maxscale);
        } else if (name == "--icon-size") {
            if (!number<int>(value, miniconsize, maxiconsize, o.iconsize))
                return "bad --icon-size " + shown + ": want a whole number from " +
                       std::to_string(miniconsize) + " to " + std::to_string(maxiconsize);
        } else if (name == "--jobs") {
            if (!number<int>(value, 1, maxjobs, o.jobs))
                return "bad --jobs " + shown + ": want a whole number from 1 to " +
                       std::to_string(maxjobs);
        } else if (name == "--crf") {
            // Its range depends on the video's kind, known only once every argument is read.
            int crf = 0;
            // This loose limit keeps out negative and very large numbers; the real range is
            // applied after the loop.
            if (!number<int>(value, 0, 1000, crf))
                return "bad --crf " + shown + ": want a whole number";
            o.crf = crf;
        } else if (name == "--time") {
            o.time = parsetime(value);
            if (!o.time)
                return "bad --time " + shown + ": want HH:MM:SS.hh from 00:00:00.00 to 23:59:59.99";
        } else {
            // The names left for this branch all take a file. An empty one must not be stored,
            // because an empty string means that the output is not wanted.
            if (value.empty()) return std::string(name) + " needs a file name";
            if (name == "--video") {
                const auto kind = containerof(value);
                if (!kind)
                    return "bad --video " + shown +
                           ": want a name ending in .mp4, .webm or .mkv, or - for standard output";
                o.format = *kind;
            }
            (name == "--raw"     ? o.raw
             : name == "--png"   ? o.png
             : name == "--gif"   ? o.gif
             : name == "--video" ? o.video
                                 : o.icon) = value;
        }
    }
    if (o.effect.empty()) return "no effect given (novaflux or scorcher; see --help)";
    if (o.raw.empty() && o.png.empty() && o.gif.empty() && o.icon.empty() && o.video.empty())
        return "nothing to write: give --raw, --png, --gif, --video or --icon";
    // Each comparison counts as 0 or 1, so two outputs named '-' add up to 2 and are refused.
    if ((o.raw == "-") + (o.png == "-") + (o.gif == "-") + (o.icon == "-") + (o.video == "-") > 1)
        return "only one output can go to standard output";
    // One rule for the options that tune an output: each is refused without that output.
    const bool picture = !o.png.empty() || !o.gif.empty() || !o.video.empty();
    // Zero can stand for "not given" because the accepted values start at 1; --jobs relies on the
    // same.
    if (o.scale && !picture) return "--scale is for --png, --gif and --video";
    if (o.jobs && o.gif.empty() && o.video.empty()) return "--jobs is for --gif and --video";
    if (o.iconsize && o.icon.empty()) return "--icon-size is for --icon";
    // 0 is a valid quality, so crf is an optional and this tests whether it is present, not its
    // value.
    if (o.crf && o.video.empty()) return "--crf is for --video";
    if (o.crf) {
        // The format is final by now, so --crf 60 is refused with a.mp4 (0 to 51) and accepted
        // with a.webm (0 to 63), whichever of the two options came first.
        const crfbounds b = crfrange(o.format);
        if (*o.crf < b.lo || *o.crf > b.hi)
            return "bad --crf '" + std::to_string(*o.crf) + "': want " + std::to_string(b.lo) +
                   " to " + std::to_string(b.hi) + " for " +
                   (o.format == container::webm ? "WebM (VP9)" : "H.264");
    }
    return o;
}

} // namespace capture
