/*
 * Starts a child process with fork and execve, with its stdout and stderr sent to a temporary file
 * that the parent reads back. A waitpid poll records the status once the child ends. After that
 * status is cached, signal() does nothing and wait() returns it without polling. The destructor
 * kills and reaps a child that is still running, then removes the file.
 */
#include "support/ChildProcess.h"

#include "support/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory,
                           const std::vector<std::string>& extraEnvironment)
{
    // mkstemp fills in the XXXXXX in place, so pattern then names the file; on failure nothing is
    // forked and started() stays false.
    char pattern[] = "/tmp/tarsel-child-XXXXXX";
    const int outputFd = mkstemp(pattern);
    if (outputFd < 0)
        return;
    m_outputPath = pattern;

    // The extras are appended after the inherited entries rather than replacing them.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    // Everything the child needs is built before fork: only async-signal-safe calls follow it.
    std::vector<char*> args;
    // Pointers into the caller's and the local strings, which outlive the fork.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // A failed fork returns -1, which lands in m_pid, so started() is false.
    const pid_t pid = fork();
    if (pid == 0) {
        // Stdin comes from /dev/null so the child cannot read the test's input; stdout and stderr
        // share the output file.
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(outputFd, STDOUT_FILENO);
        dup2(outputFd, STDERR_FILENO);
        // wait() sees 126 for a failed chdir and 127 for a failed exec.
        if (chdir(workingDirectory.c_str()) != 0)
            _exit(126);
        // execve does not search PATH, so argv[0] must be a path to the program.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent closes its copy; the child keeps the file open through its duplicated
    // descriptors.
    close(outputFd);
    m_pid = pid;
}

ChildProcess::~ChildProcess()
{
    // Reaps the killed child with a five-second bound.
    if (isRunning()) {
        kill(m_pid, SIGKILL);
        wait(std::chrono::seconds(5));
    }
    std::error_code ignored;
    // The error_code overload keeps a missing file, or the empty path left by a failed mkstemp,
    // from throwing.
    std::filesystem::remove(m_outputPath, ignored);
}

void ChildProcess::signal(int signalNumber)
{
    // No signal once the status is recorded, since the reaped pid may have been reused.
    if (m_pid > 0 && !m_status)
        kill(m_pid, signalNumber);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms until the child is reaped or the deadline passes.
    while (m_pid > 0 && !m_status) {
        int status = 0;
        const pid_t result = waitpid(m_pid, &status, WNOHANG);
        if (result == m_pid) {
            // A death by signal is stored negated, e.g. SIGKILL gives -9.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

bool ChildProcess::isRunning()
{
    // A zero timeout makes wait() poll exactly once.
    return m_pid > 0 && !wait(std::chrono::milliseconds(0));
}

std::string ChildProcess::output() const
{
    return readFile(m_outputPath);
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Re-reads the whole file every 20 ms, and once more after the deadline, so even a zero
    // timeout checks once.
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return output().find(text) != std::string::npos;
}
