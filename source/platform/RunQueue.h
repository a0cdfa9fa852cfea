#pragma once

#include <cstddef>

namespace platform {

// Tasks on the machine ready to run now, running or waiting for a core, other than the calling
// thread: what else wants the cores a build takes its processor time on. 0 when it cannot be read.
size_t otherReadyTasks();

} // namespace platform
