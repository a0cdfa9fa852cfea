#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

// Moves of the file manager that never replace a file another writer put at the target.
namespace filemoves {

// What a copy across file systems obeys and reports to another thread; every part may be absent.
struct CopyWatch {
    // Looked at between chunks: once set, the copy stops, removes its partial target and gives
    // operation_canceled.
    const std::atomic<bool>* cancel = nullptr;
    // The size of each file the copy starts is added to total, each chunk written to copied.
    std::atomic<std::uint64_t>* total = nullptr;
    std::atomic<std::uint64_t>* copied = nullptr;
    // Runs on the copying thread after each chunk.
    std::function<void()> afterChunk;
};

// Whether anything, a dangling link included, has the path; false also when the answer is unknown.
bool isTaken(const std::filesystem::path& path, std::error_code& error);

// Whether a rename can take a file from one folder to the other: both are on one file system.
bool onOneFileSystem(const std::filesystem::path& folder, const std::filesystem::path& other, std::error_code& error);

// The file takes the target's place: renamed on one file system, copied and then removed across
// two. A target that exists, or appears meanwhile, is left as it is and gives file_exists. A
// partial copy is removed, and the source only goes once the copy and its folder entry are on the
// medium, so a power cut leaves at least one whole file.
std::error_code relocate(const std::filesystem::path& source, const std::filesystem::path& target,
                         const CopyWatch& watch = {});

} // namespace filemoves
