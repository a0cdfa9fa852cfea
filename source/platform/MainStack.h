#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs body on a thread of its own whose stack holds bytes, waits for it to end and returns
// what it returned. The process's stack limit is left as it was: the programs the process starts
// inherit that limit, and a raised soft limit would size every thread stack they make. When no
// such thread can be started the body runs on the calling thread, after a message.
int runWithStack(size_t bytes, const std::function<int()>& body);

} // namespace platform
