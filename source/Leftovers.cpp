/*
 * Goes through the folder of temporary records and settles each record that no live writer holds:
 * filemoves finishes the record's moves, and the record is removed once they are done. A record
 * whose writer still holds it is left alone, and only the paths it names are added to the held set
 * that keep consults. Anything that is not a usable record is left where it is and logged once,
 * keyed by its normalized path.
 */
#include "Leftovers.h"

#include "FileMoves.h"
#include "TemporaryRecord.h"
#include "platform/FileIo.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Far more than the few paths a record names.
constexpr size_t MAX_RECORD_SIZE = 1 << 16;

std::string normal(const fs::path& path)
{
    // The lexical normal form lets one path written two ways, such as a/./b and a/b, hit the same
    // entry in m_held and m_logged.
    return path.lexically_normal().string();
}

struct FolderCloser {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

// The names in the folder open as folder, "." and ".." left out.
std::vector<std::string> namesIn(int folder)
{
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given, and closedir closes it, so a duplicate is
    // handed over and the caller's folder stays open.
    const int own = ::dup(folder);
    if (own < 0)
        return names;
    const std::unique_ptr<DIR, FolderCloser> listing(::fdopendir(own));
    if (!listing) {
        ::close(own);
        return names;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    return names;
}

} // namespace

Leftovers::Leftovers(fs::path records, std::vector<fs::path> mediaFolders)
    : m_records(std::move(records)), m_places(std::move(mediaFolders))
{
}

void Leftovers::settle(std::stop_token stop)
{
    // The held names are rebuilt on every call, from the records that are locked at that moment.
    m_held.clear();
    std::error_code error;
    const platform::UniqueFd folder = TemporaryRecord::openFolder(m_records, false, error);
    if (error) {
        // A missing folder means no run left any records, so nothing is logged.
        if (error != std::errc::no_such_file_or_directory)
            leaveOnce(m_records, "no folder of records (" + error.message() + ")");
        return;
    }
    for (const std::string& name : namesIn(folder.get()))
        if (!settleRecord(folder.get(), name, stop))
            return;
}

bool Leftovers::settleRecord(int folder, const std::string& name, const std::stop_token& stop)
{
    const fs::path path = m_records / name;
    const bool isNew = TemporaryRecord::isNewRecordName(name);
    if (!isNew && !TemporaryRecord::isRecordName(name)) {
        leaveOnce(path, "no record of the media library's");
        return true;
    }
    // O_NOFOLLOW makes the open fail on a link placed under a record's name, and O_NONBLOCK keeps
    // a FIFO there from blocking the open. Either case then ends in the check below and is logged.
    const platform::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        // Gone meanwhile: its writer removed it at its end.
        if (fd.valid() || errno != ENOENT)
            leaveOnce(path, "no record of the media library's");
        return true;
    }
    // The non-blocking exclusive lock succeeds only when no one else holds a lock on the file, and
    // that is read as the writer having ended. The lock lasts until fd is closed.
    const bool writerGone = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    std::string content;
    // Here a false result from readAll means success. Content longer than MAX_RECORD_SIZE counts
    // as unread, and an unread or unparsable record yields no entries.
    const bool read = !platform::readAll(fd.get(), MAX_RECORD_SIZE, content) && content.size() <= MAX_RECORD_SIZE;
    const std::optional<std::vector<TemporaryRecord::Entry>> entries =
        read ? TemporaryRecord::parse(content) : std::nullopt;
    if (!writerGone) {
        // A live writer's record is never changed; if it cannot be parsed it adds no held names.
        for (const auto& entry : entries.value_or(std::vector<TemporaryRecord::Entry>{}))
            m_held.insert(normal(entry.path));
        return true;
    }
    // Removed by its writer at its end while this was opening it: nothing is left of it.
    if (::fstat(fd.get(), &status) != 0 || status.st_nlink == 0)
        return true;
    // Only a new record that was cut short is removed. A record that is cut short but has the
    // older name, or that could not be read, is logged instead.
    if (!entries) {
        // One its writer did not finish tells nothing for sure: what it was to name stays, as anyone's.
        if (isNew && read && TemporaryRecord::isCut(content))
            ::unlinkat(folder, name.c_str(), 0);
        else
            leaveOnce(path, "no record of the media library's");
        return true;
    }
    // Done removes the record. Stopped falls through to return false, which ends the walk through
    // the folder.
    switch (filemoves::settle(*entries, m_places, stop)) {
    case filemoves::Settled::Done:
        ::unlinkat(folder, name.c_str(), 0);
        return true;
    case filemoves::Settled::Refused:
        leaveOnce(path, "a record of files outside the media folders or of temporaries not the library's");
        return true;
    case filemoves::Settled::Stopped:
        break;
    }
    return false;
}

void Leftovers::leaveOnce(const fs::path& path, const std::string& why)
{
    // insert reports false when this normalized path was already logged, so each path is printed
    // at most once.
    if (m_logged.insert(normal(path)).second)
        std::printf("Left as it is: %s, %s\n", path.c_str(), why.c_str());
}

void Leftovers::keep(const fs::path& path)
{
    const std::string name = normal(path);
    // A name that a live record holds is not logged. Other names share their once-only logging
    // with leaveOnce through m_logged.
    if (m_held.contains(name) || !m_logged.insert(name).second)
        return;
    std::printf("Left as it is: %s, under a name of the media library's that it did not leave there\n",
                path.c_str());
}
