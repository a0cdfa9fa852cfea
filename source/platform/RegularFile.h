#pragma once

#include "platform/UniqueFd.h"

#include <string>

namespace platform {

// A descriptor of path when it names a regular file (through links too), else an invalid one.
// The descriptor only locates the file: a FIFO is never waited on and a device never opened,
// so neither can block the caller or act on the open.
UniqueFd openRegularFile(const std::string& path);
// A name that opens the very file fd refers to, whatever has become of its path since.
std::string descriptorPath(int fd);

} // namespace platform
