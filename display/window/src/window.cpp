// The window display: an SDL2 window covering the screen (Alt+Enter: a 960x720 window and back)
// showing the 320x200 picture at 4:3, paced by the 70.086 Hz retrace grid, never by vsync.
//
// Each present converts the indices through a 256-entry lookup into a streaming texture in the
// window's own pixel format. A GL renderer on a software rasteriser costs several times SDL's
// plain software renderer (X shared memory), so on x11 it is used only when the GL driver is a
// GPU's; wayland has no such framebuffer under SDL, and keeps GL.
// A GPU scales a 320x200 texture for free; on the CPU, SDL's per-pixel stretch is the dearest
// part of a frame, so there the conversion scales into a texture of the picture's size and SDL
// only copies it.
// Signals stay the shell's: SDL installs no handlers. Only this file includes SDL. When the X
// server goes away the program ends with error exit 1 and its one-line diagnostic.
#include "window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame/frame.h"
#include "frame/keys.h"
#include "frame/shell.h"
#include "platform/posixsystem.h"
#include "serverlost.h"
#include "window/dacpicture.h"
#include "window/winpicture.h"

namespace window {

namespace {

constexpr int windowedw = 960, windowedh = 720;

// FX_STATS=1, as the display chooser read it.
bool reportstats = false;

bool envset(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// True when the GL driver behind SDL's accelerated renderer draws on the CPU (or there is no
// accelerated renderer); gl gets what the driver calls itself. Probed on a hidden window, so the
// real one is created once, with the renderer that is kept.
bool softwaregl(std::string& gl) {
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    if (!probe) return true;
    bool software = true;
    if (SDL_Renderer* r = SDL_CreateRenderer(probe, -1, SDL_RENDERER_ACCELERATED)) {
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(r, &info);
        const std::string_view name = info.name ? info.name : "";
        using getstring = const unsigned char* (*)(unsigned);
        auto* glgetstring = reinterpret_cast<getstring>(SDL_GL_GetProcAddress("glGetString"));
        if (name.starts_with("opengl") && glgetstring) {
            constexpr unsigned glrenderer = 0x1f01;
            const auto* s = glgetstring(glrenderer);
            gl = s ? reinterpret_cast<const char*>(s) : "";
            std::string lower = gl;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            software = lower.empty();
            for (const char* word : {"llvmpipe", "softpipe", "swrast", "software", "swiftshader"})
                software = software || lower.find(word) != std::string::npos;
        } else {
            gl = name;
            software = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
        }
        SDL_DestroyRenderer(r);
    }
    SDL_DestroyWindow(probe);
    return software;
}

class sdlwindow final : public frame::displayhost {
  public:
    ~sdlwindow() override {
        close();
        SDL_Quit();
    }

    void setmode(uint16_t mode) override {
        if (mode == frame::graphicsmode)
            open();
        else
            close();
    }
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) override {
        dac.setrgb(index, red, green, blue);
    }
    void waitretrace() override {
        // The DAC changes what is already on screen, not only the next frame; shown before the
        // sleep so the frame that follows still starts on the tick.
        if (win && dac.stale()) present();
        platform::sleepuntil(grid.next(platform::monotonicnow()));
    }
    void showscreen(const uint8_t* frame) override {
        if (!win) return;
        const uint64_t now = platform::monotonicnow();
        if (frames++ == 0) firstframe = now;
        lastframe = now;
        dac.keep(frame);
        present();
    }
    uint8_t keyport() override {
        pump();
        return closing ? 0x01 : port;
    }

  private:
    void open();
    void close();
    void present();
    void pump();
    void placefull();
    void placewindowed();
    void report();
    void maketexture(int w, int h, const char* where);

    SDL_Window* win = nullptr;
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
    uint32_t format = 0;
    pixellayout layout{};
    bool selfscale = false;
    // The wayland connection under SDL, when it is one, and the call that says it is lost.
    struct wl_display* wldisplay = nullptr;
    int (*wlgeterror)(struct wl_display*) = nullptr;
    int texw = 0, texh = 0;
    std::string texname, renname, gldriver, videodriver;
    bool probed = false, cheap = false;
    bool full = true;
    dacpicture dac;
    platform::retracegrid grid;
    uint8_t port = 0;
    bool closing = false;
    uint64_t frames = 0, firstframe = 0, lastframe = 0;
};

void sdlwindow::open() {
    if (win) return;
    if (!probed) {
        gldriver = "not probed";
        cheap = !envset("SDL_RENDER_DRIVER") && softwaregl(gldriver);
        probed = true;
    }
    // SDL's software renderer has a framebuffer of the driver's own only on x11 (shared
    // memory). Elsewhere (wayland) SDL would draw that framebuffer with the same software GL,
    // and the GL renderer scaling a 320x200 texture is the cheaper of the two there.
    const char* driver = SDL_GetCurrentVideoDriver();
    videodriver = driver ? driver : "?";
    const bool plainfb = cheap && videodriver == "x11";
    if (plainfb) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Rect b{0, 0, windowedw, windowedh};
    SDL_GetDisplayBounds(0, &b);
    const std::string name(frame::title());
    win = SDL_CreateWindow(name.c_str(), b.x, b.y, b.w, b.h,
                           SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!win) frame::runerror(frame::exitnodisplay, "setmode", SDL_GetError());
    ren = SDL_CreateRenderer(win, -1, plainfb ? SDL_RENDERER_SOFTWARE : 0);
    if (!ren) frame::runerror(frame::exitnodisplay, "setmode", SDL_GetError());
    SDL_SysWMinfo wm{};
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(win, &wm) && wm.subsystem == SDL_SYSWM_WAYLAND) {
        // From the library SDL already loaded: the module links no wayland library of its own.
        if (void* lib = SDL_LoadObject("libwayland-client.so.0"))
            wlgeterror = reinterpret_cast<int (*)(struct wl_display*)>(
                SDL_LoadFunction(lib, "wl_display_get_error"));
        wldisplay = wm.info.wl.display;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(ren, &info);
    renname = info.name ? info.name : "?";

    // The window's own format when the renderer takes it (SDL then converts nothing), else the
    // first packed format it offers.
    format = 0;
    auto usable = [](uint32_t f) {
        return !SDL_ISPIXELFORMAT_FOURCC(f) && !SDL_ISPIXELFORMAT_INDEXED(f) &&
               (SDL_BYTESPERPIXEL(f) == 2 || SDL_BYTESPERPIXEL(f) == 4);
    };
    const uint32_t own = SDL_GetWindowPixelFormat(win);
    for (uint32_t k = 0; k < info.num_texture_formats; ++k)
        if (info.texture_formats[k] == own && usable(own)) format = own;
    for (uint32_t k = 0; k < info.num_texture_formats && !format; ++k)
        if (usable(info.texture_formats[k])) format = info.texture_formats[k];
    if (!format) format = SDL_PIXELFORMAT_ARGB8888;
    int bpp = 0;
    SDL_PixelFormatEnumToMasks(format, &bpp, &layout.rmask, &layout.gmask, &layout.bmask,
                               &layout.amask);
    layout.bytes = SDL_BYTESPERPIXEL(format);
    texname = SDL_GetPixelFormatName(format);
    selfscale = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    maketexture(frame::cols, frame::rows, "setmode");

    SDL_StopTextInput(); // raw keys only, no input method
    full = true;
    placefull();
    SDL_RaiseWindow(win);
    // A mode set shows video memory at once, and the BIOS has cleared it.
    dac.clear();
    present();
}

// Allocates only when the picture's size changes (start, Alt+Enter, a resize).
void sdlwindow::maketexture(int w, int h, const char* where) {
    if (tex && w == texw && h == texh) return;
    if (tex) SDL_DestroyTexture(tex);
    tex = SDL_CreateTexture(ren, format, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!tex) frame::runerror(frame::exitnodisplay, where, SDL_GetError());
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeNearest);
    texw = w;
    texh = h;
}

void sdlwindow::close() {
    if (!win) return;
    if (serverlost()) {
        tex = nullptr;
        ren = nullptr;
        win = nullptr;
        return;
    }
    if (reportstats) report();
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(ren);
    SDL_DestroyWindow(win); // synchronous with the server: gone before the banner is written
    tex = nullptr;
    ren = nullptr;
    win = nullptr;
    texw = texh = 0;
}

void sdlwindow::report() {
    const double secs = static_cast<double>(lastframe - firstframe) / 1e9;
    const double rate = frames > 1 && secs > 0 ? static_cast<double>(frames - 1) / secs : 0;
    char line[320];
    std::snprintf(line, sizeof line,
                  "window: %s video, %s renderer (GL: %s), %s %dx%d texture, %llu frames in %.3f "
                  "s, %.3f fps",
                  videodriver.c_str(), renname.c_str(), gldriver.c_str(), texname.c_str(), texw,
                  texh, static_cast<unsigned long long>(frames), secs, rate);
    frame::sys().writeerr(line);
}

// Full screen is a borderless window at the display's bounds, which covers it even with no
// window manager; the full-screen state on top lets a window manager lift it over its panels.
void sdlwindow::placefull() {
    SDL_Rect b{0, 0, windowedw, windowedh};
    SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(win), &b);
    SDL_SetWindowResizable(win, SDL_FALSE);
    SDL_SetWindowBordered(win, SDL_FALSE);
    SDL_SetWindowPosition(win, b.x, b.y);
    SDL_SetWindowSize(win, b.w, b.h);
    SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(SDL_DISABLE);
}

