#include "platform/Process.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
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

std::string readAll(int fd)
{
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return output;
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

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logPath)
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
    if (readEnd.get() >= 0)
        result.output = readAll(readEnd.get());
    result.exitStatus = waitForExit(pid);
    return result;
}

} // namespace platform
