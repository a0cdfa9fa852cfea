#include "Leftovers.h"

#include "FileMoves.h"
#include "TemporaryRecord.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Far more than the few paths a record names.
constexpr size_t MAX_RECORD_SIZE = 1 << 16;

std::string normal(const fs::path& path)
{
    return path.lexically_normal().string();
}

std::optional<std::vector<TemporaryRecord::Entry>> readRecord(int fd)
{
    std::string content;
    if (platform::readAll(fd, MAX_RECORD_SIZE, content) || content.size() > MAX_RECORD_SIZE)
        return std::nullopt;
    return TemporaryRecord::parse(content);
}

} // namespace

Leftovers::Leftovers(fs::path records) : m_records(std::move(records)) {}

void Leftovers::settle()
{
    m_held.clear();
    std::error_code error;
    for (fs::directory_iterator it(m_records, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status = {};
        if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        const bool writerGone = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
        const std::optional<std::vector<TemporaryRecord::Entry>> entries = readRecord(fd.get());
        if (!writerGone) {
            for (const auto& entry : entries.value_or(std::vector<TemporaryRecord::Entry>{}))
                m_held.insert(normal(entry.path));
            continue;
        }
        // Removed by its writer at its end while this was opening it: nothing is left of it.
        if (::fstat(fd.get(), &status) != 0 || status.st_nlink == 0)
            continue;
        // One its writer did not finish tells nothing for sure: what it was to name stays, as anyone's.
        if (entries)
            filemoves::settle(*entries);
        ::unlink(path.c_str());
    }
}

void Leftovers::keep(const fs::path& path)
{
    const std::string name = normal(path);
    if (m_held.contains(name) || !m_logged.insert(name).second)
        return;
    std::printf("Left as it is: %s, under a name of the media library's that it did not leave there\n",
                path.c_str());
}
