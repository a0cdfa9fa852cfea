#pragma once

#include "CaptureDevice.h"
#include "MediaPlayer.h"
#include "Shader.h"
#include "platform/DmaBuf.h"
#include "platform/SysIo.h"
#include "platform/TextureUploader.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// One discrete capture mode of a device; frame rate = interval_den / interval_num.
struct CameraMode {
    uint32_t pixelformat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t interval_num = 0;
    uint32_t interval_den = 0;
};

// Every discrete mode of the device, in enumeration order.
std::vector<CameraMode> listCameraModes(platform::SysIo& sysIo, int fd);
// The modes of exactly that size and pixel format whose frame rate is closest to fps, in listing
// order.
std::vector<CameraMode> filterModes(const std::vector<CameraMode>& modes, uint32_t width, uint32_t height,
                                    uint32_t pixelformat, float fps);

// A live input: the HDMI-to-CSI-2 bridge or a USB video-class device. The worker negotiates a
// 1920x1080 4:2:2 format, maps one buffer exported as a dma-buf and hands each filled buffer to
// the main thread, which imports it (bridge) or uploads a copy of it (USB) and draws it into the
// player's framebuffer.
class WebcamPlayer : public MediaPlayer {
public:
    explicit WebcamPlayer(platform::SysIo& sysIo = platform::SysIo::system());
    ~WebcamPlayer() override;

    bool openFile(const std::string& path, AudioStream* audio) override;
    void close() override;
    void update() override;

    void setPort(int port) { m_port = port; }
    int getPort() const { return m_port; }
    void setCaptureType(CaptureType type) { m_captureType = type; }
    CaptureType captureType() const { return m_captureType; }

protected:
    void loadShaders() override;
    void run() override;
    void reset() override;

    bool setFormat(int fd);
    bool setCameraMode(int fd, const CameraMode& mode);
    bool initBuffers(int fd);
    bool queueBuffer(int fd, int index);
    int dequeueBuffer(int fd);
    // False when the worker cannot go on: the device failed, or close() stopped it.
    bool lockBuffer();
    Buffer* getBuffer();
    bool unlockBuffer();
    VideoFrame createFrameFromBuffer(Buffer* buffer);
    void activateShader();
    void deactivateShader();
    void render();
    void finalize();

    // The copies a frame of the copying path carries: one per frame the queue can hold, one the
    // main thread uploads and one the worker fills.
    static constexpr size_t COPY_COUNT = ThreadableQueue<VideoFrame>::CAPACITY + 2;

    CaptureType m_captureType = CT_WEBCAM_NON_ZERO;
    std::string m_devicePath;
    Shader m_webcamShader;
    Shader m_nonZeroCopyWebcamShader;
    GLuint m_nonZeroCopyTextureId = 0;
    int m_port = -1;
    std::atomic<int> m_fd{-1};
    // Opened by openFile for the next worker, which takes it over.
    std::atomic<int> m_openedFd{-1};
    int m_bufferIndex = -1;
    v4l2_format m_fmt = {};
    std::vector<Buffer> m_buffers;

private:
    const Shader& activeShader() const;
    bool configureDevice(int fd);
    bool streamOn(int fd);
    void releaseBuffers(int fd);
    void closeDevice();
    void releaseOpenedDevice();
    void endWorker();
    bool takeNewestFrame(VideoFrame& newest);
    bool importFrame(const VideoFrame& frame);
    bool uploadCopy(const VideoFrame& frame);
    bool uploadFrame(GLuint texture, std::span<const uint8_t> bytes);
    void destroyImage();
    void returnCopy(Buffer* copy);

    platform::SysIo& m_sysIo;
    platform::DmaBufImporter m_importer;
    platform::TextureUploader m_uploader;
    uint32_t m_bytesUsed = 0;
    // Held while the main thread uses a captured buffer and while the worker releases them, so a
    // worker that ends by itself never unmaps memory that is being imported.
    std::mutex m_bufferMutex;
    // Serialises the main thread's stream-off with the worker opening and closing the node, so
    // it never reaches a descriptor that was closed and perhaps reused.
    std::mutex m_deviceMutex;
    std::mutex m_copiesMutex;
    std::vector<Buffer> m_copies;
    std::vector<Buffer*> m_freeCopies;
};
