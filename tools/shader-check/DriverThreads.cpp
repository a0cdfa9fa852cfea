#include "DriverThreads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <dirent.h>

namespace {

// Nanoseconds each thread of this process has run, by thread id, from /proc/self/task/*/schedstat
// (its first field): unlike utime, not counted in ticks, so a short run is seen too.
std::map<pid_t, unsigned long long> runTimes()
{
    std::map<pid_t, unsigned long long> times;
    DIR* const tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return times;
    while (const dirent* entry = ::readdir(tasks)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
        FILE* const stat = std::fopen(path.c_str(), "re");
        if (!stat)
            continue;
        unsigned long long ran = 0;
        if (std::fscanf(stat, "%llu", &ran) == 1)
            times[static_cast<pid_t>(id)] = ran;
        std::fclose(stat);
    }
    ::closedir(tasks);
    return times;
}

} // namespace

size_t DriverThreads::drawing(const std::function<void()>& finishPicture, std::initializer_list<pid_t> others)
{
    const std::map<pid_t, unsigned long long> before = runTimes();
    finishPicture();
    const std::map<pid_t, unsigned long long> after = runTimes();
    size_t count = 0;
    for (const auto& [id, ran] : after) {
        const auto earlier = before.find(id);
        const bool grew = earlier == before.end() ? ran > 0 : ran > earlier->second;
        if (grew && std::find(others.begin(), others.end(), id) == others.end())
            ++count;
    }
    return count;
}
