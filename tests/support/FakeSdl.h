#pragma once

#include "platform/Sdl.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One display as a test wants SDL to report it.
struct FakeDisplay {
    std::string name;
    // Nothing: SDL has no current mode for the display.
    std::optional<platform::DisplayMode> currentMode = platform::DisplayMode{1920, 1080, 60.0f};
    std::vector<platform::DisplayMode> modes;
};

// SDL back end for tests: a clock that only moves when told to (or by delay), scripted results
// for SDL starts, injected displays, and windows that exist only as handles (no GL context can
// be made on them).
class FakeSdl : public platform::Sdl {
public:
    FakeSdl() = default;

    bool init(uint32_t subsystems) override;
    void quit() override { ++quitCount; }
    std::string getError() override { return "fake SDL error"; }
    uint64_t getTicks() override;
    void delay(uint32_t milliseconds) override;
    bool pollEvent(SDL_Event& event) override;

    std::vector<int> getDisplays() override;
    std::string getDisplayName(int displayId) override;
    bool getCurrentDisplayMode(int displayId, platform::DisplayMode& mode) override;
    std::vector<platform::DisplayMode> getFullscreenDisplayModes(int displayId) override;

    bool glSetAttribute(SDL_GLattr, int) override { return true; }
    platform::PropertiesId createProperties() override;
    SDL_Window* createWindowWithProperties(platform::PropertiesId properties) override;
    bool setWindowFullscreenMode(SDL_Window*, const platform::DisplayMode&) override { return fullscreenModesSet; }
    void showWindow(SDL_Window*) override {}
    void raiseWindow(SDL_Window*) override {}
    void destroyWindow(SDL_Window* window) override { destroyedWindows.push_back(window); }
    SDL_GLContext glCreateContext(SDL_Window*) override { return nullptr; }
    bool glMakeCurrent(SDL_Window*, SDL_GLContext) override { return false; }
    void glDestroyContext(SDL_GLContext) override {}
    bool glSetSwapInterval(int) override { return true; }
    bool glSwapWindow(SDL_Window* window) override;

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

    std::vector<FakeDisplay> displays;
    bool propertiesCreated = true;
    // How many windows can be made (as handles) before creation fails.
    int windowsThatOpen = 0;
    bool fullscreenModesSet = true;
    // The property set of every window asked for, in order, whether it was made or not.
    std::vector<platform::PropertySet> windowRequests;
    std::vector<SDL_Window*> createdWindows;
    std::vector<SDL_Window*> destroyedWindows;
    std::vector<SDL_Window*> swappedWindows;

private:
    char m_windowHandles[16] = {};
};
