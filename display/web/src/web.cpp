// The web display. Everything it shows goes to the page's controller (Module.fxpage, set by
// page.js): the mode, each frame as 320x200 RGBA pixels in this module's memory, the program's
// standard output (code page 437 bytes, which the page translates) and its end. The retrace
// wait sleeps through emscripten_sleep, which yields to the browser (the build uses ASYNCIFY),
// to the next tick of the shared grid. Keys come from the page as USB usages (fxkey).
#include "web/web.h"

#include <array>
#include <cstdint>
#include <emscripten.h>
#include <optional>

#include "frame/dac.h"
#include "frame/frame.h"
#include "frame/keys.h"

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

namespace frame {

namespace {

class webhost;
webhost* active = nullptr;

class webhost final : public posixhost {
  public:
    webhost() {
        active = this;
        const int t = fxjs_fixedtime();
        if (t >= 0)
            fixed = {static_cast<uint8_t>(t >> 24), static_cast<uint8_t>(t >> 16),
                     static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t)};
        holdat = fxjs_holdat();
        if (fxjs_fault() == 1) failalloc();
        lut.fill(0xff000000u);
    }

    void setmode(uint16_t mode) override { fxjs_setmode(mode == graphicsmode); }
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) override {
        const rgb c = dacrgb({red, green, blue});
        lut[index] = 0xff000000u | uint32_t{c.b} << 16 | uint32_t{c.g} << 8 | c.r;
    }
    void waitretrace() override;
    void showscreen(const uint8_t* frame) override;
    uint8_t keyport() override { return port; }

    clocktime gettime() override { return fixed ? *fixed : posixhost::gettime(); }
    long writeout(const uint8_t* data, size_t n) override {
        fxjs_write(data, n);
        return static_cast<long>(n);
    }
    // The page shows each line as it comes, like a console.
    bool outischardev() override { return true; }
    bool oututf8() override { return false; }
    void writeerr(const std::string& line) override { fxjs_writeerr(line.c_str()); }
    // Nothing in a page sends signals.
    void catchsignals() override {}
    [[noreturn]] void diebysignal(int sig) override { exit(128 + sig); }
    [[noreturn]] void exit(int code) override {
        fxjs_ended(code);
        emscripten_force_exit(code);
        __builtin_unreachable();
    }

    void key(unsigned usage, bool down) {
        if (const uint8_t code = keys::set1(usage)) port = down ? code : code | 0x80;
    }
    void resume() { held = false; }

  private:
    // The picture in the canvas's byte order (R, G, B, A), shown by the page in place.
    std::array<uint32_t, screensize> pixels{};
    std::array<uint32_t, 256> lut{};
    std::optional<clocktime> fixed;
    retracegrid grid;
    uint8_t port = 0;
    long long shown = 0;
    int holdat = -1;
    bool held = false;
};

void webhost::waitretrace() {
    while (held)
        emscripten_sleep(50);
    const uint64_t deadline = grid.next(monotonicnow());
    for (uint64_t now = monotonicnow(); now < deadline; now = monotonicnow())
        emscripten_sleep(static_cast<unsigned>((deadline - now + 999'999) / 1'000'000));
}

void webhost::showscreen(const uint8_t* frame) {
    for (int k = 0; k < screensize; ++k)
        pixels[k] = lut[frame[k]];
    fxjs_present(reinterpret_cast<const uint8_t*>(pixels.data()));
    // The picture after `holdat` frame steps is the one shown when that many were shown before.
    if (shown++ == holdat) held = true;
}

} // namespace

std::unique_ptr<posixhost> openweb() {
    return std::make_unique<webhost>();
}

} // namespace frame

// Called by the page, also while the program sleeps.
extern "C" {

EMSCRIPTEN_KEEPALIVE void fxkey(unsigned usage, int down) {
    if (frame::active) frame::active->key(usage, down != 0);
}

EMSCRIPTEN_KEEPALIVE void fxresume() {
    if (frame::active) frame::active->resume();
}

} // extern "C"
