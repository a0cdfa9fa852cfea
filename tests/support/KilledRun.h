#pragma once

#include "TemporaryRecord.h"

#include <filesystem>
#include <functional>
#include <vector>

// Leaves in records what a run killed after it had made the temporaries leaves there: a whole
// record of them that nobody holds any longer.
void leaveRecordOfKilledRun(const std::filesystem::path& records,
                            const std::vector<std::filesystem::path>& temporaries);
// The same for a record of any entries, as a killed run or anyone else may leave one.
void leaveRecordOfKilledRun(const std::filesystem::path& records, const std::vector<TemporaryRecord::Entry>& entries);
// The entry of the file at path (followed where it leads) in the given role.
TemporaryRecord::Entry recordedEntry(TemporaryRecord::Role role, const std::filesystem::path& path);

// Runs work in a forked child, as the mixer runs a move, and kills the child by SIGKILL the moment
// work calls the stop it is handed. False when the child ended, or never got there within a
// backstop that only a hang reaches.
bool killAtStop(const std::function<void(const std::function<void()>& stop)>& work);
