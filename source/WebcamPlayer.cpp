/*
 * Captures video from a V4L2 device on a worker thread and draws the newest captured frame into an
 * offscreen framebuffer on the render thread. run() takes or opens the device, sets a format (a
 * fixed UYVY format for CSI, otherwise the enumerated YUYV 1920x1080 mode nearest 60 fps), maps
 * and exports the driver's buffers, then loops dequeuing, wrapping and requeuing them into
 * m_videoQueue. update() takes the newest queued frame and either uploads a private copy, imports
 * the buffer's dma-buf as an EGL image, or uploads the mapping, then renders with the shader
 * matching the capture type. Copies circulate through m_freeCopies under m_copiesMutex,
 * m_bufferMutex keeps finalize() from releasing buffers while update() reads them, and
 * m_deviceMutex guards m_fd so close() can stop a worker blocked in the dequeue.
 */
#include "WebcamPlayer.h"

#include "GLHelper.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

// The size asked of every device: setFormat refuses a driver that adjusts it, and filterModes
// keeps only modes of exactly this size.
constexpr uint32_t CAPTURE_WIDTH = 1920;
constexpr uint32_t CAPTURE_HEIGHT = 1080;
// Target rate for webcam modes; filterModes keeps the modes nearest to it, not only exact matches.
constexpr float CAPTURE_FPS = 60.0f;
constexpr uint32_t DRM_FOURCC_ARGB8888 = platform::fourcc('A', 'R', '2', '4');
// One texel carries two pixels of 4:2:2 data, so a row W pixels wide is W/2 texels, or W*2 bytes.
constexpr size_t TEXEL_BYTES = 4;
constexpr auto LOOP_DELAY = std::chrono::milliseconds(1);

std::string fourccText(uint32_t code)
{
    // Unpacks the code low byte first, giving the four characters in the order they were packed.
    return {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF), static_cast<char>((code >> 16) & 0xFF),
            static_cast<char>((code >> 24) & 0xFF)};
}

// Whether a frame of that many bytes holds every line of the format, each line a whole number of
// texels, so that neither the upload nor the import reads past the frame.
bool fitsFormat(const v4l2_pix_format& pix, size_t bytes)
{
    // Example: width 1920 gives 960 texels, or 3840 bytes per row.
    const size_t rowBytes = static_cast<size_t>(pix.width / 2) * TEXEL_BYTES;
    const size_t pitch = pix.bytesperline;
    // The last row needs only its visible bytes, not a full pitch: 1080 rows with pitch and row
    // both 3840 need 3840*1079+3840 = 4147200 bytes.
    const size_t needed = pix.height == 0 ? 0 : pitch * (pix.height - 1) + rowBytes;
    if (rowBytes == 0 || pix.height == 0 || pitch < rowBytes || pitch % TEXEL_BYTES != 0 || bytes < needed) {
        std::printf("Capture frame does not match its format: %ux%u, pitch %u, %zu bytes\n", pix.width, pix.height,
                    pix.bytesperline, bytes);
        return false;
    }
    return true;
}

// Reads errno, so it must be called before anything else can change it.
void reportSystemError(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
}

} // namespace

// Walks three nested V4L2 enumerations (formats, the discrete sizes of each, the discrete
// intervals of each size) and collects every combination. Each level stops at its first failing
// index: EINVAL is the normal end of a list, and any other error is printed and ends only that
// level. A device that lists no formats gives an empty result.
std::vector<CameraMode> listCameraModes(platform::SysIo& sysIo, int fd)
{
    std::vector<CameraMode> modes;
    for (uint32_t formatIndex = 0;; ++formatIndex) {
        v4l2_fmtdesc format = {};
        format.index = formatIndex;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (sysIo.ioctl(fd, VIDIOC_ENUM_FMT, &format) < 0) {
            if (errno != EINVAL)
                std::printf("VIDIOC_ENUM_FMT failed\n");
            break;
        }
        for (uint32_t sizeIndex = 0;; ++sizeIndex) {
            v4l2_frmsizeenum size = {};
            size.index = sizeIndex;
            size.pixel_format = format.pixelformat;
            if (sysIo.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) < 0) {
                if (errno != EINVAL)
                    std::printf("VIDIOC_ENUM_FRAMESIZES failed\n");
                break;
            }
            // Stepwise and continuous sizes carry no discrete width and height, so they are
            // skipped and the next index is tried.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                continue;
            for (uint32_t intervalIndex = 0;; ++intervalIndex) {
                v4l2_frmivalenum interval = {};
                interval.index = intervalIndex;
                interval.pixel_format = format.pixelformat;
                interval.width = size.discrete.width;
                interval.height = size.discrete.height;
                if (sysIo.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) {
                    if (errno != EINVAL)
                        std::printf("VIDIOC_ENUM_FRAMEINTERVALS failed\n");
                    break;
                }
                if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE)
                    modes.push_back({format.pixelformat, size.discrete.width, size.discrete.height,
                                     interval.discrete.numerator, interval.discrete.denominator});
            }
        }
    }
    return modes;
}

