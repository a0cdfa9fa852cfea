/*
 * Wraps SDL2 calls and keeps its own property sets. createProperties hands out ids into
 * m_properties, and the setters store typed values under names. createWindowWithProperties reads
 * known keys from one set to build SDL_CreateWindow's arguments. init starts SDL and refuses video
 * drivers that have no output. Under KMSDRM, display names come from DRM connectors instead of
 * SDL.
 */
#include "platform/Sdl.h"

#include "platform/Drm.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace platform {

namespace {

// SDL2 keeps the refresh rate as integer hertz, which is widened to float here.
DisplayMode fromSdl(const SDL_DisplayMode& mode)
{
    return {mode.w, mode.h, static_cast<float>(mode.refresh_rate)};
}

// Null when the name is absent or holds another alternative, so a value stored with the wrong type
// reads as missing.
template <typename T>
const T* findProperty(const PropertySet& properties, const char* name)
{
    const auto entry = properties.find(name);
    return entry == properties.end() ? nullptr : std::get_if<T>(&entry->second);
}

// The stored int64_t is narrowed to int by a cast; the fallback applies when the name is absent or
// not a number.
int numberProperty(const PropertySet& properties, const char* name, int fallback)
{
    const int64_t* value = findProperty<int64_t>(properties, name);
    return value ? static_cast<int>(*value) : fallback;
}

// False when the name is absent, holds a non-boolean, or holds false.
bool booleanProperty(const PropertySet& properties, const char* name)
{
    const bool* value = findProperty<bool>(properties, name);
    return value && *value;
}

} // namespace

// The hints are set ahead of SDL_Init, which is where SDL reads them.
bool Sdl::start(uint32_t subsystems, const char* videoDriver)
{
    // GL contexts must be EGL contexts so that dma-buf images can be imported into them.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    // SDL would turn SIGINT and SIGTERM into quit events, which the loop does not act on: the
    // program's own handling ends the process.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // OVERRIDE priority makes the requested driver win over the SDL_VIDEODRIVER environment
    // variable.
    if (videoDriver != nullptr)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, videoDriver, SDL_HINT_OVERRIDE);
    return SDL_Init(subsystems) == 0;
}

bool Sdl::init(uint32_t subsystems)
{
    if (!start(subsystems))
        return false;
    // Without video there is no driver to check.
    if ((subsystems & INIT_VIDEO) == 0)
        return true;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!isOutputlessVideoDriver(driver))
        return true;
    // The name is copied before SDL_Quit, so the message does not read a string that SDL owned.
    const std::string name = driver ? driver : "none";
    SDL_Quit();
    // The error is set after SDL_Quit, so the caller's getError reads this reason.
    SDL_SetError("video driver %s has no output", name.c_str());
    return false;
}

void Sdl::quit()
{
    SDL_Quit();
}

std::string Sdl::getError()
{
    return SDL_GetError();
}

uint64_t Sdl::getTicks()
{
    return SDL_GetTicks64();
}

void Sdl::delay(uint32_t milliseconds)
{
    SDL_Delay(milliseconds);
}

bool Sdl::pollEvent(SDL_Event& event)
{
    // SDL_PollEvent returns 1 when it took an event off the queue.
    return SDL_PollEvent(&event) == 1;
}

std::vector<int> Sdl::getDisplays()
{
    // Display ids are the indices 0 to count−1; a negative count on error gives an empty list.
    std::vector<int> displays;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i)
        displays.push_back(i);
    return displays;
}

std::string Sdl::getDisplayName(int displayId)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    // Under KMSDRM the display id indexes the names of connected connectors. A failed listing or
    // an id out of range gives an empty name.
    if (driver != nullptr && std::strcmp(driver, "KMSDRM") == 0) {
        std::vector<std::string> names;
        if (drm::connectedConnectorNames(names) && displayId >= 0 && displayId < static_cast<int>(names.size()))
            return names[static_cast<size_t>(displayId)];
        return {};
    }
    const char* name = SDL_GetDisplayName(displayId);
    return name ? name : "";
}

bool Sdl::getCurrentDisplayMode(int displayId, DisplayMode& mode)
{
    SDL_DisplayMode current;
    if (SDL_GetCurrentDisplayMode(displayId, &current) != 0)
        return false;
    mode = fromSdl(current);
    return true;
}

std::vector<DisplayMode> Sdl::getFullscreenDisplayModes(int displayId)
{
    std::vector<DisplayMode> modes;
    // A negative count on error yields no modes, and a mode that fails to read is skipped.
    const int count = SDL_GetNumDisplayModes(displayId);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(displayId, i, &mode) == 0)
            modes.push_back(fromSdl(mode));
    }
    return modes;
}

bool Sdl::glSetAttribute(SDL_GLattr attribute, int value)
{
    return SDL_GL_SetAttribute(attribute, value) == 0;
}

