// The screensaver display: the 320x200 picture at 4:3 in a window another program owns, drawn
// with plain Xlib through X shared memory (plain XPutImage where the server has none), paced by
// the 70.086 Hz retrace grid. The window is only drawn into: its owner maps, moves, resizes and
// destroys it, and owns the keyboard. Its size is followed through StructureNotify events; the
// picture is never larger than the window's screen nor than a fixed bound, whatever the window's
// size, so memory and a frame's work stay bounded and signals are acted on promptly.
//
// The window can be destroyed at any moment, also between two requests about it; an X error
// naming it means exactly that, and ends the program with exit 0 and nothing written, as a
// destroy notice does. A screensaver daemon logs what its hacks write: only a real error is
// written, as the shell's one line. When the X server goes away the program ends with error
// exit 1 and that one line.
#include "window/screensaver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/shell.h"
#include "platform/posixsystem.h"
#include "serverlost.h"
#include "window/dacpicture.h"
#include "window/winpicture.h"

namespace window {

namespace {

// What the error handler saw since the last look: Xlib reports errors asynchronously, through a
// handler with no user data, so the one screensaver window of the process is known here.
struct xerrors {
    Window target = 0;
    bool targetgone = false;
    int other = 0; // the first error about anything else, 0 if none
    std::string text;
};

xerrors errs;

// The largest picture drawn: a window far larger than its screen (its owner may make one 32767
// pixels a side) gets the picture at most its screen's size and at most this, centred between
// bars the server fills. 48 MiB of 32-bit pixels.
constexpr int maxpicw = 4096, maxpich = 3072;

// Drawing coordinates travel as 16-bit signed numbers: nothing past this can be drawn.
constexpr int xmax = 32767;

int onxerror(Display* d, XErrorEvent* e) {
    if (e->resourceid == errs.target &&
        (e->error_code == BadWindow || e->error_code == BadDrawable)) {
        errs.targetgone = true;
    } else if (!errs.other) {
        errs.other = e->error_code;
        char text[160] = "";
        XGetErrorText(d, e->error_code, text, sizeof text);
        errs.text = text;
    }
    return 0;
}

// The window a desktop draws its background in instead of the root, when it names one.
Window virtualroot(Display* d) {
    const Window root = DefaultRootWindow(d);
    const Atom vroot = XInternAtom(d, "__SWM_VROOT", False);
    Window rootret = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, root, &rootret, &parent, &kids, &n)) {
        for (unsigned k = 0; k < n && !found; ++k) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, kids[k], vroot, 0, 1, False, XA_WINDOW, &type, &format,
                                   &items, &after, &data) == Success &&
                type == XA_WINDOW && format == 32 && items == 1 && data)
                found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
            if (data) XFree(data);
        }
        if (kids) XFree(kids);
    }
    return found ? found : root;
}

class screensaver final : public frame::displayhost {
  public:
    screensaver(Display* d, Window w) : dpy(d), win(w) {}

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
        // A palette change shows on what is already there, as on the DAC.
        if (opened && dac.stale()) present();
        platform::sleepuntil(grid.next(platform::monotonicnow()));
    }
    void showscreen(const uint8_t* frame) override {
        if (!opened) return;
        dac.keep(frame);
        present();
    }
    // Nothing to give back on a stop: the window stays its owner's. After one, the bars too.
    void aftercontinue() override { wholedirty = true; }
    // The keyboard is the daemon's: only the window's events are taken here.
    uint8_t keyport() override {
        if (opened) pump();
        return 0;
    }

  private:
    void open();
    void close();
    void present();
    void pump();
    void makeimage();
    void freeimage();
    void check(const char* where);
    [[noreturn]] void gone();

    Display* dpy;
    Window win;
    bool opened = false;
    Visual* visual = nullptr;
    int depth = 0;
    pixellayout layout{};
    int winw = 0, winh = 0; // the window's size as last reported
    int scrw = 0, scrh = 0; // its screen's
    winrect pic{};          // where the picture goes in the window
    int imgw = 0, imgh = 0; // the image's size
    bool shm = false;
    XShmSegmentInfo seg{};
    XImage* image = nullptr;
    std::vector<uint8_t> plain; // the image's pixels without shared memory
    GC gc = nullptr;
    bool wholedirty = true; // the bars need drawing too (new image, exposure)
    dacpicture dac;
    platform::retracegrid grid;
};

