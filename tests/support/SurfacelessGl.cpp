/*
 * Sets up the shared GLES context on Mesa's software renderer and adds helpers that read, make and
 * compare RGBA8 textures. Once the context is current, the constructor runs one throwaway draw, so
 * Mesa's first-draw allocations happen with the leak checker off. The texture readers attach the
 * texture to a temporary framebuffer and bind the earlier framebuffer again afterwards, so a test
 * can call them between its own draws.
 */
#include "support/SurfacelessGl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <sstream>
#include <vector>

void drawOnceWhereTheLeakCheckerLooksAway()
{
#if defined(__SANITIZE_ADDRESS__)
    // Leak checking stays off until this object leaves scope, so it covers the whole function,
    // cleanup included.
    __lsan::ScopedDisabler mesaFirstDraw;
#endif
    const char* vertex = "#version 300 es\nin vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
    const char* fragment = "#version 300 es\nprecision highp float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    const GLuint stages[] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    glShaderSource(stages[0], 1, &vertex, nullptr);
    glShaderSource(stages[1], 1, &fragment, nullptr);
    const GLuint program = glCreateProgram();
    for (GLuint stage : stages) {
        glCompileShader(stage);
        glAttachShader(program, stage);
    }
    glLinkProgram(program);

    RenderTarget target(1, 1);
    target.bind();
    // One triangle through (-1,-1), (3,-1) and (-1,3) covers the whole clip square from -1 to 1,
    // so the single pixel of the 1x1 target is drawn.
    const float triangle[] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
    GLuint vao = 0;
    GLuint vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(triangle), triangle, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Reading the pixel back makes the draw complete while the leak checker still looks away.
    target.pixel(0, 0);

    // Bindings go back to zero and the objects are deleted, so the context holds nothing of this
    // draw when tests start.
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    for (GLuint stage : stages)
        glDeleteShader(stage);
}


SurfacelessGl::SurfacelessGl()
{
    // Mesa's software renderer, so results do not depend on the machine's GPU.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    m_egl = std::make_unique<platform::SurfacelessEgl>();
    // A context that could not be made current skips the draw; callers see this through
    // isCurrent() and error().
    if (m_egl->isCurrent())
        drawOnceWhereTheLeakCheckerLooksAway();
}

SurfacelessGl::~SurfacelessGl() = default;

SurfacelessGl& SurfacelessGl::shared()
{
    static SurfacelessGl gl;
    return gl;
}

std::vector<uint8_t> textureTexels(GLuint texture, int x, int y, int width, int height)
{
    GLint previous = 0;
    // The current framebuffer binding is saved so the caller's target is bound again at the end.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Four bytes a texel: a 3 x 2 region reads 24 bytes, row after row from y upward.
    std::vector<uint8_t> texels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, previous);
    glDeleteFramebuffers(1, &framebuffer);
    return texels;
}

Rgba texturePixel(GLuint texture, int x, int y)
{
    const std::vector<uint8_t> texel = textureTexels(texture, x, y, 1, 1);
    return {texel[0], texel[1], texel[2], texel[3]};
}

GLuint makeSolidTexture(int width, int height, Rgba colour)
{
    // Each group of four bytes holds the colour's channels in order, so a 2 x 2 texture is 16
    // bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
        for (size_t c = 0; c < 4; ++c)
            pixels[i + c] = colour[c];
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

bool near(const Rgba& actual, const Rgba& expected, int tolerance)
{
    // Any channel off by more than the tolerance fails: with 2, (100,0,0,255) is near
    // (102,0,0,255) but not (103,0,0,255).
    for (size_t c = 0; c < 4; ++c)
        if (std::abs(int(actual[c]) - int(expected[c])) > tolerance)
            return false;
    return true;
}

std::string toString(const Rgba& colour)
{
    std::ostringstream text;
    text << '(' << int(colour[0]) << ", " << int(colour[1]) << ", " << int(colour[2]) << ", " << int(colour[3]) << ')';
    return text.str();
}
