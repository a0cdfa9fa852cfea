#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

// Whether the process exists and has not ended. An ended process that nobody has reaped yet (a
// zombie) counts as ended: an orphan's zombie stays where the first process does not reap.
bool processIsRunning(int pid);
// Waits until the process has ended; false when it still runs after the timeout.
bool waitUntilEnded(int pid, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The process ids a script wrote to the file, blank-separated; empty while it does not exist.
std::vector<int> readPids(const std::filesystem::path& file);
