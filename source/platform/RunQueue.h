#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Tasks on the machine ready to run now, running or waiting for a core, other than the calling
// thread: what else wants the cores a build takes its processor time on. 0 when it cannot be read.
size_t otherReadyTasks();
// The same, told by a text of /proc/loadavg.
size_t otherReadyTasksIn(std::string_view loadavg);

} // namespace platform
