#pragma once

#include "platform/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;       // the program could be started at all
    int startError = 0;         // why it could not be started (an errno value), when it was not
    int exitStatus = -1;        // its exit status; -1 when it did not exit normally or was ended
    int signal = 0;             // the signal that ended it, when one did
    bool timedOut = false;      // it was ended because it did not finish in time
    bool stopped = false;       // it was ended, or not started, because a stop was requested
    bool tooMuchOutput = false; // it was ended because it printed more than the limit allows
    std::string output;         // its standard output, when collected; never more than the limit
    // The processor time it used, user and system, with that of the children it waited for: what
    // tells a program ended by its limit of processor time, whichever signal ended it.
    std::chrono::microseconds cpuTime{0};
    // The most memory it held resident at once (bytes), the children it waited for included.
    size_t peakResident = 0;
};

using ProcessClock = std::chrono::steady_clock;

// No time limit: the call waits for the program however long it runs.
constexpr std::chrono::milliseconds NO_TIMEOUT{0};
constexpr ProcessClock::time_point NO_DEADLINE = ProcessClock::time_point::max();
constexpr size_t NO_OUTPUT_LIMIT = SIZE_MAX;

// A running program is ended at whichever of these comes first.
struct ProcessLimits {
    std::chrono::milliseconds timeout = NO_TIMEOUT;  // counted from this call's start
    ProcessClock::time_point deadline = NO_DEADLINE; // a time that several calls can share
    std::stop_token stop = {};                       // a stop requested ends the program at once
    size_t maxOutput = NO_OUTPUT_LIMIT;              // collected output beyond this ends the program
};

// Runs a program found on PATH with an argument vector: no shell is involved, so no argument can
// change what runs. Standard input is the input descriptor when one is given, else /dev/null; the
// program starts with no signal blocked and SIGPIPE at its default, whatever this process does
// with them. With an empty logPath standard output is collected (standard error is left as it
// is); otherwise both are appended to logPath. Blocks until the program ends, or until a limit
// ends it: then the program and the processes it started (its process group) are sent SIGTERM
// and, after a short grace, SIGKILL, and the program is reaped; what it printed until then is
// kept, up to maxOutput. Collecting ends when the program has ended, even while processes it left
// behind still hold its output open; what is left of its group then is killed, so that no call
// leaves a process behind.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logPath = {},
                         const ProcessLimits& limits = {}, int input = -1);

// Bytes for a program's standard input, in an unnamed file in memory that it reads from the start:
// nothing need be written while it runs, and no name on disk can be swapped. Invalid when it
// cannot be made.
UniqueFd inputFileOf(std::string_view bytes);

// Kills the programs that calls are running now, with their groups, for a process about to end
// without its destructors; safe in a signal handler. The calls return as for a program killed.
void endRunningPrograms();

} // namespace platform
