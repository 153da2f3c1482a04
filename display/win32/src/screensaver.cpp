// The screensaver display on Windows: with /s a topmost window over every monitor, the picture
// at 4:3 on each, ending on a key, a click or a mouse move of more than a few pixels, as
// Windows expects of a screensaver; with /p the preview inside the child window the settings
// dialog gives, following its size and ending when it goes. Either ends with exit 0 and writes
// nothing. The settings (/c) are a message box: there are none.
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <windows.h>

#include "frame/frame.h"
#include "frame/shell.h"
#include "gdidisplay.h"
#include "platform/winsystem.h"
#include "win32/win32.h"
#include "winclass.h"

namespace win32 {

namespace {

// How far the pointer may move before the full screen ends, in pixels each way.
constexpr int movetolerance = 4;

class scrdisplay final : public gdidisplay {
  public:
    explicit scrdisplay(HWND preview) : parent(preview) {}
    ~scrdisplay() override { close(); }

    // The keys end a full screen; the program reads none.
    uint8_t keyport() override {
        if (hwnd) pump();
        return 0;
    }
    LRESULT handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) override;

  private:
    void open() override;
    void close() override;
    void present() override;
    void pump();
    void follow();
    [[noreturn]] void end();

    HWND parent;                // the preview's window, null for the full screen
    std::vector<RECT> monitors; // in client coordinates, for the full screen
    bool ending = false;
    bool pointerknown = false;
    POINT pointer{};
};

BOOL CALLBACK addmonitor(HMONITOR, HDC, LPRECT r, LPARAM list) {
    reinterpret_cast<std::vector<RECT>*>(list)->push_back(*r);
    return TRUE;
}

void scrdisplay::open() {
    if (hwnd) return;
    dpiaware();
    const std::wstring name = widetitle();
    const wchar_t* cls = windowclass(L"retrofx.screensaver");
    if (parent) {
        if (!IsWindow(parent)) end();
        RECT r{};
        GetClientRect(parent, &r);
        hwnd = CreateWindowExW(0, cls, name.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom,
                               parent, nullptr, GetModuleHandleW(nullptr), this);
        if (!hwnd) {
            if (!IsWindow(parent)) end();
            frame::runerror(frame::exitnodisplay, "setmode",
                            "no window can be created in the preview");
        }
    } else {
        const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const int w = GetSystemMetrics(SM_CXVIRTUALSCREEN),
                  h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        EnumDisplayMonitors(nullptr, nullptr, addmonitor, reinterpret_cast<LPARAM>(&monitors));
        for (RECT& m : monitors)
            OffsetRect(&m, -x, -y);
        hwnd = CreateWindowExW(WS_EX_TOPMOST, cls, name.c_str(), WS_POPUP | WS_VISIBLE, x, y, w, h,
                               nullptr, nullptr, GetModuleHandleW(nullptr), this);
        if (!hwnd) frame::runerror(frame::exitnodisplay, "setmode", "no window can be created");
        SetForegroundWindow(hwnd);
        ShowCursor(FALSE);
    }
    showcleared();
}

void scrdisplay::close() {
    if (!hwnd) return;
    destroy();
    if (!parent) ShowCursor(TRUE);
}

// The preview's window gone (with ours in it) or an end asked for: exit 0, nothing written.
void scrdisplay::end() {
    close();
    frame::sys().exit(0);
    std::abort();
}

void scrdisplay::follow() {
    if (!IsWindow(parent)) end();
    RECT p{}, c{};
    GetClientRect(parent, &p);
    GetClientRect(hwnd, &c);
    if (p.right != c.right || p.bottom != c.bottom)
        MoveWindow(hwnd, 0, 0, p.right, p.bottom, FALSE);
}

void scrdisplay::pump() {
    pumpmessages();
    if (ending) end();
    if (parent) follow();
}

void scrdisplay::present() {
    pump();
    surf.draw(hwnd, shown.data(), monitors.data(), static_cast<int>(monitors.size()));
}

LRESULT scrdisplay::handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    hwnd = h;
    if (LRESULT r = 0; painted(msg, r)) return r;
    switch (msg) {
    case WM_DESTROY:
        if (parent) ending = true; // the preview's window took ours with it
        break;
    case WM_ENDSESSION:
        if (wp) ending = true;
        return 0;
    default:
        break;
    }
    if (parent) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_CLOSE:
        ending = true;
        return 0;
    case WM_ACTIVATEAPP:
        if (!wp) ending = true;
        break;
    case WM_MOUSEMOVE: {
        const POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        if (!pointerknown) {
            pointer = at;
            pointerknown = true;
        } else if (std::abs(at.x - pointer.x) > movetolerance ||
                   std::abs(at.y - pointer.y) > movetolerance) {
            ending = true;
        }
        return 0;
    }
    case WM_SETCURSOR:
        SetCursor(nullptr);
        return TRUE;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

std::unique_ptr<frame::displayhost> openscreensaver(uint64_t window, std::string& why) {
    const HWND preview = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    if (window && !IsWindow(preview)) {
        why = "no window " + std::to_string(window) + " to draw the preview in";
        return nullptr;
    }
    return std::make_unique<scrdisplay>(preview);
}

void showsettings(uint64_t window, const std::string& title) {
    const std::wstring caption(title.begin(), title.end());
    MessageBoxW(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)),
                L"This screensaver has no settings.", caption.c_str(), MB_OK | MB_ICONINFORMATION);
}

} // namespace win32
