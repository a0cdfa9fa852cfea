#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether a file written whole is on the medium, with its name, before the write counts as done.
enum class Flush { Synced, Cached };

struct WholeFileWrite {
    bool written = false;
    // Why not, for a message: what could not be done to which file, and the system's reason.
    std::string failure;
};

struct WholeFileRead {
    // None when nothing could be read, or when the path names no regular file.
    std::optional<std::string> content;
    // Set when a regular file is there and could not be read (a failing medium): its content is
    // unknown, not absent.
    std::string failure;
};

// Writes bytes as path, whole or not at all: into temporary, made afresh beside it, then renamed
// over path. Whatever stands at the temporary name is removed first, never opened or followed.
// Synced, the write counts only once the content and the name are both on the medium.
WholeFileWrite writeWholeFile(const std::string& path, const std::string& temporary, std::string_view bytes,
                              Flush flush);

// The content of path when it names a regular file (through links too); anything else is never
// opened for reading, so a FIFO cannot hold the caller. No more than limit + 1 bytes are read: a
// content longer than limit tells that the file is larger.
WholeFileRead readWholeFile(const std::string& path, size_t limit = SIZE_MAX - 1);

} // namespace platform