// Keeps the modes whose size and pixel format match exactly, then among those the ones whose rate
// lies nearest fps. Ties all survive in enumeration order, so a caller taking the first gets the
// earliest listed. Example: matches at 30, 60 and 60 fps with fps 60 leave both 60 fps modes. The
// result is empty when nothing matches size and format.
std::vector<CameraMode> filterModes(const std::vector<CameraMode>& modes, uint32_t width, uint32_t height,
                                    uint32_t pixelformat, float fps)
{
    auto rateOf = [](const CameraMode& mode) {
        // The interval is seconds per frame, so the rate is den/num: 1/60 gives 60. A zero
        // numerator yields 0 rather than a division by zero.
        return mode.interval_num == 0 ? 0.0f
                                      : static_cast<float>(mode.interval_den) / static_cast<float>(mode.interval_num);
    };
    std::printf("Requested: %dx%d, %d, %f\n", static_cast<int>(width), static_cast<int>(height),
                static_cast<int>(pixelformat), static_cast<double>(fps));
    std::vector<CameraMode> matching;
    for (const auto& mode : modes) {
        std::printf("Found: %dx%d, %d, %f\n", static_cast<int>(mode.width), static_cast<int>(mode.height),
                    static_cast<int>(mode.pixelformat), static_cast<double>(rateOf(mode)));
        if (mode.width == width && mode.height == height && mode.pixelformat == pixelformat)
            matching.push_back(mode);
    }
    if (matching.empty())
        return {};
    // Two passes: the first finds the smallest distance, the second keeps every mode at it; the
    // same expression is recomputed, so exact ties pass the <= test.
    float smallest = std::fabs(rateOf(matching.front()) - fps);
    for (const auto& mode : matching)
        smallest = std::min(smallest, std::fabs(rateOf(mode) - fps));
    std::printf("Min diff: %f\n", static_cast<double>(smallest));
    std::vector<CameraMode> closest;
    for (const auto& mode : matching) {
        const float difference = std::fabs(rateOf(mode) - fps);
        std::printf("Diff: %f\n", static_cast<double>(difference));
        if (difference <= smallest)
            closest.push_back(mode);
    }
    return closest;
}

