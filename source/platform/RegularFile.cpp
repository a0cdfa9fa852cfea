#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

UniqueFd openRegularFile(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat status = {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return UniqueFd();
    return fd;
}

std::string descriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace platform
