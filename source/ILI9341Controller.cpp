#include "ILI9341Controller.h"

#include "ili9341/DEV_Config.h"
#include "ili9341/ILI9341.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr char INTERRUPT_REQUEST = 'i';
constexpr char WATCH_END = 'q';

// Held by every user of the driver, so the interrupt path never blanks the panel in the middle
// of a frame.
std::mutex s_driverMutex;

// The self-pipe from the signal handler to the interrupt thread; both ends non-blocking so the
// handler can never stall.
int s_interruptPipe[2] = {-1, -1};
std::once_flag s_interruptPipeOnce;
std::atomic<bool> s_interruptWatched{false};

void openInterruptPipe()
{
    if (pipe2(s_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s_interruptPipe[0] = s_interruptPipe[1] = -1;
}

// Reads what is in the pipe now; true when an interrupt request was among it.
bool drainInterruptPipe(bool& watchEnded)
{
    bool interrupted = false;
    char bytes[64];
    ssize_t count;
    while ((count = read(s_interruptPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            interrupted |= bytes[i] == INTERRUPT_REQUEST;
            watchEnded |= bytes[i] == WATCH_END;
        }
    }
    return interrupted;
}

[[noreturn]] void endProcessOnInterrupt()
{
    std::lock_guard lock(s_driverMutex);
    ILI9341_Clear(0);
    std::printf("\r\nHandler:exit\r\n");
    ILI9341_DEV_ModuleExit();
    std::fflush(stdout);
    std::fflush(stderr);
    // No static destructor may run while the main thread still draws.
    _exit(0);
}

void watchInterrupts()
{
    for (;;) {
        pollfd readable = {s_interruptPipe[0], POLLIN, 0};
        if (poll(&readable, 1, -1) < 0 && errno != EINTR)
            return;
        bool watchEnded = false;
        if (drainInterruptPipe(watchEnded))
            endProcessOnInterrupt();
        if (watchEnded)
            return;
    }
}

} // namespace

void convertToRGB565(const Image& image, uint8_t* displayBuffer)
{
    constexpr int width = ILI9341Controller::DISPLAY_WIDTH;
    constexpr int height = ILI9341Controller::DISPLAY_HEIGHT;
    const bool complete = image.width > 0 && image.height > 0 &&
                          image.pixels.size() >= static_cast<size_t>(image.width) * image.height * 3;
    if (!complete) {
        std::memset(displayBuffer, 0, size_t{width} * height * 2);
        return;
    }
    const uint8_t* source = image.pixels.data();
    auto store = [](const uint8_t* rgb, uint8_t* out) {
        out[0] = static_cast<uint8_t>((rgb[0] & 0xF8) | (rgb[1] >> 5));
        out[1] = static_cast<uint8_t>(((rgb[1] << 3) & 0xE0) | (rgb[2] >> 3));
    };
    if (image.width == width && image.height == height) {
        for (size_t i = 0; i < size_t{width} * height; ++i)
            store(source + i * 3, displayBuffer + i * 2);
        return;
    }
    int columns[width];
    for (int x = 0; x < width; ++x)
        columns[x] = static_cast<int>(int64_t{x} * image.width / width);
    for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(int64_t{y} * image.height / height);
        const uint8_t* row = source + static_cast<size_t>(sy) * image.width * 3;
        uint8_t* out = displayBuffer + static_cast<size_t>(y) * width * 2;
        for (int x = 0; x < width; ++x)
            store(row + static_cast<size_t>(columns[x]) * 3, out + x * 2);
    }
}

ILI9341Controller::ILI9341Controller() = default;

ILI9341Controller::~ILI9341Controller()
{
    stop();
}

void ILI9341Controller::setStbRenderer(StbRenderer* renderer)
{
    m_stbRenderer = renderer;
}

void ILI9341Controller::start()
{
    if (m_thread.joinable())
        return;
    m_isRunning = true;
    m_isReady = false;
    m_thread = std::thread(&ILI9341Controller::process, this);
}

void ILI9341Controller::waitForReady()
{
    while (!m_isReady) {
        if (!m_thread.joinable())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ILI9341Controller::stop()
{
    // Without a thread there is nothing to wake, and the renderer may already be gone.
    if (!m_thread.joinable())
        return;
    m_isRunning = false;
    if (m_stbRenderer)
        m_stbRenderer->update();
    m_thread.join();
    stopInterruptWatch();
}

Image ILI9341Controller::getImageBuffer()
{
    std::lock_guard lock(m_mutex);
    return m_imageBuffer;
}

void ILI9341Controller::process()
{
    if (!m_stbRenderer) {
        m_isReady = true;
        return;
    }
    initializeDisplay();
    initializeImageBuffer();
    m_isReady = true;
    std::printf("ILI9341: Starting render loop\n");

    while (m_isRunning) {
        Image frame = m_stbRenderer->popImage();
        {
            std::lock_guard lock(m_mutex);
            m_imageBuffer = std::move(frame);
        }
        if (!m_isRunning)
            break;
        if (!m_displayBuffer)
            continue;
        convertToRGB565(m_imageBuffer);
        render();
    }

    std::printf("ILI9341: Render loop ended\n");
    {
        std::lock_guard lock(s_driverMutex);
        ILI9341_Clear(0);
        ILI9341_DEV_ModuleExit();
    }
    delete[] m_displayBuffer;
    m_displayBuffer = nullptr;
    m_bufferSize = 0;
    std::printf("ILI9341: Cleanup complete\n");
}

int ILI9341Controller::initializeDisplay()
{
    startInterruptWatch();
    std::lock_guard lock(s_driverMutex);
    if (ILI9341_DEV_ModuleInit() != 0) {
        std::fprintf(stderr, "Failed to initialize ILI9341 module\n");
        return -1;
    }
    ILI9341_Init();
    std::printf("ILI9341 display initialized\n");
    return 0;
}

int ILI9341Controller::initializeImageBuffer()
{
    const uint32_t size = uint32_t{DISPLAY_WIDTH} * DISPLAY_HEIGHT * 2;
    m_displayBuffer = new (std::nothrow) uint8_t[size];
    if (!m_displayBuffer) {
        std::fprintf(stderr, "Failed to allocate display buffer\n");
        return -1;
    }
    m_bufferSize = size;
    std::memset(m_displayBuffer, 0, m_bufferSize);
    std::printf("ILI9341 buffer initialized with %u bytes.\n", m_bufferSize);
    return 0;
}

void ILI9341Controller::convertToRGB565(Image& image)
{
    ::convertToRGB565(image, m_displayBuffer);
}

void ILI9341Controller::render()
{
    std::lock_guard lock(s_driverMutex);
    ILI9341_Display_nByte(m_displayBuffer, m_bufferSize);
}

void ILI9341Controller::Handler(int)
{
    const int savedErrno = errno;
    if (s_interruptWatched) {
        const char request = INTERRUPT_REQUEST;
        [[maybe_unused]] const ssize_t written = write(s_interruptPipe[1], &request, 1);
    } else {
        // Nobody uses the panel any more: it is blank and closed already.
        _exit(0);
    }
    errno = savedErrno;
}

void ILI9341Controller::startInterruptWatch()
{
    std::call_once(s_interruptPipeOnce, openInterruptPipe);
    if (s_interruptPipe[0] < 0 || m_interruptThread.joinable())
        return;
    bool watchEnded = false;
    if (drainInterruptPipe(watchEnded))
        endProcessOnInterrupt();
    s_interruptWatched = true;
    m_interruptThread = std::thread(watchInterrupts);

    struct sigaction action = {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void ILI9341Controller::stopInterruptWatch()
{
    if (!m_interruptThread.joinable())
        return;
    s_interruptWatched = false;
    const char end = WATCH_END;
    [[maybe_unused]] const ssize_t written = write(s_interruptPipe[1], &end, 1);
    m_interruptThread.join();
    // A request that raced with the end of the watch is still honoured.
    bool watchEnded = false;
    if (drainInterruptPipe(watchEnded))
        endProcessOnInterrupt();
}
