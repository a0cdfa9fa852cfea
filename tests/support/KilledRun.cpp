/*
 * Fakes what a killed run leaves behind, and kills a real forked run at a chosen point. A record
 * is written through TemporaryRecord itself and copied back after that object is gone, so the
 * bytes are the real writer's but nothing holds them. killAtStop uses a pipe so that the parent
 * knows the child reached its stop before sending SIGKILL.
 */
#include "support/KilledRun.h"

#include "TemporaryRecord.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TemporaryRecord::Entry recordedEntry(TemporaryRecord::Role role, const fs::path& path)
{
    // stat follows symlinks, so the entry names the target. A failed stat is reported by the
    // expectation and leaves device and inode at zero.
    struct stat status = {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {role, path, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

void leaveRecordOfKilledRun(const fs::path& records, const std::vector<fs::path>& temporaries)
{
    std::vector<TemporaryRecord::Entry> entries;
    for (const fs::path& path : temporaries)
        entries.push_back(recordedEntry(TemporaryRecord::Role::Temporary, path));
    leaveRecordOfKilledRun(records, entries);
}

void leaveRecordOfKilledRun(const fs::path& records, const std::vector<TemporaryRecord::Entry>& entries)
{
    fs::create_directories(records);
    // Only names absent before the write are copied, so records already in the directory are left
    // untouched.
    const std::set<fs::path> before(fs::directory_iterator(records), fs::directory_iterator{});
    // The record its writer holds, as the kill leaves it: the same bytes under the same name, no lock.
    std::vector<std::pair<fs::path, std::string>> written;
    {
        TemporaryRecord held(records);
        ASSERT_FALSE(held.write(entries));
        for (const auto& record : fs::directory_iterator(records))
            if (!before.contains(record.path()))
                written.emplace_back(record.path(), readFile(record.path()));
    }
    // These writes come only after held has left its scope, so the files end up with the written
    // bytes while no TemporaryRecord object is alive.
    for (const auto& [record, bytes] : written)
        writeFile(record, bytes);
}

bool killAtStop(const std::function<void(const std::function<void()>& stop)>& work)
{
    int ready[2] = {-1, -1};
    if (::pipe(ready) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // In the child, stop writes one byte and then pauses for good, so the child is still
        // sitting at its stop when the kill arrives.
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
    // Waits at most 60 seconds. A child that ends first closes its end of the pipe, so read
    // returns 0 and reached is false.
    const bool reached = child > 0 && ::poll(&readable, 1, 60000) == 1 && ::read(ready[0], &stopped, 1) == 1;
    ::close(ready[0]);
    if (child < 0)
        return false;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
