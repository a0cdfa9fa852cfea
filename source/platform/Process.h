#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;  // the program could be started at all
    int exitStatus = -1;   // its exit status; -1 when it did not exit normally or was ended
    bool timedOut = false; // it was ended because it did not finish in time
    bool stopped = false;  // it was ended, or not started, because a stop was requested
    std::string output;    // its standard output, when collected
};

using ProcessClock = std::chrono::steady_clock;

// No time limit: the call waits for the program however long it runs.
constexpr std::chrono::milliseconds NO_TIMEOUT{0};
constexpr ProcessClock::time_point NO_DEADLINE = ProcessClock::time_point::max();

// A running program is ended at whichever of these comes first.
struct ProcessLimits {
    std::chrono::milliseconds timeout = NO_TIMEOUT;  // counted from this call's start
    ProcessClock::time_point deadline = NO_DEADLINE; // a time that several calls can share
    std::stop_token stop = {};                       // a stop requested ends the program at once
};

// Runs a program found on PATH with an argument vector: no shell is involved, so no argument can
// change what runs. Standard input is /dev/null. With an empty logPath standard output is
// collected (standard error is left as it is); otherwise both are appended to logPath.
// Blocks until the program ends, or until a limit ends it: then the program and the processes it
// started (its process group) are sent SIGTERM and, after a short grace, SIGKILL, and the
// program is reaped; what it printed until then is kept. Collecting ends when the program has
// ended, even while processes it left behind still hold its output open.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logPath = {},
                         const ProcessLimits& limits = {});

// Kills the programs that calls are running now, with their groups, for a process about to end
// without its destructors; safe in a signal handler. The calls return as for a program killed.
void endRunningPrograms();

} // namespace platform
