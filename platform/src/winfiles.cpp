// Output files on Windows: handles as handles, the temporary file beside its target put in
// place by ReplaceFile (which keeps the target's attributes and security) or a move, errors as
// the C runtime's errno values so messages read as on Linux, and the console handler that
// removes what is left.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <windows.h>

#include "platform/system.h"

namespace platform {

namespace {

HANDLE win(handle h) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h));
}

handle handleof(HANDLE h) {
    return h == nullptr || h == INVALID_HANDLE_VALUE
               ? handle::none
               : static_cast<handle>(reinterpret_cast<intptr_t>(h));
}

int errnoof(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return EPIPE;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    default:
        return EIO;
    }
}

std::error_code lasterror() {
    return {errnoof(GetLastError()), std::generic_category()};
}

std::error_code errorof(int err) {
    return {err, std::generic_category()};
}

bool isslash(char c) {
    return c == '/' || c == '\\';
}

// The folder part of path with its last separator ("." when there is none) and the name after.
void split(const std::string& path, std::string& folder, std::string& name) {
    size_t slash = std::string::npos;
    for (size_t k = 0; k < path.size(); ++k)
        if (isslash(path[k]) || (k == 1 && path[k] == ':')) slash = k;
    folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens path (a folder too) for its identity only; links are followed.
HANDLE openquery(const std::string& path) {
    return CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The file path names once its links are followed, when it exists.
bool finalpath(const std::string& path, std::string& real) {
    const HANDLE h = openquery(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buf[MAX_PATH * 4];
    const DWORD n = GetFinalPathNameByHandleA(h, buf, sizeof buf, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= sizeof buf) return false;
    real.assign(buf, n);
    return true;
}

// Temporary files the console handler may have to remove; plain storage it can read.
constexpr int slots = 8;
char tempnames[slots][MAX_PATH * 4];
volatile LONG inuse[slots];

struct {
    volatile HANDLE to = nullptr;
    char bytes[16]{};
    DWORD n = 0;
} lastwords;

void enlist(const std::string& path) {
    if (path.size() >= sizeof tempnames[0]) return;
    for (int k = 0; k < slots; ++k)
        if (!inuse[k]) {
            std::memcpy(tempnames[k], path.c_str(), path.size() + 1);
            inuse[k] = 1;
            return;
        }
}

void delist(const std::string& path) {
    for (int k = 0; k < slots; ++k)
        if (inuse[k] && path == tempnames[k]) inuse[k] = 0;
}

// Runs before the program's own handler lets the event end it: the files were opened to be
// deleted while open, so a removal now takes effect as the process ends.
BOOL WINAPI oncleanup(DWORD) {
    if (HANDLE to = lastwords.to) {
        DWORD w = 0;
        WriteFile(to, lastwords.bytes, lastwords.n, &w, nullptr);
    }
    for (int k = 0; k < slots; ++k)
        if (inuse[k]) DeleteFileA(tempnames[k]);
    return FALSE;
}

// Six letters for a temporary name, different in every call and every process.
std::string randomletters() {
    static uint64_t state = 0;
    LARGE_INTEGER t{};
    QueryPerformanceCounter(&t);
    state = state * 6364136223846793005u + 1442695040888963407u +
            (static_cast<uint64_t>(GetCurrentProcessId()) << 32) +
            static_cast<uint64_t>(t.QuadPart);
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    uint64_t v = state ^ (state >> 29);
    for (int k = 0; k < 6; ++k, v /= 36)
        s += letters[v % 36];
    return s;
}

} // namespace

handle outhandle() {
    return handleof(GetStdHandle(STD_OUTPUT_HANDLE));
}

handle errhandle() {
    return handleof(GetStdHandle(STD_ERROR_HANDLE));
}

bool isterminal(handle h) {
    DWORD mode = 0;
    return h != handle::none && GetConsoleMode(win(h), &mode);
}

int columns(handle h) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (h == handle::none || !GetConsoleScreenBufferInfo(win(h), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::error_code writeall(handle h, const void* data, size_t n) {
    if (h == handle::none) return errorof(EBADF);
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        DWORD w = 0;
        const DWORD take = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        if (!WriteFile(win(h), p, take, &w, nullptr)) return lasterror();
        if (w == 0) return errorof(EIO);
        p += w;
        n -= w;
    }
    return {};
}

int cores() {
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return std::max(1, static_cast<int>(n ? n : std::thread::hardware_concurrency()));
}

void cleanuponsignal() {
    static const bool installed = SetConsoleCtrlHandler(oncleanup, TRUE);
    (void)installed;
}

void sayonsignal(handle h, std::string_view bytes) {
    lastwords.to = nullptr;
    lastwords.n = static_cast<DWORD>(std::min(bytes.size(), sizeof lastwords.bytes));
    std::memcpy(lastwords.bytes, bytes.data(), lastwords.n);
    lastwords.to = h == handle::none ? nullptr : win(h);
}

bool sameplace(const std::string& a, const std::string& b) {
    // A place is the file's identity when it exists, else its folder's and its name (names
    // compare without case, as Windows' do).
    auto place = [](const std::string& path, DWORD& volume, uint64_t& index, std::string& name) {
        name.clear();
        HANDLE h = openquery(path);
        if (h == INVALID_HANDLE_VALUE) {
            std::string folder;
            split(path, folder, name);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            h = openquery(folder);
            if (h == INVALID_HANDLE_VALUE) return false;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        const bool ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        volume = info.dwVolumeSerialNumber;
        index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        return ok;
    };
    if (a == b) return true;
    DWORD va = 0, vb = 0;
    uint64_t ia = 0, ib = 0;
    std::string na, nb;
    return place(a, va, ia, na) && place(b, vb, ib, nb) && va == vb && ia == ib && na == nb;
}

outputfile::~outputfile() {
    discard();
}

std::error_code outputfile::openstdout() {
    if (stdoutclosed()) return errorof(EBADF);
    file = outhandle();
    borrowed = true;
    return file == handle::none ? errorof(EBADF) : std::error_code();
}

std::error_code outputfile::open(const std::string& path, const char*& doing) {
    doing = "open";
    std::string real = path;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        doing = "create";
        return errorof(EISDIR);
    }
    if (exists) {
        // Anything but a file on disk (NUL, a console, a pipe) is written in place.
        const HANDLE h =
            CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return lasterror();
        if (GetFileType(h) != FILE_TYPE_DISK) {
            file = handleof(h);
            return {};
        }
        CloseHandle(h);
        // A link is followed: its target is the file written, beside it.
        if (!finalpath(path, real)) return lasterror();
    }
    doing = "create";
    std::string folder;
    split(real, folder, base);
    folder = folder == "." ? "" : folder;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
        temp = folder + "." + base + "." + randomletters();
        // Shared for deletion, so the console handler can remove it while it is open.
        h = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        const std::error_code e = lasterror();
        temp.clear();
        if (exists) doing = "make the temporary file beside";
        return e;
    }
    base = folder + base;
    file = handleof(h);
    enlist(temp);
    return {};
}

std::error_code outputfile::write(const void* data, size_t n) {
    return writeall(file, data, n);
}

std::error_code outputfile::seek(int64_t offset, int whence, int64_t& at) {
    LARGE_INTEGER to{}, now{};
    to.QuadPart = offset;
    const DWORD method = whence == SEEK_SET   ? FILE_BEGIN
                         : whence == SEEK_CUR ? FILE_CURRENT
                                              : FILE_END;
    if (!SetFilePointerEx(win(file), to, &now, method)) {
        at = -1;
        return lasterror();
    }
    at = now.QuadPart;
    return {};
}

std::error_code outputfile::close() {
    if (!isopen()) return {};
    const HANDLE h = win(file);
    file = handle::none;
    if (borrowed || CloseHandle(h)) return {};
    return lasterror();
}

std::error_code outputfile::commit() {
    std::error_code e = close();
    if (!temp.empty()) {
        // ReplaceFile keeps the replaced file's attributes and security descriptor; a new one
        // (where it fails for want of a file to replace) is moved into place.
        bool moved = false;
        if (!e)
            moved = ReplaceFileA(base.c_str(), temp.c_str(), nullptr,
                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
        if (!e && !moved && !MoveFileExA(temp.c_str(), base.c_str(), MOVEFILE_REPLACE_EXISTING))
            e = lasterror();
        if (e) DeleteFileA(temp.c_str());
        delist(temp);
        temp.clear();
    }
    return e;
}

void outputfile::discard() {
    if (isopen() && !borrowed) CloseHandle(win(file));
    file = handle::none;
    if (!temp.empty()) {
        DeleteFileA(temp.c_str());
        delist(temp);
        temp.clear();
    }
}

} // namespace platform
