#pragma once

#include "MediaPlaces.h"
#include "TemporaryRecord.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <system_error>
#include <type_traits>
#include <vector>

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
    // A link whose text leads to its file from where it is and would not from the target's folder.
    LinkWouldBreak = 3,
    // A link to be moved to a medium that has none (FAT).
    NoLinksThere = 4,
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
    // Runs on the copying thread once the copy has its final name, before the source stands
    // aside, with the target's path.
    std::function<void(const std::filesystem::path&)> afterRename;
    // Runs on the copying thread once the copy has its final name and the source stands aside
    // under a name of the library's own, just before the last look at the source and its removal,
    // with the name it stands under.
    std::function<void(const std::filesystem::path&)> beforeRemoval;
    // Runs on the copying thread once the source is gone, before the move's record goes, with the
    // source's path.
    std::function<void(const std::filesystem::path&)> afterRemoval;
    // Copies where a rename would do, so that tests take the copy path on one file system.
    bool copyAlways = false;
    // Only renames: where the file would have to be copied (another file system, or the same one
    // under another mount) the move gives cross_device_link and nothing is touched, so that the
    // caller can run the copy where it can be watched and cancelled.
    bool renameOnly = false;
    // Where a copy records what it makes (TemporaryRecord), so that a later run settles what a
    // kill leaves of it; without it a kill leaves the files for anyone to sort out.
    std::filesystem::path records;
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
// only once it is whole on the medium. Then the source stands aside under a name of the library's
// own (sheetnames::isMovedSource) and goes from there. Both names, the source's and the target's
// are in the move's record from before the copy starts, so whatever moment a kill or a power cut
// stops the move at, settle leaves one whole file under a final name: the source, unless the move
// had come to its end. A source that changes during the copy, or whose name holds another file
// by the copy's end (an editor's save, a sync tool's rename), gives MoveError::SourceChanged and
// stays as it is, without a copy; so does one that another program holds open for writing, or
// opens so before it is removed, with MoveError::SourceInUse. A source removed meanwhile by
// someone else ends a complete copy as a finished move. A symbolic link is moved itself, as mv
// does, the file it leads to left where it is.
std::error_code relocate(const std::filesystem::path& source, const std::filesystem::path& target,
                         const CopyWatch& watch = {});

// What settle made of a record.
enum class Settled {
    Done,
    // Not a record of ours: it names a file outside the media folders, or a temporary under a name
    // the library does not make. Nothing it names was touched.
    Refused,
    // A stop came before the record was settled; the next run settles it.
    Stopped,
};

// Settles what the record of a run that is gone names, in the media folders only: the temporaries
// it made go while they are still as made, and a copy under its final name goes when its source
// is whole and holds the same bytes, where it stood or put back from where it stood aside. A
// source gone, or changed, or a name that holds another file by now, leaves the copy where it is:
// so a record nobody's run wrote loses no file outside the library's own temporaries.
Settled settle(const std::vector<TemporaryRecord::Entry>& entries, const MediaPlaces& places,
               std::stop_token stop = {});

} // namespace filemoves

template <>
struct std::is_error_code_enum<filemoves::MoveError> : std::true_type {};
