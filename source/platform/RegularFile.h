#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A descriptor of path when it names a regular file (through links too), else an invalid one.
// The descriptor only locates the file: a FIFO is never waited on and a device never opened,
// so neither can block the caller or act on the open.
UniqueFd openRegularFile(const std::string& path);
// A name that opens the very file fd refers to, whatever has become of its path since.
std::string descriptorPath(int fd);
// A descriptor that reads the file fd refers to (a locating one included), with an offset of its
// own; invalid when the file cannot be read.
UniqueFd openForReading(int fd);
// Where the data of the file open at fd ends: a file laid out ahead and cut short (a recorder's,
// at a power loss) ends in a hole, sparse or allocated but never written, that reads as zeros and
// that the file system tells of. Its size where it tells of none; -1 when fd tells nothing.
int64_t dataEnd(int fd);
// Reads up to size bytes at offset, over interrupts: the count read, 0 at the end of the file,
// or -errno.
int64_t readAt(int fd, uint8_t* buffer, size_t size, int64_t offset);

} // namespace platform
