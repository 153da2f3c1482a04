// The web display and the page's system half. Everything goes to the page's controller
// (Module.fxpage, set by page.js): the mode, each frame as 320x200 RGBA pixels in this module's
// memory, the program's standard output (code page 437 bytes, which the page translates) and its
// end. The retrace wait sleeps through emscripten_sleep, which yields to the browser (the build
// uses ASYNCIFY), to the next tick of the shared grid. Keys come from the page as USB usages
// (fxkey).
#include "web/web.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <emscripten.h>
#include <optional>

#include "frame/dac.h"
#include "frame/frame.h"
#include "frame/keys.h"
#include "platform/retrace.h"

// The page's side; each returns at once.
EM_JS(void, fxjs_setmode, (int graphics), { Module.fxpage.setmode(graphics); });
EM_JS(void, fxjs_present, (const uint8_t* pixels), { Module.fxpage.present(HEAPU8, pixels); });
EM_JS(void, fxjs_write, (const uint8_t* data, size_t n),
      { Module.fxpage.write(HEAPU8.slice(data, data + n)); });
EM_JS(void, fxjs_writeerr, (const char* line), { Module.fxpage.writeerr(UTF8ToString(line)); });
EM_JS(void, fxjs_ended, (int code), { Module.fxpage.ended(code); });
// The page's settings: -1 when not given.
EM_JS(int, fxjs_fixedtime, (), { return Module.fxpage.fixedtime; });
EM_JS(int, fxjs_holdat, (), { return Module.fxpage.holdat; });
EM_JS(int, fxjs_fault, (), { return Module.fxpage.fault; });

namespace web {

namespace {

// A steady clock in nanoseconds, for the retrace grid.
uint64_t now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

class pagesystem final : public frame::systemhost {
  public:
    pagesystem() {
        const int t = fxjs_fixedtime();
        if (t >= 0)
            fixed = {static_cast<uint8_t>(t >> 24), static_cast<uint8_t>(t >> 16),
                     static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)};
        nomemory = fxjs_fault() == 1;
    }

    frame::clocktime gettime() override;
    uint8_t* allocscreen() override {
        return nomemory ? nullptr : static_cast<uint8_t*>(std::malloc(frame::screensize));
    }
    void freescreen(uint8_t* block) override { std::free(block); }
    long writeout(const uint8_t* data, size_t n) override {
        fxjs_write(data, n);
        return static_cast<long>(n);
    }
    // The page shows each line as it comes, like a console.
    bool outischardev() override { return true; }
    bool oututf8() override { return false; }
    void writeerr(const std::string& line) override { fxjs_writeerr(line.c_str()); }
    void catchsignals() override {}
    int endrequest() override { return 0; }
    bool takebreak() override { return false; }
    void breakscount(bool) override {}
    bool signalpending() override { return false; }
    [[noreturn]] void diebysignal(int sig) override { exit(128 + sig); }
    [[noreturn]] void exit(int code) override {
        fxjs_ended(code);
        emscripten_force_exit(code);
        __builtin_unreachable();
    }

  private:
    std::optional<frame::clocktime> fixed;
    bool nomemory = false;
};

frame::clocktime pagesystem::gettime() {
    if (fixed) return *fixed;
    using namespace std::chrono;
    const auto t = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(t);
    const std::tm local = *std::localtime(&secs);
    const auto hundredths = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000 / 10;
    return {static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
            static_cast<uint8_t>(local.tm_sec > 59 ? 59 : local.tm_sec),
            static_cast<uint8_t>(hundredths)};
}

class canvas;
canvas* active = nullptr;

// The keyboard's port, as on a PC: the last key's scan code (its break code once released), held
// from the first key the page passes on, also one from before the display was made (a key pressed
// while the page loaded), until the program reads it.
uint8_t port = 0;

class canvas final : public frame::displayhost {
  public:
    canvas() {
        active = this;
        holdat = fxjs_holdat();
        lut.fill(0xff000000u);
    }

    void setmode(uint16_t mode) override { fxjs_setmode(mode == frame::graphicsmode); }
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) override {
        const frame::rgb c = frame::dacrgb({red, green, blue});
        lut[index] = 0xff000000u | uint32_t{c.b} << 16 | uint32_t{c.g} << 8 | c.r;
    }
    void waitretrace() override;
    void showscreen(const uint8_t* frame) override;
    uint8_t keyport() override { return port; }

    void resume() { held = false; }

  private:
    // The picture in the canvas's byte order (R, G, B, A), shown by the page in place.
    std::array<uint32_t, frame::screensize> pixels{};
    std::array<uint32_t, 256> lut{};
    platform::retracegrid grid;
    long long shown = 0;
    int holdat = -1;
    bool held = false;
};

void canvas::waitretrace() {
    while (held)
        emscripten_sleep(50);
    const uint64_t deadline = grid.next(now());
    for (uint64_t t = now(); t < deadline; t = now())
        emscripten_sleep(static_cast<unsigned>((deadline - t + 999'999) / 1'000'000));
}

void canvas::showscreen(const uint8_t* frame) {
    for (int k = 0; k < frame::screensize; ++k)
        pixels[k] = lut[frame[k]];
    fxjs_present(reinterpret_cast<const uint8_t*>(pixels.data()));
    // The picture after `holdat` frame steps is the one shown when that many were shown before.
    if (shown++ == holdat) held = true;
}

} // namespace

std::unique_ptr<frame::displayhost> opendisplay() {
    return std::make_unique<canvas>();
}

frame::systemhost& system() {
    static pagesystem page;
    return page;
}

} // namespace web

// Called by the page, also while the program sleeps, and fxkey from the moment the module's
// runtime is up, before main.
extern "C" {

EMSCRIPTEN_KEEPALIVE void fxkey(unsigned usage, int down) {
    if (const uint8_t code = frame::keys::set1(usage)) web::port = down ? code : code | 0x80;
}

EMSCRIPTEN_KEEPALIVE void fxresume() {
    if (web::active) web::active->resume();
}

} // extern "C"