void sdlwindow::placewindowed() {
    const int d = SDL_GetWindowDisplayIndex(win);
    SDL_SetWindowFullscreen(win, 0);
    SDL_SetWindowBordered(win, SDL_TRUE);
    SDL_SetWindowResizable(win, SDL_TRUE);
    SDL_SetWindowSize(win, windowedw, windowedh);
    SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED_DISPLAY(d),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(d));
    SDL_ShowCursor(SDL_ENABLE);
}

void sdlwindow::present() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(ren, &w, &h);
    if (w <= 0 || h <= 0) return;
    const winrect pic = fitwindow(w, h);
    if (selfscale) maketexture(pic.w, pic.h, "showscreen");
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(tex, nullptr, &pixels, &pitch) == 0) {
        dac.convert(layout, pixels, pitch, texw, texh);
        SDL_UnlockTexture(tex);
    }
    winrect bars[4];
    const int n = barsaround(w, h, pic, bars);
    // Bars and picture together cover every pixel, so no clear is needed.
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    for (int k = 0; k < n; ++k) {
        const SDL_Rect r{bars[k].x, bars[k].y, bars[k].w, bars[k].h};
        SDL_RenderFillRect(ren, &r);
    }
    const SDL_Rect dst{pic.x, pic.y, pic.w, pic.h};
    SDL_RenderCopy(ren, tex, nullptr, &dst);
    SDL_RenderPresent(ren);
}

