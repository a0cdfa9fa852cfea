// tarsel-shader-check STACK MEMORY CPU BUILD FRAME PARENT NICENESS < SOURCES
//
// Builds the program the mixer would build from the sources on standard input (as
// ShaderSources::packed gives them: the very bytes the mixer then compiles) on a thread of STACK
// bytes, what the mixer's own compile has, in a process of its own, and draws it as the mixer's
// first use draws it, at the parameter values that travel with the sources, and then once more:
// a source that crashes the GLSL compiler, recurses through its stack or makes it eat the memory
// ends this process and not the mixer, and one that would hold the mixer's main loop is told.
// The costs are told as the mixer's meter tells them (FinishingDrawMeter::rendererTime), in
// processor time, and judged by the show's guard's rule (ShaderCheck::isTooCostly): what the
// compile, link and first draw spent building may hold the outputs BUILD milliseconds, and a
// picture, the later draw, may cost FRAME milliseconds, the guard's allowance. Its limits are its
// own: CPU seconds of processor time (and what the driver's drawing threads take in the draws),
// MEMORY bytes, and the life of PARENT, the mixer's process, which it does not outlive. It offers
// itself to the out-of-memory killer before the mixer. It runs NICENESS below the priority it was
// started at: the mixer's own for a first use, which the performer waits for, lower for the
// scan's checks, which yield to the mixer's frames. The exit status is the verdict (ShaderCheck's
// EXIT_ values): the compile, link and draws finished within their time, whether or not the
// program compiled, or why they could not.

#include "../common/DecimalArgument.h"
#include "../common/OutOfMemoryScore.h"
#include "../common/ProcessStatus.h"
#include "DrawGuard.h"
#include "DriverThreads.h"
#include "FinishingDrawMeter.h"
#include "FirstDraw.h"
#include "Shader.h"
#include "ShaderCheck.h"
#include "ShaderSources.h"
#include "platform/FileIo.h"
#include "platform/ProcessorTime.h"
#include "platform/SurfacelessEgl.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// What the driver's own threads reserve, whatever stack limit this process was started with.
constexpr size_t DRIVER_THREAD_STACK = 8 << 20;
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(2);
constexpr size_t CPU_GRACE_SECONDS = 5;
// How many times the memory figure the process may map at most.
constexpr size_t MEMORY_CEILING = 2;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// What a sanitizer's runtime holds resident of its own (its shadow, freed memory it keeps from
// reuse) beside what the driver takes.
constexpr size_t SANITIZER_MEMORY = size_t{256} << 20;
#else
constexpr size_t SANITIZER_MEMORY = 0;
#endif

// Three sources and the lengths before them.
constexpr size_t MAX_SOURCES_INPUT = 3 * Shader::MAX_SOURCE_SIZE + 256;

// Processor time in nanoseconds: of the whole process, and of its two threads that are not the
// driver's; and the wall clock's.
struct Spent {
    int64_t process = 0;
    // The thread that compiles, links and draws, as the mixer's main loop does itself.
    int64_t build = 0;
    // The watch, which is no part of what the program costs.
    int64_t watch = 0;
    int64_t wall = 0;
};

enum class Phase { Idle, FirstDraw, LaterDraw };

struct Compile {
    ShaderSources sources;
    // The guard's allowance for a picture, and the bound: how long the build and first draw may
    // hold the mixer's outputs.
    DrawGuardLimits limits;
    clockid_t watchClock = CLOCK_THREAD_CPUTIME_ID;
    clockid_t buildClock = CLOCK_THREAD_CPUTIME_ID;
    // The driver's threads that share the draw, as many as the mixer's driver has (at least 1),
    // and the processors they may run on.
    int drawingThreads = 1;
    int processors = 1;
    // Set while a draw is measured, with its start, each draw's its own: the watch may still be
    // reading the first's when the later one starts.
    Spent starts[2];
    std::atomic<Phase> phase{Phase::Idle};
    std::atomic<int> status{ShaderCheck::EXIT_CANNOT_CHECK};
    std::atomic<bool> done{false};
};

