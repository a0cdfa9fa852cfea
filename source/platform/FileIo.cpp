/*
 * Descriptor-level file helpers: whole writes and bounded reads that retry after signals, folder
 * flushes, and creation of uniquely named, exclusively locked files. createFreshAt fills the last
 * six characters of a pattern with random letters and digits and creates the file only if that
 * name is free. createLockedFileAt then locks the file and checks that it still has a link, and
 * isFreshName recognises names made this way.
 */
#include "platform/FileIo.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr size_t RANDOM_PART = 6;

bool isLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// As mkostemp makes its files, in a folder given by descriptor: the six X that end pattern become
// letters and digits, and the name is taken only if nothing has it. name holds the name made.
UniqueFd createFreshAt(int folder, const std::string& pattern, std::string& name)
{
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (!pattern.ends_with(std::string(RANDOM_PART, 'X'))) {
        errno = EINVAL;
        return UniqueFd();
    }
    std::random_device source;
    // sizeof LETTERS counts the terminating NUL, so the upper bound of sizeof minus 2 covers
    // indices 0 to 61, the 62 letters and digits.
    std::uniform_int_distribution<size_t> letter(0, sizeof LETTERS - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = pattern;
        for (size_t i = name.size() - RANDOM_PART; i < name.size(); ++i)
            name[i] = LETTERS[letter(source)];
        UniqueFd fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Only a name that is already taken is retried. Success, or any other error, returns at
        // once with errno set by openat.
        if (fd.valid() || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

} // namespace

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
        // Writes may be partial, so the loop continues with the remainder. A zero-byte write
        // becomes io_error so that the loop cannot spin forever.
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
    // Reads until content holds limit + 1 bytes, so that content.size() > limit marks an oversized
    // file; with limit 10, reading stops at 11 bytes.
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
    // EINVAL, which file systems that cannot sync a folder return, counts as success.
    if (::fsync(folder.get()) != 0 && errno != EINVAL)
        return lastError();
    return {};
}

bool isFreshName(const std::string& name, const std::string& prefix)
{
    // True only for prefix followed by exactly six letters or digits, the shape that createFreshAt
    // gives its names.
    return name.size() == prefix.size() + RANDOM_PART && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), isLetterOrDigit);
}

std::error_code createLockedFile(const std::filesystem::path& pattern, LockedFile& file)
{
    return createLockedFileAt(AT_FDCWD, pattern, file);
}

std::error_code createLockedFileAt(int folder, const std::filesystem::path& pattern, LockedFile& file)
{
    // A second attempt with a new name covers a file that was removed before it could be locked.
    // After two such attempts the caller is told to try again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string name;
        UniqueFd fd = createFreshAt(folder, pattern.string(), name);
        if (!fd.valid())
            return lastError();
        // A medium without locks keeps the file unlocked, and its leftovers, which no look can lock.
        if (::flock(fd.get(), LOCK_EX) != 0 && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
            // The file was created by this call, so it is removed before the error is returned.
            const std::error_code error = lastError();
            ::unlinkat(folder, name.c_str(), 0);
            return error;
        }
        struct stat status = {};
        if (::fstat(fd.get(), &status) != 0) {
            const std::error_code error = lastError();
            ::unlinkat(folder, name.c_str(), 0);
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
