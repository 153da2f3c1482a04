// A display with no screen: video memory, palette and mode live in memory, the retrace is a
// counter (no sleeping) and keys come from a script. Used by the tests and the capture tool.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "frame/dac.h"
#include "frame/frame.h"
#include "frame/host.h"

namespace platform {

// The key port takes code just before poll number `poll` (1 = the first poll); events for the
// same poll apply in order, so the last one decides.
struct keyevent {
    uint64_t poll;
    uint8_t code;
};

// Parses "POLL:HEX,..." (e.g. "1:01" for Esc at the first poll); nullopt when malformed.
std::optional<std::vector<keyevent>> parsekeys(std::string_view text);

class headless : public frame::displayhost {
  public:
    headless() = default;
    explicit headless(std::vector<keyevent> script) : keys(std::move(script)) {}

    void setmode(uint16_t m) override { videomode = m; }
    void setrgb(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) override {
        dac[index] = {red, green, blue};
    }
    void waitretrace() override { ++ticks; }
    void showscreen(const uint8_t* frame) override;
    uint8_t keyport() override;

    uint16_t mode() const { return videomode; }
    const frame::rawpalette& palette() const { return dac; }
    const std::array<uint8_t, frame::screensize>& vram() const { return video; }
    uint64_t retraces() const { return ticks; }
    uint64_t shown() const { return frames; }
    uint64_t polls() const { return keypolls; }

  private:
    std::vector<keyevent> keys;
    size_t nextkey = 0;
    uint8_t port = 0;
    uint16_t videomode = frame::textmode;
    frame::rawpalette dac{};
    std::array<uint8_t, frame::screensize> video{};
    uint64_t ticks = 0, frames = 0, keypolls = 0;
};

} // namespace platform
