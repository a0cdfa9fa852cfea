// tarsel-media-check MEMORY CPU PARENT NICENESS < FILE
// tarsel-media-check MEMORY CPU PARENT NICENESS -- PROGRAM [ARGUMENT...]
//
// The first form opens the video file on standard input (a descriptor of the very file whose
// stamps the mixer took) as the mixer's player opens it (VideoFile: the same whitelists, options,
// allocation cap and accepted streams), reads its stream information, opens its decoders and
// decodes its first picture, in a process of its own: a file that makes FFmpeg crash, eat the
// memory or spin ends this process and not the mixer. The exit status is the verdict (MediaCheck's
// EXIT_ values); standard output holds a line that tells why a file is refused, or what memory
// an opened one holds.
// The second form runs PROGRAM (found on PATH, no shell) under the same limits instead.
// The limits: MEMORY bytes of data (heap, mappings and thread stacks), CPU seconds of processor
// time, and the life of PARENT, the mixer's process, which neither form outlives; both run
// NICENESS steps below the mixer's priority and offer themselves to the out-of-memory killer
// before the mixer.

#include "../common/DecimalArgument.h"
#include "../common/OutOfMemoryScore.h"
#include "../common/ProcessStatus.h"
#include "MediaCheck.h"
#include "VideoFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARSEL_SANITIZED 1
#include <atomic>
#include <chrono>
#include <thread>
// The sanitizers' allocator tells what it has handed out and not had back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr int MAX_NICENESS = 19;
constexpr rlim_t CPU_GRACE_SECONDS = 5;

[[noreturn]] void finish(int status, const std::string& line = {})
{
    if (!line.empty()) {
        const std::string text = line + "\n";
        (void)!::write(STDOUT_FILENO, text.data(), text.size());
    }
    // Neither FFmpeg's teardown nor a leak check at exit can change the verdict or delay it.
    _exit(status);
}

void exitOverCpu(int)
{
    _exit(MediaCheck::EXIT_CPU);
}

// The kernel's SIGXCPU at the soft limit ends the check with its verdict; SIGKILL follows at the
// hard one should it not. A program run under the limit takes SIGXCPU as it will.
bool limitCpu(size_t seconds, bool handle)
{
    struct sigaction action = {};
    action.sa_handler = exitOverCpu;
    const rlimit limit = {seconds, seconds + CPU_GRACE_SECONDS};
    return (!handle || sigaction(SIGXCPU, &action, nullptr) == 0) && setrlimit(RLIMIT_CPU, &limit) == 0;
}

bool limitData(size_t bytes)
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_DATA, &limit) != 0)
        return false;
    limit.rlim_cur = std::min<rlim_t>(bytes, limit.rlim_max);
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}

// The stack of each thread the program starts is data its limit counts, reserved whole at the
// thread's start: glibc gives a thread the soft stack limit, 8 MB by default, and FFmpeg's decoders
// and filters start one a core or more. A tenth of that serves them as Windows' 1 MB does.
bool limitThreadStacks()
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0)
        return false;
    limit.rlim_cur = std::min<rlim_t>(MediaCheck::PROGRAM_STACK, limit.rlim_max);
    return setrlimit(RLIMIT_STACK, &limit) == 0;
}

