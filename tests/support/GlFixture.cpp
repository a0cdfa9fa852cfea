/*
 * Sets up a GLES 3.1 context in an SDL window through OffscreenSdl. It also gives tests a
 * framebuffer drawing into a texture, plus helpers that create textures and read pixels back.
 * GlContext records the first step that fails in m_error and stops there, and its destructor
 * releases only what was made, in the reverse order. GlFramebuffer and the helpers work on the
 * current GL context, so a valid GlContext must exist first.
 */
#include "support/GlFixture.h"

#include "support/SurfacelessGl.h"

GlContext::GlContext(int width, int height) : m_width(width), m_height(height)
{
    m_sdl.videoStarts = true;
    if (!m_sdl.init(platform::Sdl::INIT_VIDEO)) {
        m_error = "SDL video: " + m_sdl.getError();
        return;
    }
    // These attributes must be set before the window and context are made, because they shape the
    // context created below: an ES profile, version 3.1.
    m_sdl.glSetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    m_sdl.glSetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    m_sdl.glSetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    const platform::PropertiesId properties = m_sdl.createProperties();
    m_sdl.setStringProperty(properties, "SDL.window.create.title", "GL test");
    m_sdl.setNumberProperty(properties, "SDL.window.create.width", width);
    m_sdl.setNumberProperty(properties, "SDL.window.create.height", height);
    m_sdl.setBooleanProperty(properties, "SDL.window.create.opengl", true);
    m_window = m_sdl.createWindowWithProperties(properties);
    // The properties are only needed while the window is created, so they are freed whether or not
    // creation succeeded.
    m_sdl.destroyProperties(properties);
    if (m_window == nullptr) {
        m_error = "window: " + m_sdl.getError();
        return;
    }
    m_context = m_sdl.glCreateContext(m_window);
    if (m_context == nullptr) {
        m_error = "GL context: " + m_sdl.getError();
        return;
    }
    drawOnceWhereTheLeakCheckerLooksAway();
}

GlContext::~GlContext()
{
    // A failed constructor leaves later handles null, and those are skipped here.
    if (m_context != nullptr)
        m_sdl.glDestroyContext(m_context);
    if (m_window != nullptr)
        m_sdl.destroyWindow(m_window);
    m_sdl.quit();
}

GlFramebuffer::GlFramebuffer(int width, int height) : m_width(width), m_height(height)
{
    // Null pixels allocate storage with undefined contents; the texture becomes the framebuffer's
    // colour attachment.
    m_texture = createTexture(width, height, nullptr);
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
    // The status is checked while the framebuffer is bound. Binding 0 afterwards means later
    // drawing goes into it only once bind() is called.
    m_complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

GlFramebuffer::~GlFramebuffer()
{
    glDeleteFramebuffers(1, &m_framebuffer);
    glDeleteTextures(1, &m_texture);
}

void GlFramebuffer::bind() const
{
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glViewport(0, 0, m_width, m_height);
}

GLuint createTexture(int width, int height, const void* pixels, GLenum format)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // An alignment of 1 reads rows tightly packed. A 3-pixel RGB row is 9 bytes, but the default
    // alignment of 4 would expect 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Any format other than GL_RGB gets RGBA8 storage.
    const GLint internalFormat = format == GL_RGB ? GL_RGB8 : GL_RGBA8;
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

std::vector<uint8_t> readPixels(int x, int y, int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    // Packed rows with no padding, matching the buffer's size of width*height*4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

std::array<uint8_t, 4> readPixel(int x, int y)
{
    std::array<uint8_t, 4> pixel = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
}
