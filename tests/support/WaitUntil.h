#pragma once

#include <chrono>
#include <thread>

// What a test waits for (a shader check, a child, a thread, a decoder, a device) takes the time a
// busy machine gives it: a wait ends at its event, and only a hang meets this. Far beyond the
// slowest of them on two busy cores under a sanitizer, a shader check included, whose own backstop
// is a minute.
constexpr std::chrono::minutes HANG_BACKSTOP{3};

// Polls until the condition holds or the timeout has passed; returns whether it held.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = HANG_BACKSTOP)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
