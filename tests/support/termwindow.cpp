/*
 * Wraps a command in a shell script and follows it through the files the script leaves in a
 * temporary directory. The file before marks the start and rc the end, so started and ended only
 * test whether these exist. escends sends the key, waits for rc and then checks exit status,
 * output and terminal settings in turn.
 */
#include "termwindow.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "files.h"
#include "programs.h"
#include "waitfor.h"

namespace fxtest {

termscript::termscript(const std::string& tag, const std::string& command) {
    // mkdtemp replaces the X's in place, so t holds the real name afterwards; dir stays empty if
    // it fails.
    std::string t = ::testing::TempDir() + "fx" + tag + "XXXXXX";
    if (mkdtemp(t.data())) dir = t;
    // The status is written under another name and moved, so ended() never sees half of it.
    std::ofstream(path()) << "stty -g > " << dir << "/before\n"
                          << "echo " << mark << "\n"
                          << command << " > " << dir << "/out 2> " << dir << "/err\n"
                          << "echo $? > " << dir << "/rc.tmp\n"
                          << "stty -g > " << dir << "/after\n"
                          << "mv " << dir << "/rc.tmp " << dir << "/rc\n"
                          << "exec sleep 60\n";
}

termscript::~termscript() {
    if (dir.empty()) return;
    [[maybe_unused]] const int rc = std::system(("rm -rf '" + dir + "'").c_str());
}

bool termscript::started() const {
    return access((dir + "/before").c_str(), F_OK) == 0;
}

bool termscript::ended() const {
    return access((dir + "/rc").c_str(), F_OK) == 0;
}

std::string termscript::out() const {
    return slurp(dir + "/out");
}

std::string termscript::err() const {
    return slurp(dir + "/err");
}

::testing::AssertionResult termscript::escends(const std::function<void()>& typeesc,
                                               std::string_view title,
                                               std::chrono::milliseconds limit) {
    typeesc();
    if (!waitfor([&] { return ended(); }, limit))
        return ::testing::AssertionFailure() << "Esc did not end it";
    if (const std::string rc = slurp(dir + "/rc"); rc != "0\n")
        return ::testing::AssertionFailure() << "exit status " << rc << ": " << err();
    if (out() != banner(title))
        return ::testing::AssertionFailure()
               << "standard output is not the banner alone: " << ::testing::PrintToString(out());
    // An empty note means stty failed; without this check, two failures would compare as equal
    // settings.
    const std::string before = slurp(dir + "/before");
    if (before.empty()) return ::testing::AssertionFailure() << "no settings noted before";
    if (slurp(dir + "/after") != before)
        return ::testing::AssertionFailure() << "the terminal settings changed";
    return ::testing::AssertionSuccess();
}

} // namespace fxtest
