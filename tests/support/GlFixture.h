#pragma once

#include "support/OffscreenSdl.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

// An OpenGL ES 3 context on Mesa's software renderer (llvmpipe), made through SDL's `offscreen`
// video driver, so no display server is needed. The context is current on the constructing
// thread for the object's lifetime, and SDL's GL look-ups (GLHelper::init) work in it. One at a
// time per process: it owns SDL's video subsystem.
class GlContext {
public:
    explicit GlContext(int width = 64, int height = 64);
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;
    ~GlContext();

    bool valid() const { return m_context != nullptr; }
    // Why the context could not be made, for test failure messages.
    const std::string& error() const { return m_error; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    SDL_Window* window() const { return m_window; }
    OffscreenSdl& sdl() { return m_sdl; }

private:
    OffscreenSdl m_sdl;
    SDL_Window* m_window = nullptr;
    SDL_GLContext m_context = nullptr;
    int m_width;
    int m_height;
    std::string m_error;
};

// A colour texture (RGBA8, nearest filtering) with a framebuffer drawing into it.
class GlFramebuffer {
public:
    GlFramebuffer(int width, int height);
    GlFramebuffer(const GlFramebuffer&) = delete;
    GlFramebuffer& operator=(const GlFramebuffer&) = delete;
    ~GlFramebuffer();

    bool complete() const { return m_complete; }
    // Binds the framebuffer for drawing and reading, with a viewport covering it.
    void bind() const;
    GLuint framebuffer() const { return m_framebuffer; }
    GLuint texture() const { return m_texture; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    GLuint m_framebuffer = 0;
    GLuint m_texture = 0;
    int m_width;
    int m_height;
    bool m_complete = false;
};

// A 2D texture with nearest filtering from tightly packed pixels (RGBA by default, or GL_RGB);
// null pixels leave it undefined. The caller deletes it with glDeleteTextures.
GLuint createTexture(int width, int height, const void* pixels, GLenum format = GL_RGBA);

// RGBA pixels of the bound read framebuffer, rows from the bottom up as GL counts them.
std::vector<uint8_t> readPixels(int x, int y, int width, int height);
std::array<uint8_t, 4> readPixel(int x, int y);

// Base for GL tests: the context exists (or the test fails) before the body runs.
class GlFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.valid()) << gl.error(); }

    GlContext gl;
};
