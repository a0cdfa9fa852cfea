#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A real child process with its standard output and error captured into a file. Every wait is
// bounded; the destructor kills a child that is still running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory,
                 const std::vector<std::string>& extraEnvironment = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool started() const { return m_pid > 0; }
    int pid() const { return m_pid; }
    void signal(int signalNumber);
    // Exit status, or nothing when the child has not ended in time (or died of a signal: -signal).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool isRunning();
    std::string output() const;
    // Waits until the output contains the text.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;

private:
    int m_pid = -1;
    std::optional<int> m_status;
    std::filesystem::path m_outputPath;
};
