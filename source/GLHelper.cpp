/*
 * Fills the static GL extension pointers for the current context: init fetches the EGL image and
 * active texture entry points, then the timer query ones, and reports success only for the first
 * two. Timer query pointers are set only when the context's own extension list names
 * GL_EXT_disjoint_timer_query, so hasTimerQueries reflects the context that was current when init
 * last ran.
 */
#include "GLHelper.h"

#include "platform/Egl.h"
#include "platform/Sdl.h"

#include <cstring>

GLHelper::EGLImageTargetTexture2DOES GLHelper::glEGLImageTargetTexture2DOESFunc = nullptr;
GLHelper::ActiveTextureARB GLHelper::glActiveTextureARBFunc = nullptr;
GLHelper::GenQueriesEXT GLHelper::glGenQueriesEXTFunc = nullptr;
GLHelper::DeleteQueriesEXT GLHelper::glDeleteQueriesEXTFunc = nullptr;
GLHelper::BeginQueryEXT GLHelper::glBeginQueryEXTFunc = nullptr;
GLHelper::EndQueryEXT GLHelper::glEndQueryEXTFunc = nullptr;
GLHelper::GetQueryObjectuivEXT GLHelper::glGetQueryObjectuivEXTFunc = nullptr;
GLHelper::GetQueryObjectui64vEXT GLHelper::glGetQueryObjectui64vEXTFunc = nullptr;

namespace {

// From the context's own list, so that contexts made without SDL (the checker's) are asked too.
bool hasExtension(const char* name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // Walks the indexed list with glGetStringi; a count left at zero finds nothing.
    for (GLint i = 0; i < count; ++i) {
        const auto* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension && std::strcmp(extension, name) == 0)
            return true;
    }
    return false;
}

// Left null where the context does not offer the extension: an entry point may exist for one
// context and not work in another.
template <typename Function>
void fetch(Function& function, const char* name, bool offered)
{
    function = offered ? reinterpret_cast<Function>(platform::eglProcAddress(name)) : nullptr;
}

} // namespace

bool GLHelper::init()
{
    // Reset first, so a context without GL_OES_EGL_image leaves it null rather than keeping a
    // pointer fetched for an earlier context.
    glEGLImageTargetTexture2DOESFunc = nullptr;
    if (platform::Sdl::glExtensionSupported("GL_OES_EGL_image"))
        glEGLImageTargetTexture2DOESFunc =
            reinterpret_cast<EGLImageTargetTexture2DOES>(platform::eglProcAddress("glEGLImageTargetTexture2DOES"));
    glActiveTextureARBFunc =
        reinterpret_cast<ActiveTextureARB>(platform::Sdl::glGetProcAddress("glActiveTextureARB"));
    initTimerQueries();
    // Timer queries are optional: their absence does not make init fail.
    return glEGLImageTargetTexture2DOESFunc != nullptr && glActiveTextureARBFunc != nullptr;
}

void GLHelper::initTimerQueries()
{
    // Asked once and shared by all six fetches, so either every pointer is null or every one was
    // looked up.
    const bool offered = hasExtension("GL_EXT_disjoint_timer_query");
    fetch(glGenQueriesEXTFunc, "glGenQueriesEXT", offered);
    fetch(glDeleteQueriesEXTFunc, "glDeleteQueriesEXT", offered);
    fetch(glBeginQueryEXTFunc, "glBeginQueryEXT", offered);
    fetch(glEndQueryEXTFunc, "glEndQueryEXT", offered);
    fetch(glGetQueryObjectuivEXTFunc, "glGetQueryObjectuivEXT", offered);
    fetch(glGetQueryObjectui64vEXTFunc, "glGetQueryObjectui64vEXT", offered);
}

bool GLHelper::hasTimerQueries()
{
    // One missing pointer is enough to treat the whole set as absent.
    return glGenQueriesEXTFunc && glDeleteQueriesEXTFunc && glBeginQueryEXTFunc && glEndQueryEXTFunc &&
           glGetQueryObjectuivEXTFunc && glGetQueryObjectui64vEXTFunc;
}
