/*
 * The constructor takes its steps in order: it resolves eglGetPlatformDisplayEXT, opens Mesa's
 * surfaceless display, binds GLES, creates a 3.1 context without a config and makes it current.
 * The first step that fails writes m_error and stops, leaving m_context null, so isCurrent reports
 * false.
 */
#include "platform/SurfacelessEgl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace platform {

SurfacelessEgl::SurfacelessEgl()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        m_error = "no eglGetPlatformDisplayEXT";
        return;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        m_error = "no surfaceless EGL display";
        return;
    }
    // Stored before the context is made, so the destructor terminates the display even when a
    // later step fails.
    m_display = display;
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    // A context without a config can be made only because it never draws to a surface.
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        m_error = "no GLES 3.1 context";
        return;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // m_context is not yet set, so this is the only place this context gets destroyed.
        eglDestroyContext(display, context);
        m_error = "context cannot be made current";
        return;
    }
    m_context = context;
}

void SurfacelessEgl::release()
{
    if (m_context != nullptr)
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool SurfacelessEgl::makeCurrent()
{
    return m_context != nullptr && eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context);
}

SurfacelessEgl::~SurfacelessEgl()
{
    if (m_display == nullptr)
        return;
    // The context is unbound before it is destroyed. eglReleaseThread then drops the calling
    // thread's EGL state.
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_context != nullptr)
        eglDestroyContext(m_display, m_context);
    eglTerminate(m_display);
    eglReleaseThread();
}

} // namespace platform
