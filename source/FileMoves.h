#pragma once

#include <filesystem>
#include <system_error>

// Moves of the file manager that never replace a file another writer put at the target.
namespace filemoves {

// Whether anything, a dangling link included, has the path; false also when the answer is unknown.
bool isTaken(const std::filesystem::path& path, std::error_code& error);

// The file takes the target's place: renamed on one file system, copied and then removed across
// two. A target that exists, or appears meanwhile, is left as it is and gives file_exists. A
// partial copy is removed, and the source only goes once the copy is complete.
std::error_code relocate(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace filemoves
