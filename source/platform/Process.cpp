#include "platform/Process.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

using Clock = std::chrono::steady_clock;

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : m_limited(timeout > NO_TIMEOUT), m_at(Clock::now() + timeout)
    {
    }

    // What poll takes: -1 waits without end.
    int pollTimeout() const
    {
        if (!m_limited)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_at - Clock::now()).count();
        return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
    }

private:
    bool m_limited;
    Clock::time_point m_at;
};

// False when the deadline passed first.
bool waitReadable(int fd, const Deadline& deadline)
{
    for (;;) {
        pollfd readable = {fd, POLLIN, 0};
        const int ready = poll(&readable, 1, deadline.pollTimeout());
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

// Reads to the end of the output; false when the deadline passed first.
bool readAll(int fd, std::string& output, const Deadline& deadline)
{
    char buffer[4096];
    for (;;) {
        if (!waitReadable(fd, deadline))
            return false;
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return true;
    }
}

int waitForExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// False when the deadline passed first. Without a process file descriptor (a kernel before 5.3)
// the wait has no limit.
bool waitForEnd(pid_t pid, const Deadline& deadline)
{
    // Through syscall: Debian 12's declaration of pidfd_open lacks C linkage.
    UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    return !process.valid() || waitReadable(process.get(), deadline);
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logPath,
                         std::chrono::milliseconds timeout)
{
    ProcessResult result;
    if (argv.empty())
        return result;

    UniqueFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    UniqueFd readEnd;
    UniqueFd writeEnd;
    if (logPath.empty()) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return result;
        readEnd = UniqueFd(fds[0]);
        writeEnd = UniqueFd(fds[1]);
    } else {
        writeEnd = UniqueFd(open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    }
    if (devNull.get() < 0 || writeEnd.get() < 0)
        return result;

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), devNull.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    if (!logPath.empty())
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0)
        return result;
    result.started = true;
    writeEnd.reset();
    const Deadline deadline(timeout);
    const bool outputEnded = readEnd.get() < 0 || readAll(readEnd.get(), result.output, deadline);
    if (!outputEnded || !waitForEnd(pid, deadline)) {
        kill(pid, SIGKILL);
        result.timedOut = true;
    }
    result.exitStatus = waitForExit(pid);
    return result;
}

} // namespace platform
