/*
 * Passes the window, GL context and swap calls of FakeSdl through to real SDL while recording each
 * call in public vectors for tests to inspect. The fake's switches make chosen calls fail before
 * SDL is reached. Swaps can also copy the default framebuffer just before presenting, and they run
 * a hook afterwards.
 */
#include "support/OffscreenSdl.h"

#include <GLES3/gl3.h>
#include <dlfcn.h>

namespace {

// SDL unloads EGL at every quit, and Mesa its software driver with it; what the driver keeps for
// the process (compiled shader state) then reads as leaks of unknown code. Keeping the driver
// loaded lets those be told apart, and suppressed, by library.
void keepMesaLoaded()
{
    // The lambda runs once per process. RTLD_NODELETE keeps each library mapped after its last
    // close, and a library that cannot be found just leaves dlopen returning null.
    static const bool loaded = [] {
        dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)loaded;
}

} // namespace

bool OffscreenSdl::init(uint32_t subsystems)
{
    // The call is recorded before the checks, so refused starts are counted too.
    initCalls.push_back(subsystems);
    // Video and headless starts are refused separately, each by its own switch, before anything
    // real is started.
    if ((subsystems & INIT_VIDEO) && !videoStarts)
        return false;
    if (!(subsystems & INIT_VIDEO) && !headlessStarts)
        return false;
    keepMesaLoaded();
    return start(subsystems, "offscreen");
}

void OffscreenSdl::quit()
{
    // The quit is counted before the real quit runs.
    ++quitCount;
    platform::Sdl::quit();
}

bool OffscreenSdl::glSetAttribute(SDL_GLattr attribute, int value)
{
    return platform::Sdl::glSetAttribute(attribute, value);
}

SDL_Window* OffscreenSdl::createWindowWithProperties(platform::PropertiesId properties)
{
    // An unknown properties id gives null; an empty set is recorded then, so there is still one
    // request per call.
    const platform::PropertySet* set = getProperties(properties);
    windowRequests.push_back(set ? *set : platform::PropertySet{});
    // The cap counts every window made so far, destroyed ones included, since createdWindows never
    // shrinks. With windowsThatOpen at 1, the second request returns null without reaching SDL.
    if (static_cast<int>(createdWindows.size()) >= windowsThatOpen)
        return nullptr;
    SDL_Window* window = platform::Sdl::createWindowWithProperties(properties);
    if (window != nullptr)
        createdWindows.push_back(window);
    return window;
}

bool OffscreenSdl::setWindowFullscreenMode(SDL_Window* window, const platform::DisplayMode& mode)
{
    // The && short-circuits, so while the switch is off SDL is never asked.
    return fullscreenModesSet && platform::Sdl::setWindowFullscreenMode(window, mode);
}

void OffscreenSdl::destroyWindow(SDL_Window* window)
{
    // The pointer is recorded before the window is destroyed and serves only as an identity
    // afterwards.
    destroyedWindows.push_back(window);
    platform::Sdl::destroyWindow(window);
}

SDL_GLContext OffscreenSdl::glCreateContext(SDL_Window* window)
{
    // With contextCreated false, creation fails without calling SDL.
    return contextCreated ? platform::Sdl::glCreateContext(window) : nullptr;
}

bool OffscreenSdl::glMakeCurrent(SDL_Window* window, SDL_GLContext context)
{
    currentWindows.push_back(window);
    return platform::Sdl::glMakeCurrent(window, context);
}

bool OffscreenSdl::glSetSwapInterval(int interval)
{
    // The real call's result is ignored, so this always reports success.
    swapIntervals.push_back(interval);
    // The offscreen driver has no vertical blank to wait for.
    platform::Sdl::glSetSwapInterval(interval);
    return true;
}

bool OffscreenSdl::glSwapWindow(SDL_Window* window)
{
    swappedWindows.push_back(window);
    // The copy is taken before the swap, because a swap leaves the back buffer's contents
    // undefined.
    if (captureSwaps) {
        SwapCapture capture;
        capture.window = window;
        SDL_GL_GetDrawableSize(window, &capture.width, &capture.height);
        // Four bytes per RGBA pixel: a 64 x 48 drawable needs 12288 bytes.
        capture.pixels.resize(static_cast<size_t>(capture.width) * capture.height * 4);
        GLint readFramebuffer = 0;
        // The read binding is saved, then set to 0 (the window's own buffer), and restored after
        // the read, so the code under test keeps the binding it had.
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // Alignment 1 packs the rows with no padding, as the buffer size assumes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, capture.width, capture.height, GL_RGBA, GL_UNSIGNED_BYTE, capture.pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        captures.push_back(std::move(capture));
    }
    const bool swapped = platform::Sdl::glSwapWindow(window);
    // The hook runs after the real swap, and that swap's result is still returned.
    if (onSwap)
        onSwap(window);
    return swapped;
}
