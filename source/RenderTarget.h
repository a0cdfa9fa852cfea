#pragma once

#include <GLES3/gl3.h>

#include <array>
#include <cstdint>

// A picture as the players keep theirs (RGBA8, linear, clamped to the edge) with a framebuffer over
// it; owns both GL names. Needs a current context throughout.
class RenderTarget {
public:
    using Rgba = std::array<uint8_t, 4>;

    RenderTarget(int width, int height);
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;
    ~RenderTarget();

    bool isComplete() const { return m_complete; }
    GLuint texture() const { return m_texture; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Draws go to this picture, over all of it.
    void bind() const;
    void clear(float r, float g, float b, float a) const;
    // (x, y) counted from the bottom left, as GL counts; read once what was drawn before is done.
    Rgba pixel(int x, int y) const;

private:
    int m_width;
    int m_height;
    GLuint m_texture = 0;
    GLuint m_framebuffer = 0;
    bool m_complete = false;
};
