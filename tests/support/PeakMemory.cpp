/*
 * Reads the peak resident size of this process, or of its reaped children, from getrusage.
 */
#include "support/PeakMemory.h"

#include <sys/resource.h>

namespace {

size_t peakOf(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    // Linux gives ru_maxrss in kilobytes, so 2048 becomes 2097152 bytes.
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

} // namespace

size_t peakResidentBytes()
{
    return peakOf(RUSAGE_SELF);
}

size_t childrenPeakResidentBytes()
{
    return peakOf(RUSAGE_CHILDREN);
}
