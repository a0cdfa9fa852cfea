#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

// Processor time used so far by the calling thread, user and system.
std::chrono::nanoseconds threadProcessorTime();

// Processor time used so far by the given thread of this process; empty when no thread of this
// process has that id (any more).
std::optional<std::chrono::nanoseconds> threadProcessorTime(int threadId);

// The ids of this process's threads whose names (as the kernel keeps them, at most 15 characters)
// begin with the prefix; empty when the process's threads cannot be listed.
std::optional<std::vector<int>> threadsNamed(std::string_view prefix);

// How many processors the calling thread may run on, at least one.
int usableProcessors();

} // namespace platform
