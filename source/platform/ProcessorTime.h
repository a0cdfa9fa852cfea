#pragma once

#include <chrono>

namespace platform {

// Processor time used so far, user and system.
struct ProcessorTime {
    // By every thread of this process (not its children).
    std::chrono::nanoseconds process{0};
    // By the calling thread alone.
    std::chrono::nanoseconds thread{0};
};

ProcessorTime processorTime();

} // namespace platform
