// The browser build's choice: the page that loaded the program is its only display.
#include "display/display.h"
#include "web/web.h"

namespace frame {

std::unique_ptr<posixhost> openhost() {
    return openweb();
}

void runeffect(const effectdef& effect) {
    nameprogram(effect.title);
    static std::unique_ptr<posixhost> chosen = openhost();
    runeffect(effect, *chosen);
}

} // namespace frame
