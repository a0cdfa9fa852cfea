// tarsel-shader-check STACK MEMORY < SOURCES
//
// Builds the program the mixer would build from the sources on standard input (as
// ShaderSources::packed gives them: the very bytes the mixer then compiles) on a thread of STACK
// bytes, what the mixer's own compile has, in a process of its own: a source that crashes
// the GLSL compiler, recurses through its stack or makes it eat the memory ends this process and
// not the mixer. The mixer runs it with a time limit; the limit of MEMORY resident bytes is kept
// here. The exit status is the verdict (ShaderCheck's EXIT_ values): the compile and link
// finished, whether or not they succeeded, or why they could not.

#include "Shader.h"
#include "ShaderCheck.h"
#include "ShaderSources.h"
#include "platform/SurfacelessEgl.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// What the driver's own threads reserve, whatever stack limit this process was started with.
constexpr size_t DRIVER_THREAD_STACK = 8 << 20;
constexpr auto MEMORY_POLL = std::chrono::milliseconds(2);

// Three sources and the lengths before them.
constexpr size_t MAX_SOURCES_INPUT = 3 * Shader::MAX_SOURCE_SIZE + 256;

struct Compile {
    ShaderSources sources;
    std::atomic<int> status{ShaderCheck::EXIT_CANNOT_CHECK};
    std::atomic<bool> done{false};
};

void* compile(void* argument)
{
    auto& job = *static_cast<Compile*>(argument);
    int status = ShaderCheck::EXIT_CANNOT_CHECK;
    {
        platform::SurfacelessEgl gl;
        if (gl.isCurrent()) {
            Shader shader;
            status = shader.load(job.sources) ? ShaderCheck::EXIT_COMPILED : ShaderCheck::EXIT_NOT_COMPILED;
        }
    }
    job.status = status;
    job.done = true;
    return nullptr;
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

// A decimal count of bytes within the bounds; nothing for anything else.
std::optional<size_t> byteCount(const char* text, size_t least, size_t most)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long count = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || count < least || count > most)
        return std::nullopt;
    return static_cast<size_t>(count);
}

// Standard input, whole; nothing when it cannot be read or is longer than any sources are.
std::optional<std::string> readInput()
{
    std::string input;
    char chunk[16384];
    while (input.size() <= MAX_SOURCES_INPUT) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return input;
        input.append(chunk, static_cast<size_t>(got));
    }
    return std::nullopt;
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

int main(int argc, char** argv)
{
    // Every way out is _exit: neither the driver's teardown nor a leak check at exit can change
    // the verdict or delay it.
    if (argc != 3)
        _exit(ShaderCheck::EXIT_USAGE);
    const std::optional<size_t> stack =
        byteCount(argv[1], ShaderCheck::MIN_COMPILE_STACK, Shader::COMPILER_STACK_SIZE);
    const std::optional<size_t> memory = byteCount(argv[2], 1, SIZE_MAX);
    if (!stack || !memory)
        _exit(ShaderCheck::EXIT_USAGE);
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
    // Nothing is drawn: the software renderer need not start its drawing threads.
    setenv("LP_NUM_THREADS", "0", 0);

    const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (statm < 0)
        _exit(ShaderCheck::EXIT_CANNOT_CHECK);
    Compile job;
    job.sources = std::move(*sources);
    // The compiler recurses over the source on the stack of the thread that compiles: this one's is
    // as large as what the mixer's main thread has for it.
    pthread_t thread;
    if (!startThread(thread, *stack, compile, &job))
        _exit(ShaderCheck::EXIT_CANNOT_CHECK);

    while (!job.done) {
        if (residentBytes(statm) > *memory)
            _exit(ShaderCheck::EXIT_MEMORY);
        std::this_thread::sleep_for(MEMORY_POLL);
    }
    pthread_join(thread, nullptr);
    _exit(job.status);
}
