#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;  // the program could be started at all
    int exitStatus = -1;   // its exit status; -1 when it did not exit normally
    bool timedOut = false; // it was ended because it did not finish in time
    std::string output;    // its standard output, when collected
};

// No time limit: the call waits for the program however long it runs.
constexpr std::chrono::milliseconds NO_TIMEOUT{0};

// Runs a program found on PATH with an argument vector: no shell is involved, so no argument can
// change what runs. Standard input is /dev/null. With an empty logPath standard output is
// collected (standard error is left as it is); otherwise both are appended to logPath.
// Blocks until the program ends; with a timeout, a program still running when it has passed is
// killed, and what it printed until then is kept.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logPath = {},
                         std::chrono::milliseconds timeout = NO_TIMEOUT);

} // namespace platform