// Nothing when the clock cannot be read (that of a thread that has just ended).
std::optional<int64_t> nanoseconds(clockid_t clock)
{
    timespec time = {};
    if (clock_gettime(clock, &time) != 0)
        return std::nullopt;
    return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

std::optional<Spent> spentNow(const Compile& job)
{
    const std::optional<int64_t> process = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    const std::optional<int64_t> build = nanoseconds(job.buildClock);
    const std::optional<int64_t> watch = nanoseconds(job.watchClock);
    const std::optional<int64_t> wall = nanoseconds(CLOCK_MONOTONIC);
    if (!process || !build || !watch || !wall)
        return std::nullopt;
    return Spent{*process, *build, *watch, *wall};
}

using Seconds = DrawGuardLimits::Seconds;

Seconds secondsOf(int64_t nanoseconds)
{
    return std::chrono::nanoseconds(std::max<int64_t>(nanoseconds, 0));
}

// The draw since the start as the mixer's meter sees one: its main loop compiles, links and makes
// the draw's code on one thread, as the build thread here did, and then waits for the driver's
// drawing threads, which share the rest of the processor time among them.
FinishingDrawMeter::SoftwareDraw drawnSince(const Compile& job, Phase phase, const Spent& now)
{
    const Spent& start = job.starts[phase == Phase::LaterDraw ? 1 : 0];
    const int64_t build = now.build - start.build;
    const int64_t drawing = now.process - start.process - build - (now.watch - start.watch);
    return {secondsOf(now.wall - start.wall), secondsOf(build / ShaderCheck::BUILD_SLOWDOWN),
            secondsOf(drawing / ShaderCheck::DRAW_SLOWDOWN), job.drawingThreads, job.processors};
}

// What the draw under way since its start cost the mixer's renderer.
Seconds costSince(const Compile& job, Phase phase, const Spent& now)
{
    return FinishingDrawMeter::rendererTime(drawnSince(job, phase, now));
}

// Past the cut, a margin above the limit, the cost is refused whatever else runs beside the check.
Seconds cutOf(Seconds limit)
{
    return limit * (100 + ShaderCheck::SLOW_MARGIN_PERCENT) / 100;
}

int statusOf(const Compile& job, Seconds first, Seconds later, bool built)
{
    const double leeway = (100 + ShaderCheck::SLOW_MARGIN_PERCENT) / 100.0;
    if (ShaderCheck::isTooCostly(first / leeway, later / leeway, job.limits))
        return ShaderCheck::EXIT_SLOW;
    if (ShaderCheck::isTooCostly(first, later, job.limits))
        return ShaderCheck::EXIT_BARELY_SLOW;
    return built ? ShaderCheck::EXIT_COMPILED : ShaderCheck::EXIT_NOT_COMPILED;
}

// One draw, measured: its cost, or nothing when a clock could not be read.
template <class Draw>
std::optional<Seconds> measured(Compile& job, Phase phase, Draw draw)
{
    const std::optional<Spent> start = spentNow(job);
    if (!start)
        return std::nullopt;
    job.starts[phase == Phase::LaterDraw ? 1 : 0] = *start;
    job.phase = phase;
    draw();
    const std::optional<Spent> end = spentNow(job);
    job.phase = Phase::Idle;
    if (!end)
        return std::nullopt;
    return costSince(job, phase, *end);
}

// The compile, link and first draw, and then a later draw apart, which builds nothing: what every
// picture costs. The context and what the mixer has made before its first use of the program are
// no part of what the program costs.
int buildAndDraw(Compile& job)
{
    FirstDraw draw(job.sources);
    if (!draw.isReady())
        return ShaderCheck::EXIT_CANNOT_CHECK;
    const size_t drawing = DriverThreads::drawing([&draw] { draw.finishBlank(); }, {getpid(), gettid()});
    job.drawingThreads = static_cast<int>(std::clamp<size_t>(drawing, 1, INT_MAX));
    job.processors = platform::usableProcessors();
    if (pthread_getcpuclockid(pthread_self(), &job.buildClock) != 0)
        return ShaderCheck::EXIT_CANNOT_CHECK;
    bool built = false;
    const std::optional<Seconds> first = measured(job, Phase::FirstDraw, [&] { built = draw.run(); });
    if (!first)
        return ShaderCheck::EXIT_CANNOT_CHECK;
    if (!built)
        return statusOf(job, *first, Seconds{0.0}, false);
    const std::optional<Seconds> later = measured(job, Phase::LaterDraw, [&] { draw.drawAgain(); });
    if (!later)
        return ShaderCheck::EXIT_CANNOT_CHECK;
    return statusOf(job, *first, *later, true);
}

void* compile(void* argument)
{
    auto& job = *static_cast<Compile*>(argument);
    int status = ShaderCheck::EXIT_CANNOT_CHECK;
    {
        platform::SurfacelessEgl gl;
        if (gl.isCurrent())
            status = buildAndDraw(job);
    }
    job.status = status;
    job.done = true;
    return nullptr;
}

// Whether the draw under way is past its cut: the check ends there, without waiting for the rest
// of what the source would cost. In the first draw the build is held to the bound and the drawing
// threads' share, the picture itself, to the allowance; a later draw builds nothing.
bool overCut(const Compile& job)
{
    const Phase phase = job.phase;
    if (phase == Phase::Idle)
        return false;
    const std::optional<Spent> now = spentNow(job);
    if (!now)
        return false;
    const Seconds allowance = cutOf(job.limits.allowance);
    if (phase == Phase::LaterDraw)
        return costSince(job, phase, *now) > allowance;
    FinishingDrawMeter::SoftwareDraw draw = drawnSince(job, phase, *now);
    const Seconds building = draw.own;
    draw.own = Seconds{0.0};
    return building > cutOf(job.limits.bound) || FinishingDrawMeter::rendererTime(draw) > allowance;
}

// Whether this process has used its processor time. The kernel's SIGXCPU comes at a tick of the
// clock while the process runs, tens of milliseconds late on a busy machine: a check that went
// over within them is no less over.
bool overCpuLimit(size_t seconds)
{
    const std::optional<int64_t> used = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    return used && *used >= static_cast<int64_t>(seconds) * 1'000'000'000;
}

// Resident bytes of this process; 0 when they cannot be read.
size_t residentBytes(int statm)
{
    char text[128] = {};
    const ssize_t length = ::pread(statm, text, sizeof(text) - 1, 0);
    if (length <= 0)
        return 0;
    unsigned long long sizePages = 0;
    unsigned long long residentPages = 0;
    if (std::sscanf(text, "%llu %llu", &sizePages, &residentPages) != 2)
        return 0;
    return static_cast<size_t>(residentPages) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The most this process has held resident, from its status ("VmHWM:  1234 kB").
std::optional<size_t> peakResidentBytes()
{
    return statusBytes("VmHWM");
}

// Standard input, whole; nothing when it cannot be read or is longer than any sources are.
std::optional<std::string> readInput()
{
    std::string input;
    if (platform::readAll(STDIN_FILENO, MAX_SOURCES_INPUT, input) || input.size() > MAX_SOURCES_INPUT)
        return std::nullopt;
    return input;
}

void exitOverCpu(int)
{
    _exit(ShaderCheck::EXIT_CPU);
}

// The kernel's SIGXCPU at the soft limit ends the check with its verdict; SIGKILL follows at the
// hard one should it not (a sanitizer's runtime may hold the handler back for a while).
bool limitCpu(size_t seconds)
{
    struct sigaction action = {};
    action.sa_handler = exitOverCpu;
    const rlimit limit = {seconds, seconds + CPU_GRACE_SECONDS};
    return sigaction(SIGXCPU, &action, nullptr) == 0 && setrlimit(RLIMIT_CPU, &limit) == 0;
}

// A ceiling where the memory is taken, the allocation failing there: the resident size is looked
// at only now and then, and a source can outgrow it by gigabytes in between. A sanitizer's shadow
// takes terabytes of the same kind of mappings, so there only the resident size is watched.
bool limitMemory(size_t bytes)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)bytes;
    return true;
#else
    std::set_new_handler([] { _exit(ShaderCheck::EXIT_MEMORY); });
    rlimit limit = {};
    if (getrlimit(RLIMIT_DATA, &limit) != 0)
        return false;
    limit.rlim_cur = std::min<rlim_t>(bytes, limit.rlim_max);
    return setrlimit(RLIMIT_DATA, &limit) == 0;
#endif
}

