// What the window and the screensaver share on Windows: DPI awareness, their window class, the
// title, the message pump and the key messages' scan codes.
#pragma once

#include <cstdint>
#include <string>
#include <windows.h>

namespace win32 {

// Makes the process per-monitor DPI aware (Windows 10 1703 on; system aware before), so
// window sizes are real pixels. Before the first window; later calls do nothing.
void dpiaware();
// Registers a window class of that name with proc once; returns the name.
const wchar_t* registerclass(const wchar_t* name, WNDPROC proc);
// The running effect's title, for a window's caption.
std::wstring widetitle();
// Dispatches every message waiting for the thread's windows; never blocks.
void pumpmessages();
// The set-1 scan code a key message carries (bits 16-23 of lParam); 0 for none.
inline uint8_t scancode(LPARAM lp) {
    return static_cast<uint8_t>((lp >> 16) & 0xff);
}
// Grows r (a client area) to the window rectangle for style at the window's DPI.
void adjustforstyle(HWND hwnd, RECT& r, DWORD style);

} // namespace win32