// Runs GL calls, so a GL context must be current. m_copies gets COPY_COUNT slots here, but
// m_freeCopies stays empty until reset() hands them all to it.
WebcamPlayer::WebcamPlayer(platform::SysIo& sysIo) : m_sysIo(sysIo), m_copies(COPY_COUNT)
{
    loadShaders();
    createVertexBuffers();
    initializeFramebufferAndTextures(IMAGE_WIDTH, IMAGE_HEIGHT);
    // Target of the copying path: uploadCopy fills it and render binds it.
    glGenTextures(1, &m_nonZeroCopyTextureId);
    // The importer is initialized before canImport() is asked, since that answer picks the swizzle
    // below.
    m_importer.initialize();
    if (!m_importer.canImport()) {
        // The bytes of the ARGB8888 image are uploaded as they are: its channels are arranged
        // as the image would present them.
        glBindTexture(GL_TEXTURE_2D, m_yuvTextures[0]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

WebcamPlayer::~WebcamPlayer()
{
    close();
    // Deletes only a texture that was actually generated.
    if (m_nonZeroCopyTextureId != 0)
        glDeleteTextures(1, &m_nonZeroCopyTextureId);
}

// All three programs share the vertex shader; activeShader() picks one by capture type.
void WebcamPlayer::loadShaders()
{
    m_shader.load("shaders/pass.vert", "shaders/camera.frag", "");
    m_webcamShader.load("shaders/pass.vert", "shaders/webcam.frag", "");
    m_nonZeroCopyWebcamShader.load("shaders/pass.vert", "shaders/webcam_non_zero_copy.frag", "");
}

// The device is opened here, so that one that cannot be opened refuses the start instead of
// leaving a slot that shows nothing; the next worker takes the descriptor. A running player is
// shared as it is by every slot of its port.
bool WebcamPlayer::openFile(const std::string& path, AudioStream*)
{
    // A running player keeps its worker's device; the new path is then not used.
    if (isPlaying())
        return true;
    m_devicePath = path;
    // A descriptor opened earlier but never taken by a worker is closed first, so repeated opens
    // do not leak it.
    releaseOpenedDevice();
    const int fd = m_sysIo.open(path, O_RDWR);
    if (fd < 0)
        return false;
    m_openedFd = fd;
    return true;
}

void WebcamPlayer::releaseOpenedDevice()
{
    // The exchange lets openFile, run and close each claim the descriptor at most once, so only
    // one of them uses or closes it.
    const int fd = m_openedFd.exchange(-1);
    if (fd >= 0)
        m_sysIo.close(fd);
}

// Puts every copy back on the free list; it has to happen before capture, since
// createFrameFromBuffer yields no frame while the list is empty.
void WebcamPlayer::reset()
{
    MediaPlayer::reset();
    std::lock_guard<std::mutex> lock(m_copiesMutex);
    m_freeCopies.clear();
    for (auto& copy : m_copies)
        m_freeCopies.push_back(&copy);
}

// Worker thread. Steps run in order: take or open the device, set its format, allocate buffers,
// queue them all, stream on, then loop. Failures before buffers exist only close the device; later
// ones go through endWorker so the buffers are released too.
void WebcamPlayer::run()
{
    std::printf("Device: %s\n", m_devicePath.c_str());
    // A start after the worker ended (an unplugged camera) opens the device again.
    int fd = m_openedFd.exchange(-1);
    if (fd < 0)
        fd = m_sysIo.open(m_devicePath, O_RDWR);
    if (fd < 0) {
        std::printf("Error opening video device.\n");
        m_isRunning = false;
        return;
    }
    {
        // m_fd is published under the device mutex so close() can stream it off from another
        // thread.
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        m_fd = fd;
    }
    // initBuffers releases its own partial buffers on failure, so only the device is left to close
    // here.
    if (!configureDevice(fd) || !initBuffers(fd)) {
        closeDevice();
        m_isRunning = false;
        return;
    }
    std::printf("CameraPlayer run(): buffer init ok.\n");
    for (size_t i = 0; i < m_buffers.size(); ++i) {
        if (!queueBuffer(fd, static_cast<int>(i))) {
            endWorker();
            return;
        }
    }
    std::printf("CameraPlayer run(): queue all buffers ok.\n");
    if (!streamOn(fd)) {
        endWorker();
        return;
    }

    std::printf("Camera streaming turned ON\n");
    while (m_isRunning) {
        if (!lockBuffer()) {
            // The device is gone (or close() stopped it): a later start may try again.
            m_isRunning = false;
            break;
        }
        // getBuffer is null after a transient EINTR or EAGAIN dequeue; the loop then just sleeps
        // and tries again.
        if (Buffer* buffer = getBuffer()) {
            VideoFrame frame = createFrameFromBuffer(buffer);
            // A frame the queue refuses goes to returnCopy, so in the copying mode its copy
            // rejoins the free list.
            if (frame.buffer != nullptr && !m_videoQueue.pushFrame(frame))
                returnCopy(frame.buffer);
            if (!unlockBuffer())
                m_isRunning = false;
        }
        std::this_thread::sleep_for(LOOP_DELAY);
    }
    std::printf("Camera streaming turned OFF\n");
    // Stops the stream, releases the buffers and closes the device.
    finalize();
}

bool WebcamPlayer::configureDevice(int fd)
{
    // CSI devices get one fixed UYVY request; other devices are enumerated and the first nearest
    // mode is set.
    if (m_captureType == CT_CSI)
        return setFormat(fd);
    const auto modes = listCameraModes(m_sysIo, fd);
    std::printf("Number of formats: %ld\n", static_cast<long>(modes.size()));
    const auto filtered = filterModes(modes, CAPTURE_WIDTH, CAPTURE_HEIGHT, V4L2_PIX_FMT_YUYV, CAPTURE_FPS);
    std::printf("Number of filtered formats: %ld\n", static_cast<long>(filtered.size()));
    if (filtered.empty()) {
        std::printf("Could not find suitable capture mode.\n");
        return false;
    }
    return setCameraMode(fd, filtered.front());
}

void WebcamPlayer::endWorker()
{
    // No frame exists before streaming, so the device goes first and the flag tells the end.
    finalize();
    m_isRunning = false;
}

// The driver writes back the format it will deliver, so the checks below read the returned record.
// m_fmt changes only when every check passes.
bool WebcamPlayer::setFormat(int fd)
{
    v4l2_format fmt = {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = CAPTURE_WIDTH;
    fmt.fmt.pix.height = CAPTURE_HEIGHT;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_UYVY;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // A refused request leaves the record as it was sent, which would pass every check below.
    if (m_sysIo.ioctl(fd, VIDIOC_S_FMT, &fmt) < 0) {
        reportSystemError("VIDIOC_S_FMT");
        return false;
    }
    const uint32_t code = fmt.fmt.pix.pixelformat;
    if (code != V4L2_PIX_FMT_UYVY) {
        std::printf("Libv4l2 didn't accept the suggested pixel format. Can't proceed!\n");
        std::printf("Current format fourcc:  %s\n", fourccText(code).c_str());
        return false;
    }
    // A driver that substitutes another size is refused rather than followed.
    if (fmt.fmt.pix.width != CAPTURE_WIDTH || fmt.fmt.pix.height != CAPTURE_HEIGHT) {
        std::printf("Warning: driver is sending image at %dx%d\n", static_cast<int>(fmt.fmt.pix.width),
                    static_cast<int>(fmt.fmt.pix.height));
        return false;
    }
    std::printf("Device accepted fourcc:  %s\n", fourccText(code).c_str());
    std::printf("Device accepted resolution:  %dx%d\n", static_cast<int>(fmt.fmt.pix.width),
                static_cast<int>(fmt.fmt.pix.height));
    m_fmt = fmt;
    return true;
}

// Sets size and format, then the frame interval. G_PARM comes first so the other capture
// parameters go back to S_PARM as the driver reported them. V4L2_FIELD_ANY lets the driver choose,
// and the choice is printed.
bool WebcamPlayer::setCameraMode(int fd, const CameraMode& mode)
{
    v4l2_format fmt = {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = mode.width;
    fmt.fmt.pix.height = mode.height;
    fmt.fmt.pix.pixelformat = mode.pixelformat;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (m_sysIo.ioctl(fd, VIDIOC_S_FMT, &fmt) < 0) {
        std::printf("Failed to set pixel format and resolution.\n");
        return false;
    }
    std::printf("Field: %d", static_cast<int>(fmt.fmt.pix.field));
    std::printf("Set format to %ux%u 4cc %s\n", fmt.fmt.pix.width, fmt.fmt.pix.height,
                fourccText(fmt.fmt.pix.pixelformat).c_str());

    v4l2_streamparm parm = {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_sysIo.ioctl(fd, VIDIOC_G_PARM, &parm) < 0) {
        std::printf("Failed to get stream parameters.\n");
        return false;
    }
    parm.parm.capture.timeperframe.numerator = mode.interval_num;
    parm.parm.capture.timeperframe.denominator = mode.interval_den;
    if (m_sysIo.ioctl(fd, VIDIOC_S_PARM, &parm) < 0) {
        std::printf("Failed to set framerate.\n");
        return false;
    }
    // The driver may adjust the interval, so the printed rate is the one it returned; a zero
    // numerator prints 0.
    const v4l2_fract& perFrame = parm.parm.capture.timeperframe;
    std::printf("Set framerate to %u/%u (%.2f FPS)\n", perFrame.numerator, perFrame.denominator,
                perFrame.numerator == 0 ? 0.0 : static_cast<double>(perFrame.denominator) / perFrame.numerator);
    m_fmt = fmt;
    return true;
}

// Asks for one mmap buffer but uses whatever count the driver grants, treating zero as failure.
// Each buffer is mapped for the CPU paths and exported as a dma-buf descriptor for import. Any
// failure releases everything mapped so far.
bool WebcamPlayer::initBuffers(int fd)
{
    m_buffers.clear();
    v4l2_requestbuffers request = {};
    request.count = 1;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (m_sysIo.ioctl(fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
        std::printf("Error requesting buffers.\n");
        return false;
    }
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer query = {};
        query.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        query.memory = V4L2_MEMORY_MMAP;
        query.index = i;
        if (m_sysIo.ioctl(fd, VIDIOC_QUERYBUF, &query) < 0) {
            std::printf("Error querying buffers.\n");
            releaseBuffers(fd);
            return false;
        }
        Buffer buffer;
        buffer.length = query.length;
        void* data = m_sysIo.mmap(buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, query.m.offset);
        if (data == MAP_FAILED) {
            reportSystemError("mmap dmabuf");
            releaseBuffers(fd);
            return false;
        }
        buffer.data = data;
        v4l2_exportbuffer exported = {};
        exported.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        exported.index = i;
        exported.flags = O_RDONLY | O_CLOEXEC;
        if (m_sysIo.ioctl(fd, VIDIOC_EXPBUF, &exported) < 0) {
            std::printf("Error exporting buffers.\n");
            // This buffer is not in m_buffers yet, so it is unmapped here; releaseBuffers handles
            // the earlier ones.
            m_sysIo.munmap(buffer.data, buffer.length);
            releaseBuffers(fd);
            return false;
        }
        buffer.fd = exported.fd;
        m_buffers.push_back(std::move(buffer));
    }
    return true;
}

// Unmaps and closes each buffer, then a zero-count REQBUFS frees the driver's side.
void WebcamPlayer::releaseBuffers(int fd)
{
    for (auto& buffer : m_buffers) {
        if (buffer.data != nullptr)
            m_sysIo.munmap(buffer.data, buffer.length);
        if (buffer.fd >= 0)
            m_sysIo.close(buffer.fd);
    }
    m_buffers.clear();
    v4l2_requestbuffers request = {};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (m_sysIo.ioctl(fd, VIDIOC_REQBUFS, &request) < 0)
        std::printf("Error releasing buffers.\n");
}

bool WebcamPlayer::streamOn(int fd)
{
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_sysIo.ioctl(fd, VIDIOC_STREAMON, &type) < 0) {
        reportSystemError("VIDIOC_STREAMON");
        return false;
    }
    return true;
}

bool WebcamPlayer::queueBuffer(int fd, int index)
{
    v4l2_buffer buffer = {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = static_cast<uint32_t>(index);
    if (m_sysIo.ioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
        std::printf("Error queueing buffer.\n");
        return false;
    }
    return true;
}

int WebcamPlayer::dequeueBuffer(int fd)
{
    v4l2_buffer buffer = {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (m_sysIo.ioctl(fd, VIDIOC_DQBUF, &buffer) < 0) {
        // errno is saved across the print so lockBuffer sees the ioctl's own error.
        const int error = errno;
        std::printf("Error dequeueing buffer.\n");
        errno = error;
        return -1;
    }
    if (buffer.index >= m_buffers.size()) {
        // The driver named a buffer it never granted: give it back untouched.
        queueBuffer(fd, static_cast<int>(buffer.index));
        errno = EAGAIN;
        return -1;
    }
    // Kept for createFrameFromBuffer, which copies only the bytes the driver filled.
    m_bytesUsed = buffer.bytesused;
    return static_cast<int>(buffer.index);
}

bool WebcamPlayer::lockBuffer()
{
    // True means keep looping: a dequeued buffer or a transient EINTR/EAGAIN. Any other error,
    // such as a removed device or a stream stopped by close(), ends the worker.
    if (!m_isRunning)
        return false;
    m_bufferIndex = dequeueBuffer(m_fd);
    return m_bufferIndex >= 0 || errno == EINTR || errno == EAGAIN;
}

Buffer* WebcamPlayer::getBuffer()
{
    if (!m_isRunning || m_bufferIndex < 0)
        return nullptr;
    return &m_buffers[static_cast<size_t>(m_bufferIndex)];
}

bool WebcamPlayer::unlockBuffer()
{
    // Nothing is held, so nothing is requeued; true keeps the loop going.
    if (!m_isRunning || m_bufferIndex < 0)
        return true;
    const bool queued = queueBuffer(m_fd, m_bufferIndex);
    // Cleared so a second call cannot queue the same buffer twice.
    m_bufferIndex = -1;
    return queued;
}

VideoFrame WebcamPlayer::createFrameFromBuffer(Buffer* buffer)
{
    VideoFrame frame;
    // Outside the copying mode the frame carries the driver's buffer itself. In the copying mode
    // the bytes go into a free copy, and with none free the frame's buffer stays null, which run()
    // skips.
    if (m_captureType != CT_WEBCAM_NON_ZERO) {
        frame.buffer = buffer;
        return frame;
    }
    Buffer* copy = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_copiesMutex);
        if (m_freeCopies.empty())
            return frame;
        copy = m_freeCopies.back();
        m_freeCopies.pop_back();
    }
    // A driver that leaves bytesused at 0 filled the whole buffer.
    const size_t bytes = m_bytesUsed == 0 ? buffer->length : std::min<size_t>(m_bytesUsed, buffer->length);
    copy->pixels.resize(bytes);
    std::memcpy(copy->pixels.data(), buffer->data, bytes);
    copy->length = bytes;
    frame.buffer = copy;
    return frame;
}

void WebcamPlayer::returnCopy(Buffer* copy)
{
    std::lock_guard<std::mutex> lock(m_copiesMutex);
    m_freeCopies.push_back(copy);
}

// Render thread. Holding m_bufferMutex keeps finalize from releasing buffers mid-use, and the
// fence from the previous render is waited on before the textures change. The copy goes back once
// the upload call has returned, whether it succeeded or not.
void WebcamPlayer::update()
{
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    if (!m_isRunning)
        return;
    waitForFence();
    VideoFrame frame;
    if (!takeNewestFrame(frame) || frame.buffer == nullptr)
        return;
    const bool ready = m_captureType == CT_WEBCAM_NON_ZERO ? uploadCopy(frame) : importFrame(frame);
    if (m_captureType == CT_WEBCAM_NON_ZERO)
        returnCopy(frame.buffer);
    if (!ready)
        return;
    render();
    // A fence is set only after a render, so the next waitForFence covers this draw.
    insertFence();
}

bool WebcamPlayer::takeNewestFrame(VideoFrame& newest)
{
    // A live picture is only worth its newest capture: the older ones give their copies back at
    // once, so a slow pass adds no lag and the worker never waits for room. Only the captures
    // queued when the pass begins are taken: the worker refills the queue as it empties, and a
    // pass that took those too would show whatever the worker managed to add meanwhile, and
    // could go on for as long as it keeps up. A capture that arrives now is the next pass's.
    bool taken = false;
    VideoFrame frame;
    // Example: with three frames queued, the first two are popped and their copies returned, and
    // the third is kept.
    for (size_t queued = m_videoQueue.size(); queued > 0 && m_videoQueue.popFrame(frame); --queued) {
        // taken means newest holds a frame from this pass, not whatever the caller passed in.
        if (taken && m_captureType == CT_WEBCAM_NON_ZERO && newest.buffer != nullptr)
            returnCopy(newest.buffer);
        newest = frame;
        taken = true;
    }
    return taken;
}

bool WebcamPlayer::uploadCopy(const VideoFrame& frame)
{
    const std::vector<uint8_t>& pixels = frame.buffer->pixels;
    return fitsFormat(m_fmt.fmt.pix, pixels.size()) && uploadFrame(m_nonZeroCopyTextureId, pixels);
}

bool WebcamPlayer::uploadFrame(GLuint texture, std::span<const uint8_t> bytes)
{
    // Two pixels of 4:2:2 make one RGBA texel.
    const v4l2_pix_format& pix = m_fmt.fmt.pix;
    // Width is given in texels, half the pixel count, while the pitch is passed in bytes as the
    // driver reported it.
    return m_uploader.upload(texture, platform::TextureUploader::RGBA8, bytes, 0, static_cast<int>(pix.width / 2),
                             static_cast<int>(pix.height), pix.bytesperline);
}

bool WebcamPlayer::importFrame(const VideoFrame& frame)
{
    // The length is checked first; a new image replaces the old one only on success, so a failure
    // keeps the previous image on screen.
    const v4l2_pix_format& pix = m_fmt.fmt.pix;
    if (!fitsFormat(pix, frame.buffer->length))
        return false;
    // Without dma-buf import the worker's mapping of the same buffer is uploaded.
    if (!m_importer.canImport())
        return uploadFrame(m_yuvTextures[0], {static_cast<const uint8_t*>(frame.buffer->data), frame.buffer->length});
    const auto width = static_cast<int>(pix.width / 2);
    const auto height = static_cast<int>(pix.height);
    const EGLImageKHR image = m_importer.importR8(frame.buffer->fd, DRM_FOURCC_ARGB8888, width, height, 0,
                                                  static_cast<int>(pix.bytesperline));
    if (image == EGL_NO_IMAGE_KHR) {
        std::printf("error: eglCreateImageKHR failed: %d\n", eglGetError());
        return false;
    }
    // The old image is destroyed only once its replacement exists.
    destroyImage();
    m_yuvImages[0] = image;
    return true;
}

void WebcamPlayer::destroyImage()
{
    if (!m_yuvImages.empty() && m_yuvImages[0] != nullptr) {
        m_importer.destroyImage(m_yuvImages[0]);
        m_yuvImages[0] = nullptr;
    }
}

const Shader& WebcamPlayer::activeShader() const
{
    // The copying mode, and any value not listed, falls through to the copying shader.
    switch (m_captureType) {
    case CT_CSI:
        return m_shader;
    case CT_WEBCAM:
        return m_webcamShader;
    case CT_WEBCAM_NON_ZERO:
        break;
    }
    return m_nonZeroCopyWebcamShader;
}

void WebcamPlayer::activateShader()
{
    activeShader().activate();
}

void WebcamPlayer::deactivateShader()
{
    Shader::deactivate();
}

void WebcamPlayer::render()
{
    // Draws two triangles into m_frameBuffer at the image size. The imported image is attached to
    // the texture again on every render because a new one is created per frame.
    glViewport(0, 0, IMAGE_WIDTH, IMAGE_HEIGHT);
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    activateShader();
    glBindVertexArray(m_vao);
    glActiveTexture(GL_TEXTURE0);
    if (m_captureType == CT_WEBCAM_NON_ZERO) {
        glBindTexture(GL_TEXTURE_2D, m_nonZeroCopyTextureId);
    } else {
        glBindTexture(GL_TEXTURE_2D, m_yuvTextures[0]);
        if (m_yuvImages[0] != nullptr && GLHelper::glEGLImageTargetTexture2DOESFunc != nullptr)
            GLHelper::glEGLImageTargetTexture2DOESFunc(GL_TEXTURE_2D, m_yuvImages[0]);
    }
    // Filtering and clamping are set on whichever texture was bound above, on every render.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Sampler unit 0 matches the glActiveTexture call above.
    activeShader().setValue("inputTexture", 0);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
    deactivateShader();
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void WebcamPlayer::close()
{
    // The flag drops first so the worker loop and update() stop; STREAMOFF then wakes a worker
    // blocked in the dequeue. finalize releases the buffers and device, and a descriptor opened
    // but never claimed is closed last.
    m_isRunning = false;
    m_videoQueue.setActive(false);
    {
        // A worker waiting in the dequeue wakes with an error and finds itself stopped.
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        if (m_fd >= 0) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            m_sysIo.ioctl(m_fd, VIDIOC_STREAMOFF, &type);
        }
    }
    MediaPlayer::close();
    destroyImage();
    finalize();
    releaseOpenedDevice();
}

void WebcamPlayer::finalize()
{
    // Runs both when the worker ends and from close(); a second call finds m_fd at -1 and only
    // clears the queue.
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    // Queued frames point into the buffers released below.
    m_videoQueue.clearFrames();
    const int fd = m_fd;
    if (fd < 0)
        return;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_sysIo.ioctl(fd, VIDIOC_STREAMOFF, &type) < 0)
        std::printf("Error stopping stream.\n");
    // Each buffer is dequeued back from the driver before release; failures here are only printed.
    for (size_t i = 0; i < m_buffers.size(); ++i)
        dequeueBuffer(fd);
    releaseBuffers(fd);
    closeDevice();
}

void WebcamPlayer::closeDevice()
{
    // Taken under the device mutex so close() never sends STREAMOFF to a descriptor being closed.
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_fd >= 0)
        m_sysIo.close(m_fd);
    m_fd = -1;
}
