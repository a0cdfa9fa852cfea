#include "platform/RunQueue.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

size_t otherReadyTasks()
{
    const int file = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[128] = {};
    const ssize_t length = ::read(file, text, sizeof(text) - 1);
    ::close(file);
    return length <= 0 ? 0 : otherReadyTasksIn(std::string_view(text, static_cast<size_t>(length)));
}

size_t otherReadyTasksIn(std::string_view loadavg)
{
    // "0.52 0.58 0.59 3/1234 5678": the fourth field counts the tasks ready now, the reader among
    // them, over all the tasks there are.
    const std::string text(loadavg);
    unsigned long ready = 0;
    char slash = 0;
    if (std::sscanf(text.c_str(), "%*s %*s %*s %lu%c", &ready, &slash) != 2 || slash != '/' || ready == 0)
        return 0;
    return static_cast<size_t>(ready - 1);
}

} // namespace platform
