#include "platform/ProcessorTime.h"

#include <time.h>

namespace platform {

namespace {

std::chrono::nanoseconds clockTime(clockid_t clock)
{
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return std::chrono::nanoseconds{0};
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

} // namespace

ProcessorTime processorTime()
{
    return ProcessorTime{clockTime(CLOCK_PROCESS_CPUTIME_ID), clockTime(CLOCK_THREAD_CPUTIME_ID)};
}

} // namespace platform
