#pragma once

#include <GLES3/gl3.h>

// GL extension entry points the players and meters need, fetched for the current context.
class GLHelper {
public:
    using EGLImageTargetTexture2DOES = void (*)(GLenum target, void* image);
    using ActiveTextureARB = void (*)(GLenum texture);
    // GL_EXT_disjoint_timer_query: what the GPU took for the commands between a query's begin
    // and end, read later without waiting.
    using GenQueriesEXT = void (*)(GLsizei count, GLuint* ids);
    using DeleteQueriesEXT = void (*)(GLsizei count, const GLuint* ids);
    using BeginQueryEXT = void (*)(GLenum target, GLuint id);
    using EndQueryEXT = void (*)(GLenum target);
    using GetQueryObjectuivEXT = void (*)(GLuint id, GLenum name, GLuint* value);
    using GetQueryObjectui64vEXT = void (*)(GLuint id, GLenum name, GLuint64* value);

    GLHelper() = delete;

    // Missing entry points are left null; true only when the players' were all found.
    static bool init();
    // The timer query entry points were all found.
    static bool hasTimerQueries();

    static EGLImageTargetTexture2DOES glEGLImageTargetTexture2DOESFunc;
    static ActiveTextureARB glActiveTextureARBFunc;
    static GenQueriesEXT glGenQueriesEXTFunc;
    static DeleteQueriesEXT glDeleteQueriesEXTFunc;
    static BeginQueryEXT glBeginQueryEXTFunc;
    static EndQueryEXT glEndQueryEXTFunc;
    static GetQueryObjectuivEXT glGetQueryObjectuivEXTFunc;
    static GetQueryObjectui64vEXT glGetQueryObjectui64vEXTFunc;

private:
    static void initTimerQueries();
};
