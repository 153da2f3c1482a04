#include "platform/headless.h"

#include <charconv>
#include <cstring>

namespace platform {

void headless::showscreen(const uint8_t* frame) {
    std::memcpy(video.data(), frame, frame::screensize);
    ++frames;
}

uint8_t headless::keyport() {
    ++keypolls;
    while (nextkey < keys.size() && keys[nextkey].poll <= keypolls)
        port = keys[nextkey++].code;
    return port;
}

std::optional<std::vector<keyevent>> parsekeys(std::string_view text) {
    std::vector<keyevent> out;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const size_t colon = item.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        keyevent e{};
        unsigned code = 0;
        const char* p = item.data();
        auto [a, ea] = std::from_chars(p, p + colon, e.poll);
        auto [b, eb] = std::from_chars(p + colon + 1, p + item.size(), code, 16);
        if (ea != std::errc{} || a != p + colon || eb != std::errc{} || b != p + item.size() ||
            code > 0xff || e.poll == 0 || colon + 1 == item.size())
            return std::nullopt;
        e.code = static_cast<uint8_t>(code);
        if (!out.empty() && e.poll < out.back().poll) return std::nullopt;
        out.push_back(e);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return out;
}

} // namespace platform
