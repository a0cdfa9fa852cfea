#include "platform/WholeFile.h"

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

WholeFileWrite failed(const char* what, const std::string& path)
{
    return {false, std::string(what) + " " + path + ": " + std::strerror(errno)};
}

bool writeAll(int fd, std::string_view bytes)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// The rename is only durable once the folder that holds the name is flushed too.
void flushFolderOf(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const UniqueFd directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
}

} // namespace

WholeFileWrite writeWholeFile(const std::string& path, const std::string& temporary, std::string_view bytes,
                              Flush flush)
{
    // Opening what stands there would wait for good on a FIFO, and write through a link into the
    // file it names, which the rename would then replace with the link itself. A folder there
    // cannot be removed, and the exclusive create below tells so.
    ::unlink(temporary.c_str());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid())
        return failed("cannot open", temporary);
    if (!writeAll(fd.get(), bytes)) {
        WholeFileWrite result = failed("cannot write", temporary);
        ::unlink(temporary.c_str());
        return result;
    }
    if ((flush == Flush::Synced && ::fsync(fd.get()) != 0) || ::close(fd.release()) != 0) {
        WholeFileWrite result = failed("cannot sync", temporary);
        ::unlink(temporary.c_str());
        return result;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        WholeFileWrite result = failed("cannot replace", path);
        ::unlink(temporary.c_str());
        return result;
    }
    if (flush == Flush::Synced)
        flushFolderOf(path);
    return {true, {}};
}

std::optional<std::string> readWholeFile(const std::string& path, size_t limit)
{
    const UniqueFd located = openRegularFile(path);
    if (!located.valid())
        return std::nullopt;
    const UniqueFd fd(::open(descriptorPath(located.get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    std::string content;
    char chunk[16384];
    while (content.size() <= limit) {
        const size_t wanted = std::min(sizeof chunk, limit + 1 - content.size());
        const ssize_t n = ::read(fd.get(), chunk, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        content.append(chunk, static_cast<size_t>(n));
    }
    return content;
}

} // namespace platform
