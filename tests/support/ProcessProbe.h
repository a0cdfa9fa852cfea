#pragma once

#include "support/WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Whether the process exists and has not ended. An ended process that nobody has reaped yet (a
// zombie) counts as ended: an orphan's zombie stays where the first process does not reap.
bool processIsRunning(int pid);
// Waits until the process has ended; false when it still runs after the timeout.
bool waitUntilEnded(int pid, std::chrono::milliseconds timeout = HANG_BACKSTOP);
// The process ids a script wrote to the file, blank-separated; empty while it does not exist.
std::vector<int> readPids(const std::filesystem::path& file);
// The soft stack limit in the text of a /proc/<pid>/limits file, as it stands there ("8388608",
// "unlimited"); empty when the text holds none.
std::string softStackLimit(const std::string& limits);
// The soft stack limit of this process, written as /proc/<pid>/limits writes it.
std::string ownSoftStackLimit();
// Whether the text of a /proc/<pid>/status file lists the signal among the ignored or the blocked ones.
bool signalIgnored(const std::string& status, int signal);
bool signalBlocked(const std::string& status, int signal);
