#include "programs.h"

#include <sys/wait.h>

namespace fxtest {

const program programs[2] = {{"novaflux", "NOVAFLUX", NOVAFLUX_BIN},
                             {"scorcher", "SCORCHER", SCORCHER_BIN}};

namespace {

// Written out byte for byte, not by the shell's own loops: the frame is code page 437's double
// lines (C9 CD BB / BA / C8 CD BC), 41 columns wide, every line ending CR LF.
// clang-format off
constexpr char novafluxbanner[] =
    "\r\n"
    "\xc9\xcd[Qm]\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd"
    "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\r\n"
    "\xba NOVAFLUX             320x200, 256 col \xba\r\n"
    "\xba                                       \xba\r\n"
    "\xba Made by this program's developers     \xba\r\n"
    "\xba Source, docs and tests: README.md     \xba\r\n"
    "\xc8\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd"
    "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbc\r\n"
    "\r\n";
// clang-format on

} // namespace

std::string banner(std::string_view title) {
    std::string b(novafluxbanner, sizeof novafluxbanner - 1);
    b.replace(47, 8, title.substr(0, 8));
    return b;
}

::testing::AssertionResult escends(ptyrun& r, std::string_view title,
                                   std::chrono::milliseconds limit) {
    if (!r.type("\x1b")) return ::testing::AssertionFailure() << "Esc not typed";
    const auto status = r.wait(limit);
    if (!status) return ::testing::AssertionFailure() << "still running after Esc";
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return ::testing::AssertionFailure() << "status " << *status << ": " << r.err;
    if (r.out != banner(title))
        return ::testing::AssertionFailure()
               << "standard output is not the banner alone: " << ::testing::PrintToString(r.out);
    return ::testing::AssertionSuccess();
}

} // namespace fxtest
