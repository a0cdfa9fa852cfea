/*
 * Reads processor time through POSIX clocks. The calling thread uses its own clock, and another
 * thread uses a clock id built from its kernel thread id. Threads are found by listing
 * /proc/self/task and reading each one's comm name. The usable processor count comes from the
 * affinity mask.
 */
#include "platform/ProcessorTime.h"

#include <dirent.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <fstream>
#include <string>
#include <thread>

namespace platform {

namespace {

// Empty when the clock cannot be read, as for a thread that has ended; otherwise seconds and
// nanoseconds are summed into one duration.
std::optional<std::chrono::nanoseconds> clockTime(clockid_t clock)
{
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return std::nullopt;
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The kernel's clock of one thread's processor time, as pthread_getcpuclockid makes it for a
// thread of its own: the id inverted, then "per thread" and "scheduler's count".
clockid_t threadClock(int threadId)
{
    constexpr clockid_t PER_THREAD_SCHEDULER_CLOCK = 6;
    return static_cast<clockid_t>(~static_cast<unsigned>(threadId) << 3) | PER_THREAD_SCHEDULER_CLOCK;
}

// Only an entry that parses whole as a positive int counts, so "." and ".." and any name with
// trailing characters are skipped.
std::optional<int> threadId(const char* entry)
{
    const std::string_view text(entry);
    int id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc{} || end != text.data() + text.size() || id <= 0)
        return std::nullopt;
    return id;
}

} // namespace

std::chrono::nanoseconds threadProcessorTime()
{
    // A failed read gives zero here rather than an empty result.
    return clockTime(CLOCK_THREAD_CPUTIME_ID).value_or(std::chrono::nanoseconds{0});
}

std::optional<std::chrono::nanoseconds> threadProcessorTime(int threadId)
{
    return clockTime(threadClock(threadId));
}

std::optional<std::vector<int>> threadsNamed(std::string_view prefix)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
    if (!tasks)
        return std::nullopt;
    std::vector<int> found;
    while (const dirent* entry = ::readdir(tasks.get())) {
        const std::optional<int> id = threadId(entry->d_name);
        if (!id)
            continue;
        // A thread that ends between readdir and this open leaves the stream failed, so getline
        // fails and the thread is skipped.
        std::ifstream comm("/proc/self/task/" + std::string(entry->d_name) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with(prefix))
            found.push_back(*id);
    }
    return found;
}

int usableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // When the mask cannot be read, the count falls back to hardware_concurrency, raised to 1
    // because that call may return 0.
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&allowed));
}

} // namespace platform
