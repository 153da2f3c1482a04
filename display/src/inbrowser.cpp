// The browser build's choice: the page that loaded the program is its only display, and there
// is no command line to read.
#include "display/display.h"
#include "web/web.h"

namespace display {

std::unique_ptr<frame::displayhost> opendisplay(const options&) {
    return web::opendisplay();
}

void runchosen(const frame::effectdef& effect, const options& opt) {
    frame::nameprogram(effect.title);
    static std::unique_ptr<frame::displayhost> chosen = opendisplay(opt);
    frame::runeffect(effect, web::system(), *chosen);
}

void runprogram(const frame::effectdef& effect, std::string_view, int, char**) {
    runchosen(effect, options{});
}

} // namespace display
