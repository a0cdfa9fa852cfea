/*
 * Sums user and system time from getrusage(RUSAGE_CHILDREN), which counts only children already
 * waited for, converting each timeval to microseconds.
 */
#include "support/ChildrenTime.h"

#include <sys/resource.h>

namespace {

std::chrono::microseconds durationOf(const timeval& time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

} // namespace

std::chrono::microseconds childrenProcessorTime()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return durationOf(usage.ru_utime) + durationOf(usage.ru_stime);
}
