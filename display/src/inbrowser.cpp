// The browser build's choice: the page that loaded the program is its only display, and there
// is no command line to read.
#include "display/display.h"
#include "web/web.h"

namespace frame {

std::unique_ptr<posixhost> openhost(const options&) {
    return openweb();
}

void runeffect(const effectdef& effect, const options& opt) {
    nameprogram(effect.title);
    static std::unique_ptr<posixhost> chosen = openhost(opt);
    runeffect(effect, *chosen);
}

void runprogram(const effectdef& effect, std::string_view, int, char**) {
    runeffect(effect, options{});
}

} // namespace frame
