#include "support/ProcessProbe.h"

#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <fstream>
#include <sstream>
#include <string>

bool processIsRunning(int pid)
{
    // "pid (name) state ...": the name may hold blanks and parentheses, the state follows the last ')'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line))
        return false;
    const size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= line.size())
        return false;
    const char state = line[nameEnd + 2];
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
    for (int pid = 0; words >> pid;)
        pids.push_back(pid);
    return pids;
}