PropertiesId Sdl::createProperties()
{
    // Ids only increase and are never reused; operator[] creates the empty set for the new id.
    const PropertiesId id = m_nextProperties++;
    m_properties[id];
    return id;
}

void Sdl::destroyProperties(PropertiesId properties)
{
    // Erasing an unknown id does nothing.
    m_properties.erase(properties);
}

// Fails for an unknown or destroyed id. Setting a name again replaces both its value and its type.
bool Sdl::setProperty(PropertiesId properties, const std::string& name, PropertyValue value)
{
    const auto set = m_properties.find(properties);
    if (set == m_properties.end())
        return false;
    set->second[name] = std::move(value);
    return true;
}

bool Sdl::setBooleanProperty(PropertiesId properties, const std::string& name, bool value)
{
    return setProperty(properties, name, value);
}

bool Sdl::setNumberProperty(PropertiesId properties, const std::string& name, int64_t value)
{
    return setProperty(properties, name, value);
}

bool Sdl::setStringProperty(PropertiesId properties, const std::string& name, const std::string& value)
{
    return setProperty(properties, name, value);
}

const PropertySet* Sdl::getProperties(PropertiesId properties) const
{
    const auto set = m_properties.find(properties);
    return set == m_properties.end() ? nullptr : &set->second;
}

SDL_Window* Sdl::createWindowWithProperties(PropertiesId properties)
{
    const PropertySet* set = getProperties(properties);
    if (set == nullptr) {
        SDL_SetError("no such property set");
        return nullptr;
    }
    // Missing keys give an empty title, position and size 0, and no flags.
    const std::string* title = findProperty<std::string>(*set, "SDL.window.create.title");
    Uint32 flags = 0;
    if (booleanProperty(*set, "SDL.window.create.fullscreen"))
        flags |= SDL_WINDOW_FULLSCREEN;
    if (booleanProperty(*set, "SDL.window.create.opengl"))
        flags |= SDL_WINDOW_OPENGL;
    return SDL_CreateWindow(title ? title->c_str() : "", numberProperty(*set, "SDL.window.create.x", 0),
                            numberProperty(*set, "SDL.window.create.y", 0),
                            numberProperty(*set, "SDL.window.create.width", 0),
                            numberProperty(*set, "SDL.window.create.height", 0), flags);
}

bool Sdl::setWindowFullscreenMode(SDL_Window* window, const DisplayMode& mode)
{
    // Format 0 and no driver data: SDL2 picks the display's closest real mode when it goes
    // fullscreen.
    SDL_DisplayMode sdlMode = {};
    sdlMode.w = mode.w;
    sdlMode.h = mode.h;
    // The rate is rounded to the nearest integer, so 59.94 becomes 60.
    sdlMode.refresh_rate = static_cast<int>(std::lround(mode.refreshRate));
    return SDL_SetWindowDisplayMode(window, &sdlMode) == 0;
}

void Sdl::showWindow(SDL_Window* window)
{
    SDL_ShowWindow(window);
}

void Sdl::raiseWindow(SDL_Window* window)
{
    SDL_RaiseWindow(window);
}

void Sdl::destroyWindow(SDL_Window* window)
{
    SDL_DestroyWindow(window);
}

SDL_GLContext Sdl::glCreateContext(SDL_Window* window)
{
    return SDL_GL_CreateContext(window);
}

bool Sdl::glMakeCurrent(SDL_Window* window, SDL_GLContext context)
{
    return SDL_GL_MakeCurrent(window, context) == 0;
}

void Sdl::glDestroyContext(SDL_GLContext context)
{
    SDL_GL_DeleteContext(context);
}

bool Sdl::glSetSwapInterval(int interval)
{
    return SDL_GL_SetSwapInterval(interval) == 0;
}

// SDL2's swap returns nothing, so success is always reported.
bool Sdl::glSwapWindow(SDL_Window* window)
{
    SDL_GL_SwapWindow(window);
    return true;
}

// Null, meaning no driver is in use, counts as having no output.
bool Sdl::isOutputlessVideoDriver(const char* driverName)
{
    return driverName == nullptr || std::strcmp(driverName, "offscreen") == 0 || std::strcmp(driverName, "dummy") == 0;
}

void Sdl::log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // The caller's arguments pass on as a va_list, which is ended after logging.
    SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, format, arguments);
    va_end(arguments);
}

void Sdl::logError(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_ERROR, format, arguments);
    va_end(arguments);
}

bool Sdl::glExtensionSupported(const char* extension)
{
    return SDL_GL_ExtensionSupported(extension) == SDL_TRUE;
}

void* Sdl::glGetProcAddress(const char* function)
{
    return SDL_GL_GetProcAddress(function);
}

} // namespace platform
