#pragma once

#include "platform/Sdl.h"

#include <functional>
#include <vector>

// SDL back end for tests: a clock that only moves when told to (or by delay), and scripted
// results for SDL starts.
class FakeSdl : public platform::Sdl {
public:
    bool init(uint32_t subsystems) override;
    void quit() override { ++quitCount; }
    std::string getError() override { return "fake SDL error"; }
    uint64_t getTicks() override;
    void delay(uint32_t milliseconds) override;
    bool pollEvent(SDL_Event& event) override;

    uint64_t ticks = 0;
    // Added to the clock by every getTicks call, so each pass can span a chosen time.
    uint64_t ticksPerRead = 0;
    bool videoStarts = false;
    bool headlessStarts = true;
    std::vector<uint32_t> initCalls;
    std::vector<uint32_t> delays;
    int quitCount = 0;
    std::vector<SDL_Event> pendingEvents;
    // Runs on every getTicks call; tests use it to act between passes.
    std::function<void()> onTicks;
};
