#include "platform/FileIo.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::error_code writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return lastError();
        if (written == 0)
            return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

std::error_code readAll(int fd, size_t limit, std::string& content)
{
    char chunk[16384];
    while (content.size() <= limit) {
        const size_t wanted = std::min(sizeof chunk, limit + 1 - content.size());
        const ssize_t got = ::read(fd, chunk, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return lastError();
        if (got == 0)
            break;
        content.append(chunk, static_cast<size_t>(got));
    }
    return {};
}

std::error_code flushFolderOf(const std::filesystem::path& file)
{
    const UniqueFd folder(::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return lastError();
    if (::fsync(folder.get()) != 0 && errno != EINVAL)
        return lastError();
    return {};
}

std::error_code createLockedFile(const std::filesystem::path& pattern, LockedFile& file)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string name = pattern.string();
        UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
        if (!fd.valid())
            return lastError();
        // A medium without locks keeps the file unlocked, and its leftovers, which no look can lock.
        if (::flock(fd.get(), LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
            const std::error_code error = lastError();
            ::unlink(name.c_str());
            return error;
        }
        struct stat status = {};
        if (::fstat(fd.get(), &status) != 0) {
            const std::error_code error = lastError();
            ::unlink(name.c_str());
            return error;
        }
        // Zero links: someone removed it as a leftover between its creation and the lock.
        if (status.st_nlink > 0) {
            file = {std::move(fd), name};
            return {};
        }
    }
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

} // namespace platform
