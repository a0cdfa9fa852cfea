#include "ILI9341Controller.h"

#include "ili9341/DEV_Config.h"
#include "ili9341/ILI9341.h"
#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr char DEADLINE_PASSED = 'd';
constexpr char WATCH_END = 'q';
// What the main loop is given to end the run after an interrupt before the process is ended
// without it.
constexpr unsigned INTERRUPT_GRACE_SECONDS = 1;

// Held by every user of the driver, so the interrupt path never blanks the panel in the middle
// of a frame.
std::mutex s_driverMutex;
// From the opening of the panel until the LCD thread has blanked and closed it; under the mutex.
bool s_panelOpen = false;

// Read and written by the signal handlers.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> s_interruptRequested{false};

// The self-pipe from the signal handlers to the interrupt thread; both ends non-blocking so a
// handler can never stall.
int s_interruptPipe[2] = {-1, -1};
std::once_flag s_interruptPipeOnce;
std::atomic<bool> s_interruptWatched{false};

void openInterruptPipe()
{
    if (pipe2(s_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        s_interruptPipe[0] = s_interruptPipe[1] = -1;
}

// Reads what is in the pipe now; true when the deadline of an interrupt was among it.
bool drainInterruptPipe(bool& watchEnded)
{
    bool deadlinePassed = false;
    char bytes[64];
    ssize_t count;
    while ((count = read(s_interruptPipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            deadlinePassed |= bytes[i] == DEADLINE_PASSED;
            watchEnded |= bytes[i] == WATCH_END;
        }
    }
    return deadlinePassed;
}

// No static destructor may run while the main thread still draws. Programs run in groups of their
// own, which the terminal's interrupt does not reach, so they are ended here.
[[noreturn]] void endProcessAtOnce()
{
    platform::endRunningPrograms();
    _exit(0);
}

[[noreturn]] void endProcessOnInterrupt()
{
    std::lock_guard lock(s_driverMutex);
    if (s_panelOpen) {
        ILI9341_Clear(0);
        std::printf("\r\nHandler:exit\r\n");
        ILI9341_DEV_ModuleExit();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    endProcessAtOnce();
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

// The grace of an interrupt has run out and the run has not ended.
void onInterruptDeadline(int)
{
    const int savedErrno = errno;
    if (!s_interruptWatched)
        endProcessAtOnce();
    const char passed = DEADLINE_PASSED;
    [[maybe_unused]] const ssize_t written = write(s_interruptPipe[1], &passed, 1);
    errno = savedErrno;
}

} // namespace

namespace {

void packRGB565(const uint8_t* rgb, uint8_t* out)
{
    out[0] = static_cast<uint8_t>((rgb[0] & 0xF8) | (rgb[1] >> 5));
    out[1] = static_cast<uint8_t>(((rgb[1] << 3) & 0xE0) | (rgb[2] >> 3));
}

// The whole-canvas case runs every frame, so blocks of 16 pixels where the processor allows.
#if defined(__x86_64__) || defined(__i386__)

// Shuffle masks that gather channel c of 16 pixels from the three 16-byte parts holding them.
struct GatherMasks {
    int8_t lanes[3][3][16];
};

constexpr GatherMasks makeGatherMasks()
{
    GatherMasks masks{};
    for (int channel = 0; channel < 3; ++channel)
        for (int part = 0; part < 3; ++part)
            for (int lane = 0; lane < 16; ++lane) {
                const int index = lane * 3 + channel;
                masks.lanes[channel][part][lane] = static_cast<int8_t>(index / 16 == part ? index % 16 : -1);
            }
    return masks;
}

constexpr GatherMasks GATHER_MASKS = makeGatherMasks();

__attribute__((target("ssse3"))) size_t packBlocks(const uint8_t* source, uint8_t* out, size_t pixels)
{
    __m128i masks[3][3];
    for (int channel = 0; channel < 3; ++channel)
        for (int part = 0; part < 3; ++part)
            masks[channel][part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(GATHER_MASKS.lanes[channel][part]));
    const __m128i redMask = _mm_set1_epi8(static_cast<char>(0xF8));
    const __m128i lowGreenMask = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i highGreenMask = _mm_set1_epi8(0x07);
    const __m128i blueMask = _mm_set1_epi8(0x1F);
    size_t done = 0;
    for (; done + 16 <= pixels; done += 16) {
        const uint8_t* in = source + done * 3;
        __m128i parts[3];
        for (int part = 0; part < 3; ++part)
            parts[part] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + part * 16));
        __m128i channels[3];
        for (int channel = 0; channel < 3; ++channel)
            channels[channel] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(parts[0], masks[channel][0]),
                                                          _mm_shuffle_epi8(parts[1], masks[channel][1])),
                                             _mm_shuffle_epi8(parts[2], masks[channel][2]));
        const __m128i high = _mm_or_si128(_mm_and_si128(channels[0], redMask),
                                          _mm_and_si128(_mm_srli_epi16(channels[1], 5), highGreenMask));
        const __m128i low = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(channels[1], 3), lowGreenMask),
                                         _mm_and_si128(_mm_srli_epi16(channels[2], 3), blueMask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done * 2), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done * 2 + 16), _mm_unpackhi_epi8(high, low));
    }
    return done;
}

