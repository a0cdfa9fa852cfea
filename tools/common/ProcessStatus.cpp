/*
 * Reads /proc/self/status once and returns one kilobyte field from it, in bytes.
 */
#include "ProcessStatus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

std::optional<size_t> statusBytes(const char* field)
{
    const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return std::nullopt;
    // Reading one byte short of the zeroed buffer keeps it terminated for strstr.
    char text[4096] = {};
    const ssize_t length = ::read(status, text, sizeof(text) - 1);
    ::close(status);
    // The leading newline makes the label match only at a line start.
    const std::string label = std::string("\n") + field + ":";
    const char* line = length > 0 ? std::strstr(text, label.c_str()) : nullptr;
    unsigned long long kilobytes = 0;
    if (!line || std::sscanf(line + label.size(), " %llu kB", &kilobytes) != 1)
        return std::nullopt;
    // Shifting by ten turns kilobytes into bytes: 1234 kB gives 1263616.
    return static_cast<size_t>(kilobytes) << 10;
}
