// The demos' command line: what each argument list asks for, and the usage built from the table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/options.h"

namespace {

struct parsed {
    bool ok = false;
    display::options opt;
    std::string error;
};

parsed parse(std::vector<const char*> args) {
    const auto r = display::parseoptions(args);
    if (const auto* e = std::get_if<std::string>(&r)) return {false, {}, *e};
    return {true, std::get<display::options>(r), ""};
}

TEST(options, WhatEachCommandLineAsksFor) {
    struct accepted {
        std::vector<const char*> args;
        bool help, version;
    };
    const accepted cases[] = {
        {{}, false, false},
        {{"--help"}, true, false},
        {{"-h"}, true, false},
        {{"--version"}, false, true},
        {{"--version", "--help"}, true, true},
        // Help and version win over a bad argument anywhere on the line.
        {{"--bogus", "-h"}, true, false},
        {{"stray", "--version"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.help, c.help);
        EXPECT_EQ(p.opt.version, c.version);
    }
}

TEST(options, ABadArgumentIsOneLineNamingItAndPointingToHelp) {
    struct refused {
        std::vector<const char*> args;
        const char* names; // what the message must quote
    };
    const refused cases[] = {
        {{"--bogus"}, "'--bogus'"},
        {{"-x"}, "'-x'"},
        {{"--"}, "'--'"},
        {{"novaflux"}, "'novaflux'"},
        {{"-"}, "'-'"},
        {{""}, "''"},
        {{"--help=yes"}, "'--help'"},
        {{"--version=2"}, "'--version'"},
        {{"--HELP"}, "'--HELP'"},
        // The first bad argument is the one named.
        {{"one", "--two"}, "'one'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const parsed p = parse(c.args);
        ASSERT_FALSE(p.ok);
        EXPECT_NE(p.error.find(c.names), std::string::npos) << p.error;
        EXPECT_NE(p.error.find("--help"), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

TEST(options, TheScreensaverOptionsInBothSpellingsAndTheirWindowIds) {
    struct accepted {
        std::vector<const char*> args;
        bool root;
        uint32_t window;
    };
    // A daemon passes its own spelling (-root, -window-id) or rewrites it as --root.
    const accepted cases[] = {
        {{"-root"}, true, 0},
        {{"--root"}, true, 0},
        {{"-window-id", "12345"}, false, 12345},
        {{"--window-id", "0x1a00007"}, false, 0x1a00007},
        {{"--window-id=0X1A00007"}, false, 0x1a00007},
        {{"-window-id=0x1fffffff"}, false, 0x1fffffff}, // the largest X resource ID
        {{"--window-id", "0x00ff"}, false, 0xff},
        {{"--root", "--window-id", "7"}, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.root, c.root);
        EXPECT_EQ(p.opt.windowid, c.window);
    }
    // Not window IDs: each refused in one line that quotes it.
    for (const char* bad : {"0", "0x0", "0x", "x10", "-5", "+5", "12abc", "0x1g", "1e3", " 12",
                            "12 ", "536870912", "0x20000000", "99999999999999999999", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(display::parsewindowid(bad));
        const parsed p = parse({"--window-id", bad});
        ASSERT_FALSE(p.ok);
        if (bad[0] == '-') continue; // an option's look: not taken as the value at all
        EXPECT_NE(p.error.find(std::string("'") + bad + "'"), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
    EXPECT_FALSE(parse({"--window-id"}).ok);
}

TEST(options, UsageListsEveryOptionOfTheTable) {
    const std::string text = display::usage("scorcher", "SCORCHER: walls of fire.");
    EXPECT_EQ(text.rfind("usage: scorcher ", 0), 0u) << text;
    EXPECT_NE(text.find("SCORCHER: walls of fire."), std::string::npos);
    for (const auto& row : display::optiontable()) {
        SCOPED_TRACE(std::string(row.names[0]));
        EXPECT_NE(text.find(row.names[0]), std::string::npos);
        EXPECT_NE(text.find(row.help), std::string::npos);
    }
    for (const char* needle : {"Esc", "FX_DISPLAY", "COLORTERM", "Exit codes", "man 6 scorcher"})
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line end";
        EXPECT_LE(end - at, 100u) << text.substr(at, end - at);
    }
}

} // namespace
