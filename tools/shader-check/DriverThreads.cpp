/*
 * Counts the driver's drawing threads by reading how long each thread of this process has run,
 * around two calls of a picture-finishing callback. runTimes reads every task's schedstat into a
 * map by thread id; ranBetween keeps the threads whose time grew from one map to the next, minus
 * those excluded; drawing takes three looks, so that the two calls share the middle one, and
 * counts the threads that ran during both.
 */
#include "DriverThreads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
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
        // Skips "." and ".." and any name that is not wholly a number.
        if (end == entry->d_name || *end != '\0')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
        FILE* const stat = std::fopen(path.c_str(), "re");
        if (!stat)
            continue;
        unsigned long long ran = 0;
        // A thread whose file cannot be opened or read stays out of the map.
        if (std::fscanf(stat, "%llu", &ran) == 1)
            times[static_cast<pid_t>(id)] = ran;
        std::fclose(stat);
    }
    ::closedir(tasks);
    return times;
}

// The threads that ran between the two looks, other than those given.
std::set<pid_t> ranBetween(const std::map<pid_t, unsigned long long>& before,
                           const std::map<pid_t, unsigned long long>& after, std::initializer_list<pid_t> others)
{
    std::set<pid_t> ran;
    for (const auto& [id, time] : after) {
        const auto earlier = before.find(id);
        // A thread missing from the earlier look counts as having run once any time shows, such as
        // one started during the call with 3000 ns.
        const bool grew = earlier == before.end() ? time > 0 : time > earlier->second;
        if (grew && std::find(others.begin(), others.end(), id) == others.end())
            ran.insert(id);
    }
    return ran;
}

} // namespace

size_t DriverThreads::drawing(const std::function<void()>& finishPicture, std::initializer_list<pid_t> others)
{
    const std::map<pid_t, unsigned long long> start = runTimes();
    finishPicture();
    // This look ends the first call's interval and starts the second's.
    const std::map<pid_t, unsigned long long> between = runTimes();
    finishPicture();
    const std::set<pid_t> first = ranBetween(start, between, others);
    const std::set<pid_t> second = ranBetween(between, runTimes(), others);
    std::set<pid_t> both;
    // A thread that ran during only one of the two calls is dropped.
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(), std::inserter(both, both.end()));
    return both.size();
}
