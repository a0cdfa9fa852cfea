#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <SDL2/SDL.h>

namespace platform {

// A display mode with SDL3's float refresh rate (0 when the driver does not know it).
struct DisplayMode {
    int w = 0;
    int h = 0;
    float refreshRate = 0.0f;
};

// The values of one property set, keyed by SDL3's property names.
using PropertyValue = std::variant<bool, int64_t, std::string>;
using PropertySet = std::map<std::string, PropertyValue>;
using PropertiesId = uint32_t;

// The SDL calls the system makes, with SDL3's conventions (bool results, 64-bit ticks, windows
// made from a property set, display ids), over SDL2. The application takes one at construction;
// tests hand it a fake. SDL2 knows displays by index, so a display id here is that index.
class Sdl {
public:
    static constexpr uint32_t INIT_VIDEO = SDL_INIT_VIDEO;
    static constexpr uint32_t INIT_AUDIO = SDL_INIT_AUDIO;
    static constexpr uint32_t INIT_GAMEPAD = SDL_INIT_GAMECONTROLLER;

    Sdl() = default;
    Sdl(const Sdl&) = delete;
    Sdl& operator=(const Sdl&) = delete;
    virtual ~Sdl() = default;

    // With INIT_VIDEO, a video driver that gives no real output counts as a failed start.
    virtual bool init(uint32_t subsystems);
    virtual void quit();
    virtual std::string getError();
    virtual uint64_t getTicks();
    virtual void delay(uint32_t milliseconds);
    virtual bool pollEvent(SDL_Event& event);

    virtual std::vector<int> getDisplays();
    // Empty when the driver gives no name. On KMSDRM, which names displays only by index, the
    // name is the kernel connector's ("HDMI-A-1").
    virtual std::string getDisplayName(int displayId);
    virtual bool getCurrentDisplayMode(int displayId, DisplayMode& mode);
    virtual std::vector<DisplayMode> getFullscreenDisplayModes(int displayId);

    virtual bool glSetAttribute(SDL_GLattr attribute, int value);
    virtual PropertiesId createProperties();
    void destroyProperties(PropertiesId properties);
    bool setBooleanProperty(PropertiesId properties, const std::string& name, bool value);
    bool setNumberProperty(PropertiesId properties, const std::string& name, int64_t value);
    bool setStringProperty(PropertiesId properties, const std::string& name, const std::string& value);
    // Null when the set does not exist.
    const PropertySet* getProperties(PropertiesId properties) const;

    // Reads "SDL.window.create.title", ".x", ".y", ".width", ".height", ".fullscreen" and
    // ".opengl"; null on failure.
    virtual SDL_Window* createWindowWithProperties(PropertiesId properties);
    virtual bool setWindowFullscreenMode(SDL_Window* window, const DisplayMode& mode);
    virtual void showWindow(SDL_Window* window);
    virtual void raiseWindow(SDL_Window* window);
    virtual void destroyWindow(SDL_Window* window);

    virtual SDL_GLContext glCreateContext(SDL_Window* window);
    virtual bool glMakeCurrent(SDL_Window* window, SDL_GLContext context);
    virtual void glDestroyContext(SDL_GLContext context);
    virtual bool glSetSwapInterval(int interval);
    virtual bool glSwapWindow(SDL_Window* window);

    // Video drivers that give no real output; with them the system counts video as unavailable.
    static bool isOutputlessVideoDriver(const char* driverName);

    static void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static bool glExtensionSupported(const char* extension);
    static void* glGetProcAddress(const char* function);

protected:
    // SDL_Init with the GL contexts forced to EGL; a video driver may be named.
    static bool start(uint32_t subsystems, const char* videoDriver = nullptr);

private:
    bool setProperty(PropertiesId properties, const std::string& name, PropertyValue value);

    std::map<PropertiesId, PropertySet> m_properties;
    PropertiesId m_nextProperties = 1;
};

} // namespace platform
