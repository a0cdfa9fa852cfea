/*
 * Finds files through a locating O_PATH descriptor and reopens them for reading through
 * /proc/self/fd. It finds where written data ends by walking the file's holes. Reads use pread and
 * retry on EINTR.
 */
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Holes walked past before the end is looked for; a file of more keeps its size as its end.
constexpr int MAX_HOLES = 1024;

} // namespace

UniqueFd openRegularFile(const std::string& path)
{
    // O_PATH grants no read access, so fstat checks the file type before anything really opens the
    // file.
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

UniqueFd openForReading(int fd)
{
    return UniqueFd(::open(descriptorPath(fd).c_str(), O_RDONLY | O_CLOEXEC));
}

int64_t dataEnd(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return -1;
    const off_t size = status.st_size;
    off_t at = 0;
    // A 100-byte file with data at 0–40 and a hole at 40–100 works like this: SEEK_HOLE from 0
    // gives 40, then SEEK_DATA from 40 fails with ENXIO, so the end is 40. Data after a hole moves
    // the search on.
    for (int holes = 0; holes < MAX_HOLES && at < size; ++holes) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        if (hole < 0 || hole >= size)
            return size;
        const off_t data = ::lseek(fd, hole, SEEK_DATA);
        if (data < 0)
            return errno == ENXIO ? hole : size;
        at = data;
    }
    return size;
}

int64_t readAt(int fd, uint8_t* buffer, size_t size, int64_t offset)
{
    while (true) {
        // pread leaves the descriptor's own offset unchanged, so reads at different offsets do not
        // disturb it.
        const ssize_t count = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (count >= 0)
            return count;
        if (errno != EINTR)
            return -errno;
    }
}

} // namespace platform
