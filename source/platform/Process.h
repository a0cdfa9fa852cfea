#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
    bool started = false;  // the program could be started at all
    int exitStatus = -1;   // its exit status; -1 when it did not exit normally
    std::string output;    // its standard output, when collected
};

// Runs a program found on PATH with an argument vector: no shell is involved, so no argument can
// change what runs. Standard input is /dev/null. With an empty logPath standard output is
// collected (standard error is left as it is); otherwise both are appended to logPath.
// Blocks until the program ends.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logPath = {});

} // namespace platform
