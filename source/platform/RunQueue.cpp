#include "platform/RunQueue.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

size_t otherReadyTasks()
{
    // "0.52 0.58 0.59 3/1234 5678": the fourth field counts the tasks ready now, the reader among
    // them, over all the tasks there are.
    const int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[128] = {};
    const ssize_t length = ::read(file, text, sizeof(text) - 1);
    ::close(file);
    unsigned long ready = 0;
    if (length <= 0 || std::sscanf(text, "%*s %*s %*s %lu/", &ready) != 1 || ready == 0)
        return 0;
    return static_cast<size_t>(ready - 1);
}

} // namespace platform
