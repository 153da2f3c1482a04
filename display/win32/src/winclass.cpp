/*
 * Wraps the Win32 calls the window displays need around creating a window and serving its
 * messages. DPI awareness has to be set before the first window exists; the class is registered
 * next, and messages are then pumped on the thread that created the window. Newer DPI functions
 * are looked up at run time, with older calls as the fallback.
 */
#include "winclass.h"

#include "frame/shell.h"

namespace win32 {

void dpiaware() {
    // The static's initialiser runs once per process, however often a display opens.
    static const bool done = [] {
        const HMODULE user = GetModuleHandleW(L"user32.dll");
        using setcontext = BOOL(WINAPI*)(HANDLE);
        auto set = user ? reinterpret_cast<setcontext>(reinterpret_cast<void*>(
                              GetProcAddress(user, "SetProcessDpiAwarenessContext")))
                        : nullptr;
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
        if (!set || !set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) SetProcessDPIAware();
        return true;
    }();
    (void)done;
}

const wchar_t* registerclass(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // A change of width or height invalidates the whole client area.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = name;
    WNDCLASSEXW had{};
    // Registering a name twice fails, so an existing class is kept, with the procedure it already
    // has.
    if (!GetClassInfoExW(wc.hInstance, name, &had)) RegisterClassExW(&wc);
    return name;
}

std::wstring widetitle() {
    const std::string_view t = frame::title();
    // Widens char by char, which is right for ASCII titles only.
    return std::wstring(t.begin(), t.end());
}

void pumpmessages() {
    MSG m;
    // The null window takes messages for every window of this thread; handlers run inside the
    // dispatch, so a caller's state may change here.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

void adjustforstyle(HWND hwnd, RECT& r, DWORD style) {
    const HMODULE user = GetModuleHandleW(L"user32.dll");
    using adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    using getdpi = UINT(WINAPI*)(HWND);
    auto a = reinterpret_cast<adjust>(
        reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
    auto d =
        reinterpret_cast<getdpi>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
    if (a && d)
        a(&r, style, FALSE, 0, d(hwnd));
    else
        AdjustWindowRectEx(&r, style, FALSE, 0);
}

} // namespace win32
