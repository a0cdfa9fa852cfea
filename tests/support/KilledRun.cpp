#include "support/KilledRun.h"

#include "TemporaryRecord.h"

#include <gtest/gtest.h>

#include <set>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

void leaveRecordOfKilledRun(const fs::path& records, const std::vector<fs::path>& temporaries)
{
    std::vector<TemporaryRecord::Entry> entries;
    for (const fs::path& path : temporaries) {
        struct stat status = {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        entries.push_back({TemporaryRecord::Role::Temporary, path, static_cast<std::uint64_t>(status.st_dev),
                           static_cast<std::uint64_t>(status.st_ino)});
    }
    fs::create_directories(records);
    const std::set<fs::path> before(fs::directory_iterator(records), fs::directory_iterator{});
    // The record its writer holds, as the kill leaves it: the same bytes, no lock.
    TemporaryRecord held(records);
    ASSERT_FALSE(held.write(entries));
    const std::set<fs::path> after(fs::directory_iterator(records), fs::directory_iterator{});
    for (const fs::path& record : after)
        if (!before.contains(record))
            fs::copy_file(record, records / (record.filename().string() + "-killed"));
}

bool killAtStop(const std::function<void(const std::function<void()>& stop)>& work)
{
    int ready[2] = {-1, -1};
    if (::pipe(ready) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        work([&] {
            [[maybe_unused]] const ssize_t written = ::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        });
        ::_exit(1);
    }
    ::close(ready[1]);
    pollfd readable = {ready[0], POLLIN, 0};
    char stopped = 0;
    const bool reached = child > 0 && ::poll(&readable, 1, 60000) == 1 && ::read(ready[0], &stopped, 1) == 1;
    ::close(ready[0]);
    if (child < 0)
        return false;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
