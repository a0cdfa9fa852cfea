/*
 * Base of the players. It runs a decoding body on one worker thread fed through m_videoQueue, and
 * owns the GL objects used for drawing: a quad's vertex buffers, one texture per input image and
 * an RGBA framebuffer. It also holds an EGL fence on the last commands submitted. startWorker
 * stops any earlier worker before it resets the state and starts a new one, and stopWorker
 * deactivates the queue so that the join can finish. The GL and EGL calls act on the calling
 * thread's current context.
 */
#include "MediaPlayer.h"

#include <EGL/egl.h>

#include <cstdio>
#include <utility>

namespace {

// Quad over the whole clip space: position x, y and texture coordinate u, v per vertex.
constexpr float QUAD_VERTICES[] = {
    -1.0f, -1.0f, 0.0f, 0.0f,
     1.0f, -1.0f, 1.0f, 0.0f,
     1.0f,  1.0f, 1.0f, 1.0f,
    -1.0f, -1.0f, 0.0f, 0.0f,
     1.0f,  1.0f, 1.0f, 1.0f,
    -1.0f,  1.0f, 0.0f, 1.0f,
};

} // namespace

MediaPlayer::~MediaPlayer()
{
    // Derived players close themselves first; this only guards against a thread left behind.
    stopWorker();
    // The fence is waited on before deleting objects that the pending commands may still use.
    waitForFence();
    finalizeFramebufferAndTextures();
    if (m_vbo != 0)
        glDeleteBuffers(1, &m_vbo);
    if (m_vao != 0)
        glDeleteVertexArrays(1, &m_vao);
}

void MediaPlayer::play()
{
    startWorker([this] { run(); });
}

void MediaPlayer::startWorker(std::function<void()> body)
{
    if (m_decoderThread.joinable())
        stopWorker();
    // reset runs only after any earlier worker has been joined, so no thread reads the state while
    // it is reset.
    reset();
    m_videoQueue.setActive(true);
    m_isRunning = true;
    // Both flags are set before the thread exists, so the body never sees values left from an
    // earlier run; m_workerReturned turns true once the body returns, for whatever reason it
    // returned.
    m_workerReturned = false;
    m_decoderThread = std::thread([this, body = std::move(body)] {
        body();
        m_workerReturned = true;
    });
}

void MediaPlayer::close()
{
    stopWorker();
    waitForFence();
    m_videoQueue.clearFrames();
}

void MediaPlayer::stopWorker()
{
    m_isRunning = false;
    // An inactive queue releases a worker waiting for room, so the join cannot hang on it.
    m_videoQueue.setActive(false);
    if (m_decoderThread.joinable())
        m_decoderThread.join();
}

int MediaPlayer::effectiveOrientation() const
{
    // Either orientation may be negative, and % keeps the sign: -90 plus 0 gives -90, which
    // becomes 270.
    const int degrees = (m_internalOrientation + m_orientation) % 360;
    return degrees < 0 ? degrees + 360 : degrees;
}

void MediaPlayer::createVertexBuffers()
{
    if (m_vao == 0)
        glGenVertexArrays(1, &m_vao);
    if (m_vbo == 0)
        glGenBuffers(1, &m_vbo);
    glBindVertexArray(m_vao);
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    // Each vertex is four floats with a 16-byte stride: attribute 0 reads x, y at offset 0, and
    // attribute 1 reads u, v at offset 8.
    glBufferData(GL_ARRAY_BUFFER, sizeof(QUAD_VERTICES), QUAD_VERTICES, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

void MediaPlayer::initializeFramebufferAndTextures(int width, int height)
{
    // Earlier objects are deleted first, so a call at a new size replaces them; m_yuvImages gets
    // one null entry per new texture.
    finalizeFramebufferAndTextures();

    for (int i = 0; i < m_numberOfInputImages; ++i) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        m_yuvTextures.push_back(texture);
        m_yuvImages.push_back(nullptr);
    }

    glGenFramebuffers(1, &m_frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    glGenTextures(1, &m_rgbTexture);
    glBindTexture(GL_TEXTURE_2D, m_rgbTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_rgbTexture, 0);

    // Width and height are recorded only for a complete framebuffer; otherwise they stay 0 from
    // the finalize above, and the objects are kept.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        m_framebufferWidth = width;
        m_framebufferHeight = height;
    } else {
        std::printf("ERROR::FRAMEBUFFER:: Framebuffer is not complete!\n");
        std::fflush(stdout);
    }

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void MediaPlayer::finalizeFramebufferAndTextures()
{
    for (GLuint texture : m_yuvTextures)
        if (texture != 0)
            glDeleteTextures(1, &texture);
    m_yuvTextures.clear();
    if (m_rgbTexture != 0)
        glDeleteTextures(1, &m_rgbTexture);
    m_rgbTexture = 0;
    if (m_frameBuffer != 0)
        glDeleteFramebuffers(1, &m_frameBuffer);
    m_frameBuffer = 0;
    m_yuvImages.clear();
    m_framebufferWidth = 0;
    m_framebufferHeight = 0;
}

void MediaPlayer::insertFence()
{
    // Only one fence is held: the previous one is waited for and destroyed before a new one is
    // made, and none is made without a current display.
    waitForFence();
    const EGLDisplay display = eglGetCurrentDisplay();
    if (display == EGL_NO_DISPLAY)
        return;
    const EGLSync fence = eglCreateSync(display, EGL_SYNC_FENCE, nullptr);
    m_fence = fence == EGL_NO_SYNC ? nullptr : fence;
}

void MediaPlayer::waitForFence()
{
    if (m_fence == nullptr)
        return;
    const EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY) {
        // The flush lets the fence signal, and the wait has no time limit.
        eglClientWaitSync(display, m_fence, EGL_SYNC_FLUSH_COMMANDS_BIT, EGL_FOREVER);
        eglDestroySync(display, m_fence);
    }
    m_fence = nullptr;
}
