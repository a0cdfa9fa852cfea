#pragma once

#include "support/FakeSdl.h"

#include <cstdint>
#include <functional>
#include <vector>

// The colour buffer of a window as it was just before a swap, RGBA rows from the bottom up (as
// glReadPixels gives them).
struct SwapCapture {
    SDL_Window* window = nullptr;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    // RGBA of the pixel at (x, y) counted from the bottom left, as GL counts.
    const uint8_t* pixel(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Real SDL on its `offscreen` video driver, so windows and GLES contexts are real and drawn by
// Mesa's software renderer without a display server; the clock, the displays and the events
// stay those of FakeSdl. Without injected displays it reports none.
class OffscreenSdl : public FakeSdl {
public:
    OffscreenSdl() { windowsThatOpen = 16; }

    bool init(uint32_t subsystems) override;
    void quit() override;
    std::string getError() override { return platform::Sdl::getError(); }

    bool glSetAttribute(SDL_GLattr attribute, int value) override;
    SDL_Window* createWindowWithProperties(platform::PropertiesId properties) override;
    bool setWindowFullscreenMode(SDL_Window* window, const platform::DisplayMode& mode) override;
    void showWindow(SDL_Window* window) override { platform::Sdl::showWindow(window); }
    void raiseWindow(SDL_Window* window) override { platform::Sdl::raiseWindow(window); }
    void destroyWindow(SDL_Window* window) override;
    SDL_GLContext glCreateContext(SDL_Window* window) override;
    bool glMakeCurrent(SDL_Window* window, SDL_GLContext context) override;
    void glDestroyContext(SDL_GLContext context) override { platform::Sdl::glDestroyContext(context); }
    bool glSetSwapInterval(int interval) override;
    bool glSwapWindow(SDL_Window* window) override;

    // Whether each swap keeps a copy of the window's colour buffer.
    bool captureSwaps = false;
    std::vector<SwapCapture> captures;
    bool contextCreated = true;
    std::vector<int> swapIntervals;
    // The window each glMakeCurrent made current, in order.
    std::vector<SDL_Window*> currentWindows;
    // Runs after each swap.
    std::function<void(SDL_Window*)> onSwap;
};