bool startThread(pthread_t& thread, size_t stackSize, void* (*function)(void*), void* argument)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    const bool started = pthread_attr_setstacksize(&attributes, stackSize) == 0 &&
                         pthread_create(&thread, &attributes, function, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The compiler takes an allocation that fails as an error in the source, which would pass the
// check as one that merely does not compile: here every allocation the ceiling refuses ends the
// check as over its memory.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size)
{
    void* memory = __libc_malloc(size);
    if (!memory && size != 0)
        _exit(ShaderCheck::EXIT_MEMORY);
    return memory;
}

void* calloc(size_t count, size_t size)
{
    void* memory = __libc_calloc(count, size);
    if (!memory && count != 0 && size != 0)
        _exit(ShaderCheck::EXIT_MEMORY);
    return memory;
}

void* realloc(void* pointer, size_t size)
{
    void* memory = __libc_realloc(pointer, size);
    if (!memory && size != 0)
        _exit(ShaderCheck::EXIT_MEMORY);
    return memory;
}
}
#endif

int main(int argc, char** argv)
{
    // Asked first, so that no moment is left in which the mixer's end would leave this running.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Before any memory is taken: a board short of it loses this check, never the show.
    offerToOomKiller(ShaderCheck::OOM_SCORE_ADJ);
    // Every way out is _exit: neither the driver's teardown nor a leak check at exit can change
    // the verdict or delay it.
    if (argc != 8)
        _exit(ShaderCheck::EXIT_USAGE);
    const std::optional<size_t> stack = numberIn(argv[1], ShaderCheck::MIN_COMPILE_STACK, Shader::COMPILER_STACK_SIZE);
    const std::optional<size_t> memory = numberIn(argv[2], 1, SIZE_MAX / (MEMORY_CEILING + 1));
    const std::optional<size_t> cpu = numberIn(argv[3], 1, ShaderCheck::MAX_CPU_SECONDS);
    const std::optional<size_t> build = numberIn(argv[4], 1, ShaderCheck::MAX_CPU_SECONDS * 1000);
    const std::optional<size_t> frame = numberIn(argv[5], 1, ShaderCheck::MAX_CPU_SECONDS * 1000);
    const std::optional<size_t> parent = numberIn(argv[6], 1, INT_MAX);
    const std::optional<size_t> niceness = numberIn(argv[7], 0, ShaderCheck::MAX_NICENESS);
    if (!stack || !memory || !cpu || !build || !frame || !parent || !niceness)
        _exit(ShaderCheck::EXIT_USAGE);
    // The mixer may have ended before the signal was asked for.
    if (getppid() != static_cast<pid_t>(*parent))
        _exit(ShaderCheck::EXIT_CANNOT_CHECK);
    const int nice = getpriority(PRIO_PROCESS, 0) + static_cast<int>(*niceness);
    setpriority(PRIO_PROCESS, 0, std::min(ShaderCheck::MAX_NICENESS, nice));
    // The stack the compile is given is reserved as data, not used: it is no part of the limit.
    const size_t cpuSeconds = ShaderCheck::processorSeconds(*cpu, *build, *frame);
    if (!limitCpu(cpuSeconds) || !limitMemory(*memory * MEMORY_CEILING + *stack))
        _exit(ShaderCheck::EXIT_CANNOT_CHECK);
    const std::optional<std::string> input = readInput();
    std::optional<ShaderSources> sources = input ? ShaderSources::unpacked(*input) : std::nullopt;
    if (!sources)
        _exit(ShaderCheck::EXIT_USAGE);
    pthread_attr_t defaults;
    if (pthread_attr_init(&defaults) == 0) {
        pthread_attr_setstacksize(&defaults, DRIVER_THREAD_STACK);
        pthread_setattr_default_np(&defaults);
        pthread_attr_destroy(&defaults);
    }
    // What the mixer pays on a board whose driver cache has not seen the program: a cache this
    // checker shares with the mixer would hide it.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);

    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0)
        _exit(ShaderCheck::EXIT_CANNOT_CHECK);
    Compile job;
    job.sources = std::move(*sources);
    job.limits.bound = std::chrono::milliseconds(*build);
    job.limits.allowance = std::chrono::milliseconds(*frame);
    if (pthread_getcpuclockid(pthread_self(), &job.watchClock) != 0)
        _exit(ShaderCheck::EXIT_CANNOT_CHECK);
    // The compiler recurses over the source on the stack of the thread that compiles: this one's is
    // as large as what the mixer's main thread has for it.
    pthread_t thread;
    if (!startThread(thread, *stack, compile, &job))
        _exit(ShaderCheck::EXIT_CANNOT_CHECK);

    const size_t resident = *memory + SANITIZER_MEMORY;
    while (!job.done) {
        if (overCpuLimit(cpuSeconds))
            _exit(ShaderCheck::EXIT_CPU);
        if (residentBytes(statm) > resident)
            _exit(ShaderCheck::EXIT_MEMORY);
        if (overCut(job))
            _exit(ShaderCheck::EXIT_SLOW);
        std::this_thread::sleep_for(WATCH_INTERVAL);
    }
    pthread_join(thread, nullptr);
    if (overCpuLimit(cpuSeconds))
        _exit(ShaderCheck::EXIT_CPU);
    // Also what grew and shrank between two looks.
    const std::optional<size_t> peak = peakResidentBytes();
    if (!peak)
        _exit(ShaderCheck::EXIT_CANNOT_CHECK);
    _exit(*peak > resident ? ShaderCheck::EXIT_MEMORY : job.status.load());
}
