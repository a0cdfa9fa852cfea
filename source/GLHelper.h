#pragma once

#include <GLES3/gl3.h>

// GL extension entry points the players need, fetched for the current context.
class GLHelper {
public:
    using EGLImageTargetTexture2DOES = void (*)(GLenum target, void* image);
    using ActiveTextureARB = void (*)(GLenum texture);

    GLHelper() = delete;

    // Missing entry points are left null; true only when all were found.
    static bool init();

    static EGLImageTargetTexture2DOES glEGLImageTargetTexture2DOESFunc;
    static ActiveTextureARB glActiveTextureARBFunc;
};