// The window is gone: the job is done, with nothing to give back. Ended through the system half,
// as the shell ends a run: no exit handlers, no destructors racing a server that may be gone.
void screensaver::gone() {
    frame::sys().exit(0);
    std::abort(); // a virtual call is not known to end the process
}

// Sends what is queued and waits for the server to have done it, so the errors it raised have
// reached the handler (and a shared image is free to be written again).
void screensaver::check(const char* where) {
    XSync(dpy, False);
    if (errs.targetgone) gone();
    if (errs.other) {
        const std::string text = "X error: " + errs.text;
        errs.other = 0;
        frame::runerror(frame::exitnodisplay, where, text.c_str());
    }
}

void screensaver::open() {
    if (opened) return;
    dac.clear(); // a mode set shows a cleared video memory
    // Only the window's own changes: size, exposure, destruction. No keys, no pointer.
    XSelectInput(dpy, win, StructureNotifyMask | ExposureMask);
    XWindowAttributes a{};
    const Status ok = XGetWindowAttributes(dpy, win, &a);
    check("setmode");
    if (!ok) gone();
    if (a.c_class != InputOutput)
        frame::runerror(frame::exitnodisplay, "setmode", "the window cannot be drawn in");
    visual = a.visual;
    depth = a.depth;
    if (visual->c_class != TrueColor)
        frame::runerror(frame::exitnodisplay, "setmode", "the window's visual has no true colours");
    winw = a.width;
    winh = a.height;
    scrw = std::max(WidthOfScreen(a.screen), 1);
    scrh = std::max(HeightOfScreen(a.screen), 1);
    const auto rgbmask =
        static_cast<uint32_t>(visual->red_mask | visual->green_mask | visual->blue_mask);
    const uint32_t depthmask = depth >= 32 ? 0xffffffffu : (1u << depth) - 1;
    layout = {0, static_cast<uint32_t>(visual->red_mask), static_cast<uint32_t>(visual->green_mask),
              static_cast<uint32_t>(visual->blue_mask), depthmask & ~rgbmask};
    gc = XCreateGC(dpy, win, 0, nullptr);
    XSetForeground(dpy, gc, packpixel(layout, {0, 0, 0})); // the bars: black, opaque
    // Asked by name first: Xlib's own query complains on standard error when it is missing.
    int opcode = 0, event = 0, error = 0;
    shm = XQueryExtension(dpy, "MIT-SHM", &opcode, &event, &error) && XShmQueryExtension(dpy);
    opened = true;
    makeimage();
    present();
}

void screensaver::close() {
    if (!opened) return;
    if (serverlost()) {
        opened = false;
        return;
    }
    freeimage();
    XFreeGC(dpy, gc);
    XSelectInput(dpy, win, NoEventMask);
    XSync(dpy, False);
    opened = false;
}

