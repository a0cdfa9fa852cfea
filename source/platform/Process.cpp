#include "platform/Process.h"

#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

using Clock = ProcessClock;

// Time a program ended early has to finish after SIGTERM before SIGKILL follows; sudo uses it to
// pass the SIGTERM on to the command it runs, which it may have put in a group of its own.
constexpr std::chrono::milliseconds END_GRACE{500};
// Without a process file descriptor (a kernel before 5.3) the end of a program is looked for this often.
constexpr int EXIT_CHECK_INTERVAL_MS = 20;

// The groups of the programs running now, for endRunningPrograms: a signal handler can read
// lock-free atomics, and few programs ever run at once. 0 marks a free slot.
std::array<std::atomic<pid_t>, 32> s_runningGroups{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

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

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

// What poll takes: -1 waits without end.
int pollTimeout(Clock::time_point end, bool canWaitForExit)
{
    int timeout = -1;
    if (end != NO_DEADLINE) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    if (!canWaitForExit && (timeout < 0 || timeout > EXIT_CHECK_INTERVAL_MS))
        timeout = EXIT_CHECK_INTERVAL_MS;
    return timeout;
}

struct Reaped {
    int exitStatus = -1;
    int signal = 0;
    std::chrono::microseconds cpuTime{0};
    size_t peakResident = 0;
};

std::chrono::microseconds microsecondsOf(const timeval& time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

// A started program. It is reaped only at the very end: until then neither its process id nor
// its group id can pass to another process, so signalling its group cannot hit a stranger.
class SpawnedProgram {
public:
    // Through syscall: Debian 12's declaration of pidfd_open lacks C linkage.
    explicit SpawnedProgram(pid_t pid) : m_pid(pid), m_process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)))
    {
        for (auto& group : s_runningGroups) {
            pid_t empty = 0;
            if (group.compare_exchange_strong(empty, pid)) {
                m_slot = &group;
                break;
            }
        }
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;
    ~SpawnedProgram()
    {
        if (m_reaped)
            return;
        endGroup();
        reap();
    }

    // -1 without one; readable once the program has ended.
    int processFd() const { return m_process.get(); }

    bool hasEnded() const
    {
        siginfo_t info = {};
        if (waitid(P_PID, m_pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return errno != EINTR;
        return info.si_pid == m_pid;
    }

    void endGroup()
    {
        kill(-m_pid, SIGTERM);
        waitForEnd(Clock::now() + END_GRACE);
        // Also for what the program started and left behind when it obeyed.
        killGroup();
    }

    // What is left of the group once the program has ended: helpers it started and left behind.
    void killGroup() { kill(-m_pid, SIGKILL); }

    // How the program ended, and the processor time it used.
    Reaped reap()
    {
        m_reaped = true;
        if (m_slot)
            m_slot->store(0);
        int status = 0;
        rusage usage = {};
        Reaped reaped;
        while (wait4(m_pid, &status, 0, &usage) < 0) {
            if (errno != EINTR)
                return reaped;
        }
        reaped.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        reaped.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        reaped.cpuTime = microsecondsOf(usage.ru_utime) + microsecondsOf(usage.ru_stime);
        reaped.peakResident = static_cast<size_t>(usage.ru_maxrss) << 10;
        return reaped;
    }

private:
    void waitForEnd(Clock::time_point end) const
    {
        while (!hasEnded() && Clock::now() < end) {
            pollfd process = {m_process.get(), POLLIN, 0};
            poll(&process, 1, pollTimeout(end, m_process.valid()));
        }
    }

    pid_t m_pid;
    UniqueFd m_process;
    std::atomic<pid_t>* m_slot = nullptr;
    bool m_reaped = false;
};

// One read a round, so that a program that never stops printing cannot keep the watch from its
// limits. False at the end of the output.
bool readAvailable(int fd, std::string& output)
{
    char buffer[65536];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0)
        output.append(buffer, static_cast<size_t>(got));
    return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

// Only what is in the pipe once the program has ended: processes it left behind may hold the
// pipe open, and go on writing to it, for ever. No more than a byte past the limit, which tells
// that the limit was passed.
void readRest(int fd, size_t maxOutput, std::string& output)
{
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0 || output.size() > maxOutput)
        return;
    const size_t room = maxOutput - output.size();
    if (room < static_cast<size_t>(pending))
        pending = static_cast<int>(room + 1);
    const size_t start = output.size();
    output.resize(start + static_cast<size_t>(pending));
    size_t got = 0;
    while (got < static_cast<size_t>(pending)) {
        const ssize_t chunk = read(fd, output.data() + start + got, static_cast<size_t>(pending) - got);
        if (chunk > 0)
            got += static_cast<size_t>(chunk);
        else if (chunk == 0 || errno != EINTR)
            break;
    }
    output.resize(start + got);
}

enum class Ending { Exited, TimedOut, Stopped, TooMuchOutput };

// Collects the output from readEnd (when open) until the program ends, the end passes, the
// output passes its limit or the stop event is signalled.
Ending watch(const SpawnedProgram& program, int readEnd, int stopEvent, Clock::time_point end, size_t maxOutput,
             std::string& output)
{
    enum { OUTPUT, PROCESS, STOP };
    for (;;) {
        if (output.size() > maxOutput)
            return Ending::TooMuchOutput;
        if (program.hasEnded()) {
            if (readEnd >= 0)
                readRest(readEnd, maxOutput, output);
            return output.size() > maxOutput ? Ending::TooMuchOutput : Ending::Exited;
        }
        if (Clock::now() >= end)
            return Ending::TimedOut;
        // poll leaves out negative descriptors.
        std::array<pollfd, 3> watched = {{{readEnd, POLLIN, 0}, {program.processFd(), POLLIN, 0}, {stopEvent, POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), pollTimeout(end, program.processFd() >= 0)) <= 0)
            continue;
        if (watched[STOP].revents != 0)
            return Ending::Stopped;
        if (watched[OUTPUT].revents != 0 && !readAvailable(readEnd, output))
            readEnd = -1;
    }
}

Clock::time_point endOf(const ProcessLimits& limits)
{
    if (limits.timeout <= NO_TIMEOUT)
        return limits.deadline;
    return std::min(limits.deadline, Clock::now() + limits.timeout);
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logPath,
                         const ProcessLimits& limits, int input)
{
    ProcessResult result;
    if (argv.empty())
        return result;
    if (limits.stop.stop_requested()) {
        result.stopped = true;
        return result;
    }
    const Clock::time_point end = endOf(limits);

    const auto failed = [&result](int error) {
        result.startError = error;
        return result;
    };
    UniqueFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid())
        return failed(errno);
    UniqueFd readEnd;
    UniqueFd writeEnd;
    if (logPath.empty()) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return failed(errno);
        readEnd = UniqueFd(fds[0]);
        writeEnd = UniqueFd(fds[1]);
        // Only this side: the program's writes keep blocking as usual.
        if (fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) != 0)
            return failed(errno);
    } else {
        // A FIFO there without a reader would hold the open for good: it fails the call instead.
        // The program's writes block as usual.
        writeEnd = UniqueFd(open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644));
        if (!writeEnd.valid())
            return failed(errno);
        const int flags = fcntl(writeEnd.get(), F_GETFL);
        if (flags < 0 || fcntl(writeEnd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return failed(errno);
    }
    UniqueFd stopEvent(limits.stop.stop_possible() ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
    if (limits.stop.stop_possible() && !stopEvent.valid())
        return failed(errno);
    // Declared after the event, so it is gone (and no longer running in the stopping thread) before
    // the event is closed.
    const std::stop_callback wake(limits.stop, [fd = stopEvent.get()] { eventfd_write(fd, 1); });

    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), input >= 0 ? input : devNull.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO);
    if (!logPath.empty())
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO);
    // A group of its own, which the program's own children join: ending the group ends them all.
    SpawnAttributes attributes;
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(attributes.get(), 0);
    // An ignored signal stays ignored across exec, and the calling thread's mask is inherited: a
    // program must die of a closed pipe as usual, and see the SIGTERM that ends it.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    posix_spawnattr_setsigmask(attributes.get(), &unblocked);

    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (const int error = posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ))
        return failed(error);
    result.started = true;
    writeEnd.reset();
    SpawnedProgram program(pid);
    const Ending ending = watch(program, readEnd.get(), stopEvent.get(), end, limits.maxOutput, result.output);
    if (ending == Ending::Exited)
        program.killGroup();
    else
        program.endGroup();
    const Reaped reaped = program.reap();
    if (result.output.size() > limits.maxOutput)
        result.output.resize(limits.maxOutput);
    result.exitStatus = ending == Ending::Exited ? reaped.exitStatus : -1;
    result.signal = reaped.signal;
    result.cpuTime = reaped.cpuTime;
    result.peakResident = reaped.peakResident;
    result.timedOut = ending == Ending::TimedOut;
    result.stopped = ending == Ending::Stopped;
    result.tooMuchOutput = ending == Ending::TooMuchOutput;
    return result;
}

UniqueFd inputFileOf(std::string_view bytes)
{
    UniqueFd file(memfd_create("input", MFD_CLOEXEC));
    if (!file.valid())
        return file;
    if (writeAll(file.get(), bytes) || lseek(file.get(), 0, SEEK_SET) != 0)
        return UniqueFd();
    return file;
}

void endRunningPrograms()
{
    for (const auto& group : s_runningGroups) {
        const pid_t pid = group.load();
        if (pid > 0)
            kill(-pid, SIGKILL);
    }
}

} // namespace platform
