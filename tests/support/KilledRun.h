#pragma once

#include <filesystem>
#include <functional>
#include <vector>

// Leaves in records what a run killed after it had made the temporaries leaves there: a whole
// record of them that nobody holds any longer.
void leaveRecordOfKilledRun(const std::filesystem::path& records,
                            const std::vector<std::filesystem::path>& temporaries);

// Runs work in a forked child, as the mixer runs a move, and kills the child by SIGKILL the moment
// work calls the stop it is handed. False when the child ended, or never got there within a
// backstop that only a hang reaches.
bool killAtStop(const std::function<void(const std::function<void()>& stop)>& work);