// Places the picture for the window's size; allocates only when the picture's size changes.
void screensaver::makeimage() {
    const winrect want = fitbounded(std::max(winw, 1), std::max(winh, 1), std::min(scrw, maxpicw),
                                    std::min(scrh, maxpich));
    if (want != pic) wholedirty = true;
    pic = want;
    if (image && imgw == pic.w && imgh == pic.h) return;
    freeimage();
    const int w = pic.w, h = pic.h;
    if (shm) {
        image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &seg,
                                static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (image) {
            seg.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * h,
                               IPC_CREAT | 0600);
            seg.shmaddr = seg.shmid < 0 ? reinterpret_cast<char*>(-1)
                                        : static_cast<char*>(shmat(seg.shmid, nullptr, 0));
            bool attached = false;
            if (seg.shmaddr != reinterpret_cast<char*>(-1)) {
                image->data = seg.shmaddr;
                seg.readOnly = False;
                attached = XShmAttach(dpy, &seg);
                XSync(dpy, False); // a server that cannot reach the segment says so here
                attached = attached && !errs.other;
                errs.other = 0;
            }
            // Marked for removal at once: the segment goes with the last detach, also when the
            // program is killed.
            if (seg.shmid >= 0) shmctl(seg.shmid, IPC_RMID, nullptr);
            if (!attached) {
                if (seg.shmaddr != reinterpret_cast<char*>(-1)) shmdt(seg.shmaddr);
                image->data = nullptr;
                XDestroyImage(image);
                image = nullptr;
                shm = false; // a remote server, or one that refuses: plain requests from now on
            }
        } else {
            shm = false;
        }
    }
    if (!image) {
        image = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
        if (!image)
            frame::runerror(frame::exitnodisplay, "setmode", "no image for the window's visual");
        plain.assign(static_cast<size_t>(image->bytes_per_line) * h, 0);
        image->data = reinterpret_cast<char*>(plain.data());
    }
    const bool hostlsb = std::endian::native == std::endian::little;
    if ((image->bits_per_pixel != 16 && image->bits_per_pixel != 32) ||
        (image->byte_order == LSBFirst) != hostlsb)
        frame::runerror(frame::exitnodisplay, "setmode",
                        "the window's pixel format is not 16 or 32 bits "
                        "in this machine's byte order");
    layout.bytes = image->bits_per_pixel / 8;
    imgw = w;
    imgh = h;
    wholedirty = true;
}

void screensaver::freeimage() {
    if (!image) return;
    if (shm) {
        XShmDetach(dpy, &seg);
        image->data = nullptr;
        XDestroyImage(image);
        shmdt(seg.shmaddr);
    } else {
        image->data = nullptr; // the vector's
        XDestroyImage(image);
    }
    image = nullptr;
    imgw = imgh = 0;
}

void screensaver::pump() {
    while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.xany.window != win) continue;
        switch (e.type) {
        case ConfigureNotify:
            winw = e.xconfigure.width;
            winh = e.xconfigure.height;
            break;
        case Expose:
            wholedirty = true;
            break;
        case DestroyNotify:
            gone();
            break;
        default:
            break;
        }
    }
}

void screensaver::present() {
    pump();
    makeimage();
    dac.convert(layout, image->data, image->bytes_per_line, pic.w, pic.h);
    if (wholedirty) {
        winrect bars[4];
        const int n = barsaround(winw, winh, pic, bars);
        for (int k = 0; k < n; ++k) {
            const winrect r = bars[k];
            if (r.x < xmax && r.y < xmax)
                XFillRectangle(dpy, win, gc, r.x, r.y,
                               static_cast<unsigned>(std::min(r.w, xmax - r.x)),
                               static_cast<unsigned>(std::min(r.h, xmax - r.y)));
        }
    }
    const auto w = static_cast<unsigned>(pic.w), h = static_cast<unsigned>(pic.h);
    if (shm)
        XShmPutImage(dpy, win, gc, image, 0, 0, pic.x, pic.y, w, h, False);
    else
        XPutImage(dpy, win, gc, image, 0, 0, pic.x, pic.y, w, h);
    wholedirty = false;
    check("showscreen");
}

} // namespace

std::unique_ptr<frame::displayhost> openscreensaver(uint32_t window, std::string& why) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        why = "cannot open the X display (DISPLAY)";
        return nullptr;
    }
    XSetErrorHandler(onxerror);
    watchserver();
    Window w = window ? window : virtualroot(d);
    auto there = [d](Window at) {
        errs.target = at;
        errs.targetgone = false;
        XWindowAttributes a{};
        const Status ok = XGetWindowAttributes(d, at, &a);
        XSync(d, False);
        return ok && !errs.targetgone;
    };
    bool found = there(w);
    // A virtual root named by a desktop that has gone since: the root itself.
    if (!found && !window && w != DefaultRootWindow(d)) found = there(w = DefaultRootWindow(d));
    if (!found) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(w));
        why = std::string("there is no window ") + hex + " on the X display";
        XCloseDisplay(d);
        return nullptr;
    }
    return std::make_unique<screensaver>(d, w);
}

} // namespace window
