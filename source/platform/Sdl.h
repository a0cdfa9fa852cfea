#pragma once

#include <cstdint>
#include <string>

#include <SDL2/SDL.h>

namespace platform {

// The SDL calls the system makes, with SDL3's conventions (bool results, 64-bit ticks), over
// SDL2. The application takes one at construction; tests hand it a fake.
class Sdl {
public:
    static constexpr uint32_t INIT_VIDEO = SDL_INIT_VIDEO;
    static constexpr uint32_t INIT_AUDIO = SDL_INIT_AUDIO;
    static constexpr uint32_t INIT_GAMEPAD = SDL_INIT_GAMECONTROLLER;

    Sdl() = default;
    Sdl(const Sdl&) = delete;
    Sdl& operator=(const Sdl&) = delete;
    virtual ~Sdl() = default;

    virtual bool init(uint32_t subsystems);
    virtual void quit();
    virtual std::string getError();
    virtual uint64_t getTicks();
    virtual void delay(uint32_t milliseconds);
    virtual bool pollEvent(SDL_Event& event);

    // Video drivers that give no real output; with them the system counts video as unavailable.
    static bool isOutputlessVideoDriver(const char* driverName);

    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static bool glExtensionSupported(const char* extension);
    static void* glGetProcAddress(const char* function);
};

} // namespace platform