// A crash leaves no core file to write, which would take the card's time and room.
void noCoreFiles()
{
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

#ifndef TARSEL_SANITIZED
// The data this process maps now (VmData), what RLIMIT_DATA holds to its limit; 0 when unknown.
size_t dataBytes()
{
    return statusBytes("VmData").value_or(0);
}
#else
// A sanitizer's shadow takes terabytes of the mappings RLIMIT_DATA counts: there the heap its
// allocator hands out is what is held to the limit, looked at every millisecond.
class HeapWatch {
public:
    explicit HeapWatch(size_t limit) : m_limit(limit), m_thread([this] { watch(); }) { m_thread.detach(); }
    size_t peak() const { return m_peak; }

private:
    void watch()
    {
        for (;;) {
            const size_t heap = __sanitizer_get_current_allocated_bytes();
            m_peak = std::max<size_t>(m_peak, heap);
            if (heap > m_limit)
                _exit(MediaCheck::EXIT_MEMORY);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const size_t m_limit;
    std::atomic<size_t> m_peak{0};
    std::thread m_thread;
};
#endif

// Decodes packets until the first picture of the video stream comes out.
bool decodesFirstPicture(const VideoFile& file, int video, AVCodecContext* pictures, int audio,
                         AVCodecContext* sound)
{
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (packet == nullptr || frame == nullptr)
        finish(MediaCheck::EXIT_MEMORY);
    while (av_read_frame(file.context(), packet) >= 0) {
        AVCodecContext* decoder = packet->stream_index == video ? pictures
                                  : packet->stream_index == audio ? sound
                                                                  : nullptr;
        if (decoder != nullptr && avcodec_send_packet(decoder, packet) >= 0)
            while (avcodec_receive_frame(decoder, frame) >= 0)
                if (decoder == pictures)
                    return true;
        av_packet_unref(packet);
    }
    avcodec_send_packet(pictures, nullptr);
    return avcodec_receive_frame(pictures, frame) >= 0;
}

// A decoder as the player opens one, on one thread: the picture is the same on any number, and
// the frame threads' memory is no part of what the file costs.
AVCodecContext* openDecoder(const VideoFile& file, int index, const AVCodec* codec)
{
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (decoder == nullptr)
        finish(MediaCheck::EXIT_MEMORY);
    decoder->thread_count = 1;
    if (!file.setUpDecoder(decoder, index) || avcodec_open2(decoder, codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

[[noreturn]] void checkFile(size_t memoryLimit)
{
    // What the player logs of a file is no part of the verdict.
    av_log_set_level(AV_LOG_QUIET);
    VideoFile::limitAllocations();
#ifdef TARSEL_SANITIZED
    const HeapWatch heap(memoryLimit);
#else
    (void)memoryLimit;
#endif
    VideoFile file;
    int result = file.open(STDIN_FILENO);
    if (result < 0)
        finish(MediaCheck::EXIT_REFUSED, "FFmpeg does not open it (" + VideoFile::errorText(result) + ")");
    result = file.readStreamInfo();
    if (result < 0)
        finish(MediaCheck::EXIT_REFUSED, "FFmpeg finds no stream information in it (" + VideoFile::errorText(result) + ")");
    const AVCodec* videoCodec = nullptr;
    const AVCodec* audioCodec = nullptr;
    const int video = file.videoStream(&videoCodec);
    if (video < 0)
        finish(MediaCheck::EXIT_NO_VALID_STREAM, file.refusal());
    const int audio = file.bestAudioStream(video, &audioCodec);
    AVCodecContext* pictures = openDecoder(file, video, videoCodec);
    if (pictures == nullptr)
        finish(MediaCheck::EXIT_REFUSED, "its video decoder does not open");
    AVCodecContext* sound = audio >= 0 ? openDecoder(file, audio, audioCodec) : nullptr;
    if (audio >= 0 && sound == nullptr)
        finish(MediaCheck::EXIT_REFUSED, "its sound decoder does not open");
    if (!decodesFirstPicture(file, video, pictures, audio, sound))
        finish(MediaCheck::EXIT_REFUSED, "no picture of it decodes");
#ifdef TARSEL_SANITIZED
    finish(MediaCheck::EXIT_OPENS, "memory " + std::to_string(heap.peak()));
#else
    finish(MediaCheck::EXIT_OPENS, "memory " + std::to_string(dataBytes()));
#endif
}

} // namespace

#ifndef TARSEL_SANITIZED
// FFmpeg takes an allocation that fails as the file's error and refuses it as one it cannot read;
// here every allocation the data limit refuses ends the check as over its memory. (One past
// FFmpeg's own cap never reaches the allocator: that refusal is the player's too.)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

static void* orOverMemory(void* memory, bool wanted)
{
    if (memory == nullptr && wanted)
        _exit(MediaCheck::EXIT_MEMORY);
    return memory;
}

void* malloc(size_t size)
{
    return orOverMemory(__libc_malloc(size), size != 0);
}

void* calloc(size_t count, size_t size)
{
    return orOverMemory(__libc_calloc(count, size), count != 0 && size != 0);
}

void* realloc(void* pointer, size_t size)
{
    return orOverMemory(__libc_realloc(pointer, size), size != 0);
}

void* memalign(size_t alignment, size_t size)
{
    return orOverMemory(__libc_memalign(alignment, size), size != 0);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void** memory, size_t alignment, size_t size)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    *memory = memalign(alignment, size);
    return 0;
}
}
#endif

int main(int argc, char** argv)
{
    // Asked first, so that no moment is left in which the mixer's end would leave this running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const bool runsProgram = argc >= 7 && std::strcmp(argv[5], "--") == 0;
    if (argc != 5 && !runsProgram)
        finish(MediaCheck::EXIT_USAGE);
    const std::optional<size_t> memory = numberIn(argv[1], 1, SIZE_MAX);
    const std::optional<size_t> cpu = numberIn(argv[2], 1, MediaCheck::MAX_CPU_SECONDS);
    const std::optional<size_t> parent = numberIn(argv[3], 1, INT_MAX);
    const std::optional<size_t> niceness = numberIn(argv[4], 0, MAX_NICENESS);
    if (!memory || !cpu || !parent || !niceness)
        finish(MediaCheck::EXIT_USAGE);
    // The mixer may have ended before the signal was asked for.
    if (getppid() != static_cast<pid_t>(*parent))
        finish(MediaCheck::EXIT_CANNOT_CHECK);
    setpriority(PRIO_PROCESS, 0, std::min(MAX_NICENESS, getpriority(PRIO_PROCESS, 0) + static_cast<int>(*niceness)));
    noCoreFiles();
    offerToOomKiller(MediaCheck::OOM_SCORE_ADJ);
    if (!limitCpu(*cpu, !runsProgram))
        finish(MediaCheck::EXIT_CANNOT_CHECK);
    if (runsProgram) {
        // A program of its own: its allocations fail at the limit, whatever this one is built with.
        if (!limitData(*memory) || !limitThreadStacks())
            finish(MediaCheck::EXIT_CANNOT_CHECK);
        execvp(argv[6], argv + 6);
        finish(MediaCheck::EXIT_CANNOT_CHECK);
    }
#ifndef TARSEL_SANITIZED
    if (!limitData(*memory))
        finish(MediaCheck::EXIT_CANNOT_CHECK);
    std::set_new_handler([] { _exit(MediaCheck::EXIT_MEMORY); });
#endif
    checkFile(*memory);
}
