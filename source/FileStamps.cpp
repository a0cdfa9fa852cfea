/*
 * Builds FileStamps from a stat result: a descriptor is examined with fstat, a path with lstat so
 * that a symbolic link is itself examined. A failed call, or anything but a regular file, yields
 * nothing.
 */
#include "FileStamps.h"

#include <sys/stat.h>

namespace {

constexpr int64_t NANOSECONDS = 1'000'000'000;

int64_t nanoseconds(const timespec& time)
{
    // Whole seconds scaled to nanoseconds plus the fraction; 2 s and 500 ns give 2000000500.
    return static_cast<int64_t>(time.tv_sec) * NANOSECONDS + time.tv_nsec;
}

std::optional<FileStamps> ofRegular(const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return FileStamps{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                      static_cast<uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

} // namespace

std::optional<FileStamps> FileStamps::of(int fd)
{
    struct stat status = {};
    return ::fstat(fd, &status) == 0 ? ofRegular(status) : std::nullopt;
}

std::optional<FileStamps> FileStamps::at(const char* path)
{
    struct stat status = {};
    return ::lstat(path, &status) == 0 ? ofRegular(status) : std::nullopt;
}
