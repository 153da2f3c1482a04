// Waiting for a condition instead of for a fixed time: a test goes on as soon as what it waits
// for holds, and a slow machine only makes it wait longer.
#pragma once

#include <chrono>
#include <thread>

namespace fxtest {

// Checks ok every `every` until it holds or limit has passed; whether it held at the last look.
template <class pred>
bool waitfor(pred ok, std::chrono::milliseconds limit,
             std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(every);
    }
    return ok();
}

} // namespace fxtest