void sdlwindow::pump() {
    SDL_Event e;
    for (;;) {
        // A lost wayland connection ends the program as a lost X server does: pumping it again
        // would spin for good (in SDL's decoration library), so it is asked before each poll.
        if (wldisplay && wlgeterror && wlgeterror(wldisplay) != 0)
            endlost("the connection to the Wayland compositor was lost");
        if (closing || !SDL_PollEvent(&e)) break;
        switch (e.type) {
        case SDL_QUIT:
            closing = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) closing = true;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const auto& k = e.key.keysym;
            const bool enter =
                k.scancode == SDL_SCANCODE_RETURN || k.scancode == SDL_SCANCODE_KP_ENTER;
            if (e.type == SDL_KEYDOWN && enter && (k.mod & KMOD_ALT) && !e.key.repeat && win) {
                full = !full;
                if (full)
                    placefull();
                else
                    placewindowed();
            }
            // SDL's scancodes are the keys' USB usages.
            const uint8_t code = frame::keys::set1(k.scancode);
            if (code) port = e.type == SDL_KEYDOWN ? code : static_cast<uint8_t>(code | 0x80);
            break;
        }
        default:
            break;
        }
    }
}

// Tries the drivers for the displays the environment names (SDL_VIDEODRIVER, when set, wins):
// SDL's other drivers would take over a console or draw nowhere.
bool initvideo() {
    if (envset("SDL_VIDEODRIVER")) return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    for (const auto& [var, driver] :
         {std::pair{"DISPLAY", "x11"}, {"WAYLAND_DISPLAY", "wayland"}}) {
        if (!envset(var)) continue;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    }
    return false;
}

} // namespace

std::unique_ptr<frame::displayhost> openwindow(const windowsettings& settings) {
    reportstats = settings.stats;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    const platform::quietstderr quiet;
    if (!initvideo()) return nullptr;
    watchserver();
    if (SDL_GetNumVideoDisplays() < 1) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<sdlwindow>();
}

} // namespace window
