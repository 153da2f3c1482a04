// The real novaflux and scorcher binaries, end to end on the headless display: banner bytes,
// exit codes of the error exits and of a failing standard output.
#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "proc.h"
#include "programs.h"

namespace {

using fxtest::banner;
using fxtest::procoptions;
using fxtest::programs;
using fxtest::runproc;

procoptions headless(std::string keys = "40:01") {
    procoptions o;
    o.env = {"FX_DISPLAY=headless", "FX_KEYS=" + keys};
    return o;
}

TEST(programs, EscEndsWithExit0AndTheBannerAlone) {
    for (const auto& p : programs) {
        SCOPED_TRACE(p.title);
        const auto r = runproc(p.path, headless());
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, banner(p.title));
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
}

TEST(programs, BannerRedirectedToAFileIsExactly262Bytes) {
    const std::string path = ::testing::TempDir() + "banner." + std::to_string(getpid());
    auto o = headless();
    o.stdoutpath = path;
    const auto r = runproc(SCORCHER_BIN, o);
    EXPECT_EQ(r.code, 0);
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string got(400, '\0');
    got.resize(fread(got.data(), 1, got.size(), f));
    fclose(f);
    EXPECT_EQ(got, banner("SCORCHER"));
    remove(path.c_str());
}

TEST(programs, ErrorExitsAndFailingOutputGiveTheirCodes) {
    struct outcase {
        const char* name;
        procoptions opt;
        int code;
        const char* diag; // expected on standard error, if any
    };
    auto alloc = headless();
    alloc.env.push_back("FX_FAULT=alloc");
    auto full = headless();
    full.stdoutpath = "/dev/full";
    auto closed = headless();
    closed.closestdout = true;
    auto pipe = headless();
    pipe.closedpipe = true;
    auto small = headless();
    small.stdoutpath = ::testing::TempDir() + "small." + std::to_string(getpid());
    small.fsizelimit = 100;
    auto nodisplay = procoptions{};
    auto badkeys = headless("x");

    const outcase cases[] = {
        {"no memory", alloc, 203, nullptr},
        {"full device", full, ENOSPC, "error 28"},
        {"closed descriptor", closed, EBADF, "error 9"},
        {"pipe without reader", pipe, EPIPE, "error 32"},
        {"file size limit", small, 101, "error 101"},
        {"no display and no terminal", nodisplay, 1, nullptr},
        {"malformed key script", badkeys, 2, nullptr},
    };
    for (const auto& p : programs) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.title) + ": " + c.name);
            const auto r = runproc(p.path, c.opt);
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.code, c.code) << r.err << r.out;
            if (c.diag) {
                EXPECT_NE(r.err.find(c.diag), std::string::npos) << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
            } else {
                // A diagnostic of the program's own goes to standard output, without a banner.
                EXPECT_NE(r.out.find("error " + std::to_string(c.code)), std::string::npos)
                    << r.out;
                EXPECT_EQ(r.out.find("\xc9"), std::string::npos);
            }
        }
    }
    remove(small.stdoutpath.c_str());
}

// The forced terminal display refuses in a child without a controlling terminal (exit 1), so
// any run that reaches the display choice shows.
TEST(programs, CommandLineIsAnsweredWithoutTouchingTheDisplay) {
    struct clcase {
        std::vector<std::string> args;
        int code;
        std::string out; // standard output starts with this ...
        bool exact;      // ... or is exactly it
        std::string err; // standard error starts with this
    };
    for (const auto& p : programs) {
        const std::string n = p.name;
        const clcase cases[] = {
            {{"--help"}, 0, "usage: " + n + " ", false, ""},
            {{"-h"}, 0, "usage: " + n + " ", false, ""},
            {{"--version"}, 0, n + " " FX_VERSION "\n", true, ""},
            {{"--fullscreen"}, 2, "", true, n + ": unknown option '--fullscreen'"},
            {{"now"}, 2, "", true, n + ": unexpected argument 'now'"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(n + " " + c.args[0]);
            procoptions o;
            o.args = c.args;
            o.env = {"FX_DISPLAY=terminal"};
            const auto r = runproc(p.path, o);
            EXPECT_TRUE(r.exited);
            EXPECT_EQ(r.code, c.code) << r.out << r.err;
            if (c.exact)
                EXPECT_EQ(r.out, c.out);
            else
                EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err.empty() ? 0 : 1);
        }
        // Text that cannot be written is an error like the banner's.
        procoptions full;
        full.args = {"--help"};
        full.env = {"FX_DISPLAY=terminal"};
        full.stdoutpath = "/dev/full";
        const auto r = runproc(p.path, full);
        EXPECT_EQ(r.code, ENOSPC) << r.err;
        EXPECT_EQ(r.err.rfind(n + ": error 28: cannot write to standard output", 0), 0u) << r.err;
    }
}

} // namespace
