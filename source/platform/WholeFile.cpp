#include "platform/WholeFile.h"

#include "platform/FileIo.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

namespace {

std::string failureOf(const char* what, const std::string& path, const std::string& reason)
{
    return std::string(what) + " " + path + ": " + reason;
}

WholeFileWrite failed(const char* what, const std::string& path)
{
    return {false, failureOf(what, path, std::strerror(errno))};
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
    if (const std::error_code error = writeAll(fd.get(), bytes)) {
        ::unlink(temporary.c_str());
        return {false, failureOf("cannot write", temporary, error.message())};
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
    // The new content stands under its name and stays: only whether the name survives a power
    // cut is in doubt, and the caller writes again.
    if (flush == Flush::Synced) {
        if (const std::error_code error = flushFolderOf(path))
            return {false, failureOf("cannot sync the folder of", path, error.message())};
    }
    return {true, {}};
}

WholeFileRead readWholeFile(const std::string& path, size_t limit)
{
    const UniqueFd located = openRegularFile(path);
    if (!located.valid())
        return {};
    const UniqueFd fd(::open(descriptorPath(located.get()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return {std::nullopt, failureOf("cannot open", path, std::strerror(errno))};
    std::string content;
    if (const std::error_code error = readAll(fd.get(), limit, content))
        return {std::nullopt, failureOf("cannot read", path, error.message())};
    return {std::move(content), {}};
}

} // namespace platform
