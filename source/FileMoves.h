#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <type_traits>

// Moves of the file manager that never replace a file another writer put at the target.
namespace filemoves {

// A copy writes and flushes in steps of this size: the bytes written and not yet on the medium
// are at most two steps, so a cancel, the final flush and the end of a run wait for little.
constexpr std::uint64_t FLUSH_STEP = 4 << 20;

// Failures of a move of our own, beside the system's.
enum class MoveError {
    // The source was written to or cut while it was copied, a clip still arriving over the
    // network: the copy is not the file.
    SourceChanged = 1,
    // Another program has the source open for writing, or opened it so during the copy: a
    // download that stalls, an upload that goes on later. Its bytes would go into a removed file.
    SourceInUse = 2,
};

std::error_code make_error_code(MoveError error);

// One wait of a copy for its bytes to reach the medium.
struct FlushWait {
    // Bytes written to the copy so far.
    std::uint64_t written = 0;
    // Bytes on the medium before the wait, and once it is over.
    std::uint64_t flushed = 0;
    std::uint64_t flushedAfter = 0;
};

// What a copy across file systems obeys and reports to another thread; every part may be absent.
struct CopyWatch {
    // Looked at between chunks and before the copy takes its final name: once set, the copy
    // stops, removes what it wrote and gives operation_canceled.
    const std::atomic<bool>* cancel = nullptr;
    // The size of each file the copy starts is added to total, each step on the medium to copied.
    std::atomic<std::uint64_t>* total = nullptr;
    std::atomic<std::uint64_t>* copied = nullptr;
    // Runs on the copying thread after each chunk written.
    std::function<void()> afterChunk;
    // Runs on the copying thread before each wait for the medium; tests and benchmarks slow it.
    std::function<void(const FlushWait&)> beforeFlush;
    // Runs on the copying thread once the copy is whole on the medium, just before it takes its
    // final name, with the temporary's path.
    std::function<void(const std::filesystem::path&)> beforeRename;
    // Copies where a rename would do, so that tests take the copy path on one file system.
    bool copyAlways = false;
};

// Whether anything, a dangling link included, has the path; false also when the answer is unknown.
bool isTaken(const std::filesystem::path& path, std::error_code& error);

// Whether a rename can take a file from one folder to the other: both are on one file system.
bool onOneFileSystem(const std::filesystem::path& folder, const std::filesystem::path& other, std::error_code& error);

// The file takes the target's place: renamed on one file system, copied and then removed across
// two. A target that exists, or appears meanwhile, is left as it is and gives file_exists; a
// target's medium without room for the file gives no_space_on_device before anything is written.
// The copy is written under a temporary name of the library's own (sheetnames::isMoveCopy), with
// the source's mode and times, locked until it has its final name, and takes the target's name
// only once it is whole on the medium; the source goes once that name is on the medium too, so a
// power cut at any moment leaves one whole file under a final name. A source that changes during
// the copy gives MoveError::SourceChanged and stays as it is, without a copy; so does one that
// another program holds open for writing, or opens so before it is removed, with
// MoveError::SourceInUse. A source removed meanwhile by someone else ends a complete copy as a
// finished move.
std::error_code relocate(const std::filesystem::path& source, const std::filesystem::path& target,
                         const CopyWatch& watch = {});

// Removes a temporary copy that no copy is writing any longer (a power cut or a kill left it):
// a regular file, not a link, under a copy's own name. False when it is in use, is no copy of
// ours or cannot be removed.
bool removeLeftoverCopy(const std::filesystem::path& path);

} // namespace filemoves

template <>
struct std::is_error_code_enum<filemoves::MoveError> : std::true_type {};
