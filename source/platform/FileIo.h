#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// errno of the calling thread, as the error of the call that just failed.
std::error_code lastError();

// The folder that holds file: "." for a bare name.
std::filesystem::path folderOf(const std::filesystem::path& file);

// Writes every byte to fd, over short writes and interrupts.
std::error_code writeAll(int fd, std::string_view bytes);

// Appends what fd holds up to its end, over short reads and interrupts, but no more than limit + 1
// bytes in all: content longer than limit tells that there is more.
std::error_code readAll(int fd, size_t limit, std::string& content);

// A new or renamed name is only on the medium once its folder is: flushes the folder of file. A
// file system that cannot flush a folder (EINVAL) keeps its entries some other way; any other
// failure is the caller's, as the name may still be lost.
std::error_code flushFolderOf(const std::filesystem::path& file);

// A file of our own that another process, or a later run, must not take for a leftover.
struct LockedFile {
    UniqueFd fd;
    std::filesystem::path path;
};

// Makes a file under a fresh name from pattern (mkstemp's, ending in XXXXXX), exclusively, and
// holds a lock on it for as long as fd is open. A medium without locks gets the file unlocked.
std::error_code createLockedFile(const std::filesystem::path& pattern, LockedFile& file);
// Whether name is one those calls make from prefix followed by the six X: the prefix exactly, then
// six letters or digits.
bool isFreshName(const std::string& name, const std::string& prefix);
// The same in the folder open as folder (or AT_FDCWD), never through a link at the new name;
// pattern and the path given back are relative to it.
std::error_code createLockedFileAt(int folder, const std::filesystem::path& pattern, LockedFile& file);

} // namespace platform
