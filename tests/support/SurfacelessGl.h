#pragma once

#include "RenderTarget.h"
#include "platform/SurfacelessEgl.h"

#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A GLES 3 context on Mesa's software renderer without any window or display server (EGL on
// the surfaceless platform). Tests draw into framebuffers of their own.
class SurfacelessGl {
public:
    SurfacelessGl();
    SurfacelessGl(const SurfacelessGl&) = delete;
    SurfacelessGl& operator=(const SurfacelessGl&) = delete;
    ~SurfacelessGl();

    bool isCurrent() const { return m_egl->isCurrent(); }
    const std::string& error() const { return m_egl->error(); }
    // The context is current on one thread at a time: released from the calling thread, it can be
    // made current on another, and given back the same way.
    void release() { m_egl->release(); }
    bool makeCurrent() { return m_egl->makeCurrent(); }

    // One context for the whole test binary, made current on first use.
    static SurfacelessGl& shared();

private:
    std::unique_ptr<platform::SurfacelessEgl> m_egl;
};

using Rgba = RenderTarget::Rgba;

// A pixel of any 2D RGBA8 texture, read through a temporary framebuffer.
Rgba texturePixel(GLuint texture, int x, int y);
// The RGBA bytes of a region of such a texture, from its first row (the first uploaded) on.
std::vector<uint8_t> textureTexels(GLuint texture, int x, int y, int width, int height);
// A texture of the given size filled with one colour.
GLuint makeSolidTexture(int width, int height, Rgba colour);
// True when each channel lies within the tolerance.
bool near(const Rgba& actual, const Rgba& expected, int tolerance = 2);
std::string toString(const Rgba& colour);

// One tiny draw with the leak checker looking away: Mesa's first draw keeps two small blocks for
// good, allocated from generated code that no suppression can reach. Every test context calls it
// once it is current.
void drawOnceWhereTheLeakCheckerLooksAway();
