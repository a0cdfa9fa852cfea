#pragma once

#include <cstdint>
#include <optional>

// The identity of a file and the stamps of its last change: a file replaced, written or touched
// since they were taken has others.
struct FileStamps {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamps&) const = default;
    auto operator<=>(const FileStamps&) const = default;
    // Those of the regular file fd is open on; nothing for anything else.
    static std::optional<FileStamps> of(int fd);
    // Those of the regular file named path itself, a link not followed; nothing for anything else.
    static std::optional<FileStamps> at(const char* path);
};