// Two blocks side by side, one in each 128-bit lane, with the same gathers.
__attribute__((target("avx2"))) size_t packBlockPairs(const uint8_t* source, uint8_t* out, size_t pixels)
{
    __m256i masks[3][3];
    for (int channel = 0; channel < 3; ++channel)
        for (int part = 0; part < 3; ++part)
            masks[channel][part] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(GATHER_MASKS.lanes[channel][part])));
    const __m256i redMask = _mm256_set1_epi8(static_cast<char>(0xF8));
    const __m256i lowGreenMask = _mm256_set1_epi8(static_cast<char>(0xE0));
    const __m256i highGreenMask = _mm256_set1_epi8(0x07);
    const __m256i blueMask = _mm256_set1_epi8(0x1F);
    size_t done = 0;
    for (; done + 32 <= pixels; done += 32) {
        const uint8_t* first = source + done * 3;
        const uint8_t* second = first + 48;
        __m256i parts[3];
        for (int part = 0; part < 3; ++part)
            parts[part] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(second + part * 16),
                                              reinterpret_cast<const __m128i*>(first + part * 16));
        __m256i channels[3];
        for (int channel = 0; channel < 3; ++channel)
            channels[channel] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(parts[0], masks[channel][0]),
                                                                _mm256_shuffle_epi8(parts[1], masks[channel][1])),
                                                _mm256_shuffle_epi8(parts[2], masks[channel][2]));
        const __m256i high = _mm256_or_si256(_mm256_and_si256(channels[0], redMask),
                                             _mm256_and_si256(_mm256_srli_epi16(channels[1], 5), highGreenMask));
        const __m256i low = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(channels[1], 3), lowGreenMask),
                                            _mm256_and_si256(_mm256_srli_epi16(channels[2], 3), blueMask));
        const __m256i front = _mm256_unpacklo_epi8(high, low);
        const __m256i back = _mm256_unpackhi_epi8(high, low);
        uint8_t* target = out + done * 2;
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(target + 32), reinterpret_cast<__m128i*>(target), front);
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(target + 48), reinterpret_cast<__m128i*>(target + 16), back);
    }
    return done;
}

size_t packFast(const uint8_t* source, uint8_t* out, size_t pixels)
{
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    static const bool hasSsse3 = __builtin_cpu_supports("ssse3");
    size_t done = hasAvx2 ? packBlockPairs(source, out, pixels) : 0;
    if (hasSsse3)
        done += packBlocks(source + done * 3, out + done * 2, pixels - done);
    return done;
}

#elif defined(__aarch64__)

size_t packFast(const uint8_t* source, uint8_t* out, size_t pixels)
{
    size_t done = 0;
    for (; done + 16 <= pixels; done += 16) {
        const uint8x16x3_t rgb = vld3q_u8(source + done * 3);
        uint8x16x2_t packed;
        packed.val[0] = vorrq_u8(vandq_u8(rgb.val[0], vdupq_n_u8(0xF8)), vshrq_n_u8(rgb.val[1], 5));
        packed.val[1] = vorrq_u8(vandq_u8(vshlq_n_u8(rgb.val[1], 3), vdupq_n_u8(0xE0)), vshrq_n_u8(rgb.val[2], 3));
        vst2q_u8(out + done * 2, packed);
    }
    return done;
}

#else

size_t packFast(const uint8_t*, uint8_t*, size_t)
{
    return 0;
}

#endif

} // namespace

void packRGB565Pixels(const uint8_t* rgb, uint8_t* out, size_t pixels)
{
    for (size_t i = packFast(rgb, out, pixels); i < pixels; ++i)
        packRGB565(rgb + i * 3, out + i * 2);
}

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
    if (image.width == width && image.height == height) {
        packRGB565Pixels(source, displayBuffer, size_t{width} * height);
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
            packRGB565(row + static_cast<size_t>(columns[x]) * 3, out + x * 2);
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
        // An interrupt ended the run: told here, between blanking and closing, as the fallback tells it.
        if (s_interruptRequested)
            std::printf("\r\nHandler:exit\r\n");
        ILI9341_DEV_ModuleExit();
        s_panelOpen = false;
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
    s_panelOpen = true;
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
    // Outside the panel's use no main loop runs that could keep anything: the process ends at once.
    if (!s_interruptWatched)
        endProcessAtOnce();
    // The first interrupt starts the grace; later ones neither shorten nor extend it.
    if (!s_interruptRequested.exchange(true))
        alarm(INTERRUPT_GRACE_SECONDS);
    errno = savedErrno;
}

const std::atomic<bool>& ILI9341Controller::interruptRequest()
{
    return s_interruptRequested;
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
    handleInterrupts();
}

void ILI9341Controller::handleInterrupts()
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    // The run goes on to its orderly end: calls the signal lands in carry on rather than fail.
    action.sa_flags = SA_RESTART;
    action.sa_handler = Handler;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The terminal or the session the run was started from going away ends it the same way,
    // unless the run was started to outlive it (nohup).
    struct sigaction hangUp = {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN)
        sigaction(SIGHUP, &action, nullptr);
    // The grace of an interrupt is timed with the process's alarm, which nothing else here uses.
    action.sa_handler = onInterruptDeadline;
    sigaction(SIGALRM, &action, nullptr);
}

void ILI9341Controller::stopInterruptWatch()
{
    if (!m_interruptThread.joinable())
        return;
    s_interruptWatched = false;
    const char end = WATCH_END;
    [[maybe_unused]] const ssize_t written = write(s_interruptPipe[1], &end, 1);
    m_interruptThread.join();
    // A deadline that raced with the end of the watch is still honoured.
    bool watchEnded = false;
    if (drainInterruptPipe(watchEnded))
        endProcessOnInterrupt();
}
