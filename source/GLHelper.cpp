#include "GLHelper.h"

#include "platform/Egl.h"
#include "platform/Sdl.h"

GLHelper::EGLImageTargetTexture2DOES GLHelper::glEGLImageTargetTexture2DOESFunc = nullptr;
GLHelper::ActiveTextureARB GLHelper::glActiveTextureARBFunc = nullptr;

bool GLHelper::init()
{
    glEGLImageTargetTexture2DOESFunc = nullptr;
    if (platform::Sdl::glExtensionSupported("GL_OES_EGL_image"))
        glEGLImageTargetTexture2DOESFunc =
            reinterpret_cast<EGLImageTargetTexture2DOES>(platform::eglProcAddress("glEGLImageTargetTexture2DOES"));
    glActiveTextureARBFunc =
        reinterpret_cast<ActiveTextureARB>(platform::Sdl::glGetProcAddress("glActiveTextureARB"));
    return glEGLImageTargetTexture2DOESFunc != nullptr && glActiveTextureARBFunc != nullptr;
}
