// The demos' command line: what each argument list asks for, and the usage built from the table.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/options.h"
#include "display/settings.h"
#include "frame/keys.h"

namespace {

// One result of parseoptions laid flat, so a test can check the outcome without handling the
// variant: when ok is true opt is filled and error is empty, otherwise error holds the message and
// opt keeps its defaults.
struct parsed {
    bool ok = false;
    display::options opt;
    std::string error;
};

// The list holds the arguments alone, without a program name in front. get_if gives a null pointer
// unless the variant holds the string, so the message decides between refusal and success, and the
// std::get after it cannot throw.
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
    // Asking for both help and version sets both flags; which one is answered first is left to the
    // caller. A stray word is forgiven even when it stands before --version, so parsing cannot
    // simply stop at the first bad argument.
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
        // A refused line leaves opt at its defaults, which would make the flag checks below
        // meaningless, so the test stops here and shows the parser's message.
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_EQ(p.opt.help, c.help);
        EXPECT_EQ(p.opt.version, c.version);
    }
}

TEST(options, ABadArgumentIsOneLineNamingItAndPointingToHelp) {
    struct refused {
        std::vector<const char*> args;
        // The quotes are part of the searched text. Without them the empty argument would match
        // any message, and a lone dash would match the dashes of the --help hint.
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
        // The message carries no line end of its own, so whoever prints it has to add one.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
}

TEST(options, TheScreensaverOptionsInBothSpellingsAndTheirWindowIds) {
    struct accepted {
        std::vector<const char*> args;
        bool root;
        // 0 stands for no window given. That is unambiguous because 0 itself is refused as an ID
        // further down.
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
        // Each text is tried twice, directly and as the value of --window-id, so the option cannot
        // accept what the number parser refuses. 536870912 is 0x20000000, one past the largest ID
        // accepted above, and the twenty nines do not fit in 64 bits, so an overflow must be
        // refused rather than wrap to some valid number.
        EXPECT_FALSE(display::parsewindowid(bad));
        const parsed p = parse({"--window-id", bad});
        ASSERT_FALSE(p.ok);
        if (bad[0] == '-') continue; // an option's look: not taken as the value at all
        EXPECT_NE(p.error.find(std::string("'") + bad + "'"), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << p.error;
    }
    // With nothing after it the option has no value to take, which is refused and not read as
    // window 0.
    EXPECT_FALSE(parse({"--window-id"}).ok);
}

TEST(options, UsageListsEveryOptionOfTheTable) {
    const std::string text = display::usage("scorcher", "SCORCHER: walls of fire.");
    // rfind with position 0 can match only at the very start, which makes it a prefix test; the
    // later tests use it the same way.
    EXPECT_EQ(text.rfind("usage: scorcher ", 0), 0u) << text;
    EXPECT_NE(text.find("SCORCHER: walls of fire."), std::string::npos);
    // Walking the table itself means a new row is checked without touching this test. Each help
    // text has to appear in one piece, so a usage that wrapped it over two lines would fail here.
    for (const auto& row : display::optiontable()) {
        SCOPED_TRACE(std::string(row.names[0]));
        EXPECT_NE(text.find(row.names[0]), std::string::npos);
        EXPECT_NE(text.find(row.help), std::string::npos);
    }
    for (const char* needle : {"Esc", "FX_DISPLAY", "COLORTERM", "Exit codes", "man 6 scorcher"})
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
    // Steps from line to line, with at on the first character and end on the line end. The
    // assertion must come before the step: for a last line without a line end, end is npos, end +
    // 1 wraps to 0 and the loop would start over for ever.
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line end";
        EXPECT_LE(end - at, 100u) << text.substr(at, end - at);
    }
}

// The FX_ variables (and DISPLAY, WAYLAND_DISPLAY) as the chooser reads them: what each setting
// asks for, and each malformed one refused by its own message.
TEST(settings, WhatTheVariablesAskForAndWhatIsRefused) {
    using display::displaywanted;
    using terminal::picturekind;
    using vars = std::map<std::string, std::string>;
    // Stands in for the environment with a map, an unset variable reading as an empty view. The
    // views point into v, often a temporary that is gone after the call, so the settings must not
    // keep any of them.
    auto read = [](const vars& v, bool withwindow = true) {
        return display::readsettings(
            [&](const char* name) -> std::string_view {
                const auto at = v.find(name);
                return at == v.end() ? std::string_view() : std::string_view(at->second);
            },
            withwindow);
    };
    struct accepted {
        vars v;
        displaywanted display;
        // Empty when FX_TERMINAL is unset or auto, which leaves the kind of picture open.
        std::optional<picturekind> picture;
        bool stats, graphical;
    };
    const accepted cases[] = {
        {{}, displaywanted::automatic, {}, false, false},
        {{{"FX_DISPLAY", "auto"}, {"FX_TERMINAL", "auto"}, {"FX_STATS", "0"}},
         displaywanted::automatic,
         {},
         false,
         false},
        {{{"FX_DISPLAY", "terminal"}, {"FX_TERMINAL", "sixel"}, {"FX_STATS", "1"}},
         displaywanted::terminal,
         picturekind::sixel,
         true,
         false},
        {{{"FX_TERMINAL", "kitty"}}, displaywanted::automatic, picturekind::kitty, false, false},
        {{{"FX_TERMINAL", "blocks"}}, displaywanted::automatic, picturekind::blocks, false, false},
        {{{"FX_DISPLAY", "window"}}, displaywanted::window, {}, false, false},
        {{{"DISPLAY", ":0"}}, displaywanted::automatic, {}, false, true},
        // A Wayland-only session: auto must try the window too.
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, displaywanted::automatic, {}, false, true},
        {{{"FX_DISPLAY", "headless"}, {"FX_KEYS", "3:01"}},
         displaywanted::headless,
         {},
         false,
         false},
        // Esc's release alone ends a run too.
        {{{"FX_DISPLAY", "headless"}, {"FX_KEYS", "2:10,3:81"}},
         displaywanted::headless,
         {},
         false,
         false},
        // A run that stops at start-up needs no Esc.
        {{{"FX_DISPLAY", "headless"}, {"FX_FAULT", "alloc"}},
         displaywanted::headless,
         {},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.v));
        const auto r = read(c.v);
        // The message is only evaluated when the assertion fails, so std::get for the string does
        // not throw on an accepted case.
        ASSERT_TRUE(std::holds_alternative<display::settings>(r)) << std::get<std::string>(r);
        const auto& s = std::get<display::settings>(r);
        EXPECT_EQ(s.display, c.display);
        EXPECT_EQ(s.picture, c.picture);
        EXPECT_EQ(s.stats, c.stats);
        EXPECT_EQ(s.graphical, c.graphical);
    }
    // Each entry is a poll number and a hexadecimal key code. 3:81 gives poll 3 and code 0x81,
    // which is Esc's 0x01 with the release bit 0x80 set.
    const auto keyed = read({{"FX_DISPLAY", "headless"}, {"FX_KEYS", "2:10,3:81"}});
    const auto& keys = std::get<display::settings>(keyed).keys;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].poll, 3u);
    EXPECT_EQ(keys[1].code, frame::keys::esccode | 0x80);
    EXPECT_EQ(std::get<display::settings>(read({{"FX_FAULT", "term-at-write"}})).injected,
              platform::fault::termatwrite);

    struct refused {
        vars v;
        const char* message; // its start
        // True by default, so only the row about a program without a window has to say otherwise:
        // there FX_DISPLAY=window, accepted above, is refused.
        bool withwindow = true;
    };
    const refused bad[] = {
        {{{"FX_DISPLAY", "x11"}}, "FX_DISPLAY must be"},
        {{{"FX_DISPLAY", "window"}}, "FX_DISPLAY must be", false},
        {{{"FX_KEYS", "1:zz"}}, "FX_KEYS is not"},
        {{{"FX_FAULT", "boom"}}, "FX_FAULT must be"},
        {{{"FX_TERMINAL", "ascii"}}, "FX_TERMINAL must be"},
        {{{"FX_STATS", "yes"}}, "FX_STATS must be"},
        {{{"FX_DISPLAY", "headless"}}, "FX_DISPLAY=headless needs an Esc"},
        // The port shows the last key of a poll: an Esc followed in the same poll is not seen.
        {{{"FX_DISPLAY", "headless"}, {"FX_KEYS", "3:01,3:10"}}, "FX_DISPLAY=headless needs"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(testing::PrintToString(c.v));
        const auto r = read(c.v, c.withwindow);
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r).rfind(c.message, 0), 0u) << std::get<std::string>(r);
    }
}

} // namespace
