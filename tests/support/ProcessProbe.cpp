/*
 * Probes processes and limits from text that /proc and getrlimit give. It tells whether a pid is
 * alive, waits for one to end, reads pid lists, picks the soft stack limit out of a limits file,
 * and tests signal bits in a status file. The parsers take text already read, so they serve any
 * process's files.
 */
#include "support/ProcessProbe.h"

#include "support/TempDir.h"

#include <fstream>
#include <sstream>
#include <string>

#include <sys/resource.h>

bool processIsRunning(int pid)
{
    // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the last ')'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A non-positive pid, or a stat file that cannot be read because the process is gone, reads as
    // not running.
    if (pid <= 0 || !std::getline(stat, line))
        return false;
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size())
        return false;
    // Two past the last ')' skips ") " to the state: "42 (a) b) S 1" gives 'S'.
    const char state = line[nameEnd + 2];
    // Zombie and dead processes count as ended, although their /proc entry stays until they are
    // reaped.
    return state != 'Z' && state != 'X';
}

bool waitUntilEnded(int pid, std::chrono::milliseconds timeout)
{
    return waitUntil([pid] { return !processIsRunning(pid); }, timeout);
}

std::vector<int> readPids(const std::filesystem::path& file)
{
    std::vector<int> pids;
    std::istringstream words(readFile(file));
    // Reading stops at the first word that is not a number.
    for (int pid = 0; words >> pid;)
        pids.push_back(pid);
    return pids;
}

std::string softStackLimit(const std::string& limits)
{
    // "Max stack size            8388608              unlimited            bytes"
    const std::string name = "Max stack size";
    const size_t start = limits.find(name);
    if (start == std::string::npos)
        return {};
    // The soft limit is the first field after the name, "8388608" in the example; the result is
    // empty when that line is missing.
    std::istringstream fields(limits.substr(start + name.size()));
    std::string soft;
    fields >> soft;
    return soft;
}

std::string ownSoftStackLimit()
{
    rlimit limit = {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0)
        return {};
    // Infinity is spelled as /proc limits spells it, so the two results compare as strings.
    return limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
}

namespace {

// The set on a line such as "SigIgn:\t0000000000001000": bit n - 1 stands for signal n.
bool signalInSet(const std::string& status, const std::string& field, int signal)
{
    const size_t start = status.find("\n" + field + ":");
    // The mask holds 64 bits, so only signals 1 to 64 can be in it.
    if (start == std::string::npos || signal < 1 || signal > 64)
        return false;
    // Skipping the newline, name and colon leaves the tab, which >> passes over. For signal 13 in
    // 0x1000, shifting right by 12 leaves bit 1.
    std::istringstream value(status.substr(start + field.size() + 2));
    unsigned long long set = 0;
    value >> std::hex >> set;
    return (set >> (signal - 1)) & 1;
}

} // namespace

bool signalIgnored(const std::string& status, int signal)
{
    return signalInSet(status, "SigIgn", signal);
}

bool signalBlocked(const std::string& status, int signal)
{
    return signalInSet(status, "SigBlk", signal);
}
