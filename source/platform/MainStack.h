#pragma once

#include <cstddef>

namespace platform {

// Lets the main thread's stack grow to at least bytes, within the hard limit. Linux checks the
// soft limit each time the main stack grows, so raising it early in the process is enough; the
// stacks of threads keep the size they were given at start. False when the limit stays lower.
bool reserveMainThreadStack(size_t bytes);

} // namespace platform
