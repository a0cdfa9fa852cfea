#include "FileMoves.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace filemoves {

namespace {

// A file system that cannot rename without replacing (EINVAL; ENOSYS on a kernel without the
// call) leaves only a look before the rename, which a writer can still beat.
std::error_code renameNoReplace(const fs::path& source, const fs::path& target)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    const int refused = errno;
    if (refused != EINVAL && refused != ENOSYS)
        return {refused, std::generic_category()};
    std::error_code error;
    if (isTaken(target, error))
        return std::make_error_code(std::errc::file_exists);
    if (error)
        return error;
    fs::rename(source, target, error);
    return error;
}

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

std::error_code writeAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return lastError();
        if (written == 0)
            return std::make_error_code(std::errc::io_error);
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return {};
}

std::error_code copyBytes(int from, int to, const CopyWatch& watch)
{
    char buffer[1 << 16];
    for (;;) {
        if (watch.cancel && watch.cancel->load())
            return std::make_error_code(std::errc::operation_canceled);
        const ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return lastError();
        if (count == 0)
            return {};
        if (const std::error_code error = writeAll(to, buffer, static_cast<size_t>(count)))
            return error;
        if (watch.copied)
            *watch.copied += static_cast<std::uint64_t>(count);
        if (watch.afterChunk)
            watch.afterChunk();
    }
}

// A new name is only on the medium once its folder is. A file system that cannot flush a folder
// (EINVAL) keeps its entries some other way.
std::error_code flushFolderOf(const fs::path& file)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return lastError();
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        return lastError();
    return {};
}

// The target is created exclusively: whatever is at its name, a dangling link included, stays
// as it is and gives file_exists. Only a target this call created is removed when the copy fails
// or is cancelled.
std::error_code copyExclusive(const fs::path& source, const fs::path& target, const CopyWatch& watch)
{
    const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        return lastError();
    struct stat status = {};
    if (::fstat(in.get(), &status) != 0)
        return lastError();
    if (!S_ISREG(status.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    if (watch.total)
        *watch.total += static_cast<std::uint64_t>(status.st_size);
    platform::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
    if (!out.valid())
        return lastError();
    std::error_code error = copyBytes(in.get(), out.get(), watch);
    if (!error && ::fsync(out.get()) != 0)
        error = lastError();
    if (::close(out.release()) != 0 && !error)
        error = lastError();
    if (!error)
        error = flushFolderOf(target);
    if (error)
        ::unlink(target.c_str());
    return error;
}

} // namespace

bool isTaken(const fs::path& path, std::error_code& error)
{
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        error.clear();
        return false;
    }
    return !error;
}

bool onOneFileSystem(const fs::path& folder, const fs::path& other, std::error_code& error)
{
    struct stat first = {};
    struct stat second = {};
    if (::stat(folder.c_str(), &first) != 0 || ::stat(other.c_str(), &second) != 0) {
        error = lastError();
        return false;
    }
    error.clear();
    return first.st_dev == second.st_dev;
}

std::error_code relocate(const fs::path& source, const fs::path& target, const CopyWatch& watch)
{
    std::error_code error = renameNoReplace(source, target);
    if (error != std::errc::cross_device_link)
        return error;
    error = copyExclusive(source, target, watch);
    if (error)
        return error;
    if (::unlink(source.c_str()) != 0) {
        error = lastError();
        ::unlink(target.c_str());
    }
    return error;
}

} // namespace filemoves
