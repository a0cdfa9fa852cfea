#include "platform/Sdl.h"

#include <cstdarg>
#include <cstring>

namespace platform {

bool Sdl::init(uint32_t subsystems)
{
    // GL contexts must be EGL contexts so that dma-buf images can be imported into them.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    return SDL_Init(subsystems) == 0;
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
    return SDL_PollEvent(&event) == 1;
}

bool Sdl::isOutputlessVideoDriver(const char* driverName)
{
    return driverName == nullptr || std::strcmp(driverName, "offscreen") == 0 || std::strcmp(driverName, "dummy") == 0;
}

void Sdl::log(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, format, arguments);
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
