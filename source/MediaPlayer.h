#pragma once

#include "PictureFormat.h"
#include "Shader.h"
#include "ThreadableQueue.h"
#include "platform/SdlAudio.h"

#include <GLES3/gl3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct AVFrame;
class AudioStream;

// One memory-mapped capture buffer. The mapping and the descriptor belong to the capture
// player; only the copied pixels are freed with the record.
struct Buffer {
    size_t length = 0;
    void* data = nullptr;
    std::vector<uint8_t> pixels;
    int fd = -1;
};

// One picture handed from a worker to the main thread. Nothing is released with the record:
// whoever discards a frame releases the decoder reference it carries.
struct VideoFrame {
    AVFrame* avFrame = nullptr;
    bool isFirstFrame = false;
    double pts = 0.0;
    double absolutePts = 0.0;
    Buffer* buffer = nullptr;
    std::vector<uint32_t> formats;
    std::vector<int> widths;
    std::vector<int> heights;
    std::vector<int> fds;
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> pitches;
    // Video player: how the picture's samples become RGB, and the width of its pixels over their
    // height, as FFmpeg shows the picture.
    PictureColour colour;
    double sampleAspect = 1.0;
};

// One block of decoded audio: interleaved samples in the format its AudioParams gives.
struct AudioFrame {
    bool isFirstFrame = false;
    double pts = 0.0;
    platform::AudioParams params;
    std::vector<uint8_t> data;
};

// Common base of every slot source. Each player draws into a framebuffer of its own whose
// texture the plane renderer samples; video and capture players produce frames on a worker
// thread that hands them over through two bounded queues. Everything except run() is called on
// the main thread with the output's GL context current.
class MediaPlayer {
public:
    static constexpr int IMAGE_WIDTH = 1920;
    static constexpr int IMAGE_HEIGHT = 1080;

    MediaPlayer() = default;
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;
    virtual ~MediaPlayer();

    virtual bool openFile(const std::string& path, AudioStream* audio) = 0;
    virtual void close();
    virtual void pause(bool paused) { m_isPaused = paused; }
    virtual void update() = 0;
    virtual bool isFrameReady() { return m_videoQueue.isFrameReady(); }

    // Starts the worker; a worker that has ended by itself is joined first.
    void play();
    bool isPlaying() const { return m_isRunning; }
    void setOrientation(int degrees) { m_orientation = degrees; }
    // Degrees 0 to 359, whatever the two rotations were.
    int effectiveOrientation() const;
    GLuint texture() const { return m_rgbTexture; }
    std::string errorString() const { return m_error; }
    void setErrorString(const std::string& error) { m_error = error; }
    int framebufferWidth() const { return m_framebufferWidth; }
    int framebufferHeight() const { return m_framebufferHeight; }

protected:
    virtual void loadShaders() = 0;
    virtual void run() = 0;
    virtual void reset() { m_error.clear(); }

    // Starts the worker as play() does, running body in place of run().
    void startWorker(std::function<void()> body);
    // Stops the worker and joins it.
    void stopWorker();
    // A worker was started and has not yet returned from its body.
    bool workerAtWork() const { return m_decoderThread.joinable() && !m_workerReturned; }
    void createVertexBuffers();
    void initializeFramebufferAndTextures(int width, int height);
    void finalizeFramebufferAndTextures();
    // A fence after the last draw into the framebuffer; waited for before the images it read
    // are replaced, and by close().
    void insertFence();
    void waitForFence();

    std::string m_error;
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_isPaused{false};
    int m_numberOfInputImages = 1;
    GLuint m_vao = 0;
    GLuint m_vbo = 0;
    AudioStream* m_audio = nullptr;
    std::thread m_decoderThread;
    ThreadableQueue<VideoFrame> m_videoQueue;
    void* m_fence = nullptr;
    GLuint m_frameBuffer = 0;
    GLuint m_rgbTexture = 0;
    Shader m_shader;
    std::vector<GLuint> m_yuvTextures;
    std::vector<void*> m_yuvImages;
    int m_orientation = 0;
    int m_internalOrientation = 0;
    int m_framebufferWidth = 0;
    int m_framebufferHeight = 0;

private:
    std::atomic<bool> m_workerReturned{true};
};
