#include "FileMoves.h"

#include "FileStamps.h"
#include "SheetNames.h"
#include "platform/FileIo.h"
#include "platform/ReadLease.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace filemoves {

namespace {

using platform::lastError;

constexpr size_t CHUNK_SIZE = 1 << 16;

bool isCancelled(const CopyWatch& watch)
{
    return watch.cancel && watch.cancel->load();
}

// A writer that opens the source breaks the lease and waits in its open until the lease goes: it
// is let go at once, and the move is off.
bool writerArrived(platform::ReadLease& lease)
{
    if (!lease.broken())
        return false;
    lease.release();
    return true;
}

// Why the copy stops here: a cancel, or a writer of the source.
std::error_code interruption(const CopyWatch& watch, platform::ReadLease& lease)
{
    if (isCancelled(watch))
        return std::make_error_code(std::errc::operation_canceled);
    if (writerArrived(lease))
        return MoveError::SourceInUse;
    return {};
}

// Whether anything, a dangling link included, has the name in folder; false also when unknown.
bool isTakenAt(int folder, const char* name, std::error_code& error)
{
    struct stat status = {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        error.clear();
        return true;
    }
    error = errno == ENOENT ? std::error_code() : lastError();
    return false;
}

// Never replaces what is at the target. A file system that cannot rename that way (EINVAL;
// ENOSYS on a kernel without the call) gets a new link and the old name removed, which never
// replaces either; only one that has neither (FAT before the call, some FUSE media) is left with
// a look before the rename, which a writer can still beat. Names are of the folders given, or of
// the working directory with AT_FDCWD.
std::error_code renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to)
{
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0)
        return {};
    const int refused = errno;
    if (refused != EINVAL && refused != ENOSYS)
        return {refused, std::generic_category()};
    if (::linkat(fromFolder, from, toFolder, to, 0) == 0) {
        if (::unlinkat(fromFolder, from, 0) != 0)
            return lastError();
        return {};
    }
    const int unlinkable = errno;
    if (unlinkable != EPERM && unlinkable != EOPNOTSUPP && unlinkable != ENOSYS)
        return {unlinkable, std::generic_category()};
    std::error_code error;
    if (isTakenAt(toFolder, to, error))
        return std::make_error_code(std::errc::file_exists);
    if (error)
        return error;
    if (::renameat(fromFolder, from, toFolder, to) != 0)
        return lastError();
    return {};
}

std::error_code renameNoReplace(const fs::path& source, const fs::path& target)
{
    return renameNoReplaceAt(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str());
}

// The bytes of fd from flushed up to end are on the medium once this returns. Without
// sync_file_range (a file system that refuses it) the whole file is flushed instead.
std::error_code waitForRange(int fd, std::uint64_t flushed, std::uint64_t end, std::uint64_t written,
                             const CopyWatch& watch)
{
    if (watch.beforeFlush)
        watch.beforeFlush({written, flushed, end});
    const unsigned int flags = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (::sync_file_range(fd, static_cast<off64_t>(flushed), static_cast<off64_t>(end - flushed), flags) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ESPIPE)
            return lastError();
        if (::fdatasync(fd) != 0)
            return lastError();
    }
    // The pages are clean now: they need not crowd the page cache of a small board.
    ::posix_fadvise(fd, static_cast<off_t>(flushed), static_cast<off_t>(end - flushed), POSIX_FADV_DONTNEED);
    if (watch.copied)
        *watch.copied += end - flushed;
    return {};
}

// Copies the first size bytes in chunks and flushes as it goes: once a step is written its
// write-out starts, and the step before it is waited for, so progress counts bytes on the medium
// and at most two steps are in flight. A source that grows meanwhile does not hold the copy: what
// it gained shows in its stamp. At the end, written holds what was copied and flushed what is on
// the medium.
std::error_code copyBytes(int from, int to, std::uint64_t size, const CopyWatch& watch, platform::ReadLease& lease,
                          std::uint64_t& written, std::uint64_t& flushed)
{
    char buffer[CHUNK_SIZE];
    std::uint64_t stepStart = 0;
    while (written < size) {
        if (const std::error_code error = interruption(watch, lease))
            return error;
        const auto wanted = static_cast<size_t>(std::min<std::uint64_t>(sizeof buffer, size - written));
        const ssize_t count = ::read(from, buffer, wanted);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return lastError();
        if (count == 0)
            return {};
        if (const std::error_code error = platform::writeAll(to, std::string_view(buffer, static_cast<size_t>(count))))
            return error;
        written += static_cast<std::uint64_t>(count);
        if (watch.afterChunk)
            watch.afterChunk();
        if (written - stepStart < FLUSH_STEP)
            continue;
        // Only starts the write-out, which a file system without it does at its own pace.
        ::sync_file_range(to, static_cast<off64_t>(stepStart), static_cast<off64_t>(written - stepStart),
                          SYNC_FILE_RANGE_WRITE);
        if (stepStart > flushed) {
            if (const std::error_code error = waitForRange(to, flushed, stepStart, written, watch))
                return error;
            flushed = stepStart;
        }
        stepStart = written;
    }
    return {};
}

// Whether the medium of folder has the blocks a file of size bytes takes; true when it cannot
// tell, so that the write itself decides.
bool hasRoomFor(const fs::path& folder, std::uint64_t size)
{
    struct statvfs space = {};
    if (::statvfs(folder.c_str(), &space) != 0 || space.f_frsize == 0)
        return true;
    const std::uint64_t blocks = (size + space.f_frsize - 1) / space.f_frsize;
    return blocks <= space.f_bavail;
}

// Whether the source is no longer the file the copy was made of: a writer appended to it,
// rewrote it or cut it since its stamp was taken, or fewer bytes than it had were copied.
bool changedSince(int source, const struct stat& start, std::uint64_t copied)
{
    struct stat now = {};
    if (::fstat(source, &now) != 0)
        return true;
    return copied != static_cast<std::uint64_t>(start.st_size) || now.st_size != start.st_size ||
           now.st_mtim.tv_sec != start.st_mtim.tv_sec || now.st_mtim.tv_nsec != start.st_mtim.tv_nsec;
}

// Whether the source's name holds another file than the one copied, or the one copied changed:
// a file renamed over it (an editor's save, a sync tool's) shows in its identity, a change in its
// stamps. A name that holds nothing by now is the copy's to finish.
bool nameTaken(const fs::path& source, const FileStamps& copied)
{
    if (const std::optional<FileStamps> now = FileStamps::at(source.c_str()))
        return *now != copied;
    std::error_code error;
    return isTaken(source, error) || error;
}

// As mv keeps them; a medium that cannot hold the owner or the mode (FAT) keeps what it can.
void keepStampOf(int fd, const struct stat& source, const fs::path& copy)
{
    if (::fchown(fd, source.st_uid, source.st_gid) != 0 && errno != EPERM && errno != EOPNOTSUPP)
        std::printf("Could not keep the owner of %s: %s\n", copy.c_str(), lastError().message().c_str());
    if (::fchmod(fd, source.st_mode & 07777) != 0 && errno != EPERM && errno != EOPNOTSUPP)
        std::printf("Could not keep the mode of %s: %s\n", copy.c_str(), lastError().message().c_str());
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(fd, times) != 0)
        std::printf("Could not keep the times of %s: %s\n", copy.c_str(), lastError().message().c_str());
}

// Writes the whole copy under its temporary name, with the source's stamp, and flushes it; the
// temporary is removed on every failure and on a cancel, else it stays open and locked.
std::error_code writeCopy(int in, const struct stat& status, const FileStamps& copied, const fs::path& source,
                          const CopyWatch& watch, platform::ReadLease& lease, platform::LockedFile& copy)
{
    std::uint64_t written = 0;
    std::uint64_t flushed = 0;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::error_code error = copyBytes(in, copy.fd.get(), size, watch, lease, written, flushed);
    if (!error) {
        keepStampOf(copy.fd.get(), status, copy.path);
        if (watch.beforeFlush)
            watch.beforeFlush({written, flushed, written});
        if (::fsync(copy.fd.get()) != 0)
            error = lastError();
        else if (watch.copied)
            *watch.copied += written - flushed;
    }
    if (!error && watch.beforeRename)
        watch.beforeRename(copy.path);
    if (!error)
        error = interruption(watch, lease);
    if (!error && (changedSince(in, status, written) || nameTaken(source, copied)))
        error = MoveError::SourceChanged;
    if (error)
        ::unlink(copy.path.c_str());
    return error;
}

// The copy gives up its temporary name and its lock only once it stands under its final one.
std::error_code nameCopy(platform::LockedFile& copy, const fs::path& target)
{
    if (std::error_code error = renameNoReplace(copy.path, target)) {
        ::unlink(copy.path.c_str());
        return error;
    }
    std::error_code error = platform::flushFolderOf(target);
    if (::close(copy.fd.release()) != 0 && !error)
        error = lastError();
    if (error)
        ::unlink(target.c_str());
    return error;
}

// Why the copy is not the file any longer, its source whole: a writer reached it after all, or it
// changed. A writer is let in once the copy is removed.
std::error_code stillTheCopied(int in, const struct stat& status, const FileStamps& copied, const fs::path& source,
                               platform::ReadLease& lease, const fs::path& target)
{
    std::error_code reason;
    if (writerArrived(lease))
        reason = MoveError::SourceInUse;
    else if (changedSince(in, status, static_cast<std::uint64_t>(status.st_size)) || nameTaken(source, copied))
        reason = MoveError::SourceChanged;
    if (reason)
        ::unlink(target.c_str());
    return reason;
}

// Renames the source over its placeholder, a name of the library's own in its folder, which a
// scan never takes for a clip. Nothing stands aside (standing false, no error) when the source is
// gone: the copy is the file. A file renamed over the source's name since the last look takes its
// name back, and the move is off.
std::error_code standAside(const fs::path& source, const struct stat& status, const fs::path& aside, bool& standing)
{
    standing = false;
    if (::rename(source.c_str(), aside.c_str()) != 0)
        return errno == ENOENT ? std::error_code() : lastError();
    struct stat named = {};
    if (::lstat(aside.c_str(), &named) != 0 || (named.st_dev == status.st_dev && named.st_ino == status.st_ino)) {
        standing = true;
        return {};
    }
    if (const std::error_code error = renameNoReplace(aside, source))
        std::printf("%s stays as %s: %s\n", source.c_str(), aside.c_str(), error.message().c_str());
    return MoveError::SourceChanged;
}

// The source takes its name back, on the medium, before its copy goes: a power cut never leaves
// the file under no final name. Its writer is let in only then, when the lease goes.
std::error_code callOff(const fs::path& aside, const fs::path& source, const fs::path& target, std::error_code reason)
{
    if (const std::error_code error = renameNoReplace(aside, source)) {
        std::printf("%s stays as %s beside its copy %s: %s\n", source.c_str(), aside.c_str(), target.c_str(),
                    error.message().c_str());
        return reason;
    }
    if (!platform::flushFolderOf(source))
        ::unlink(target.c_str());
    return reason;
}

// The source goes unless a writer reached it after all, or it is another file by now. It is
// removed under the name it stands aside under, after a last look at the lease: an open by its
// own name then finds no file, or makes one of its own, and an open that found it before has
// taken its write access by that look, which the lease tells, unless the look falls between the
// two steps of that one call.
std::error_code removeSource(const fs::path& source, int in, const struct stat& status, const FileStamps& copied,
                             platform::ReadLease& lease, const fs::path& target, const fs::path& aside,
                             const CopyWatch& watch)
{
    if (const std::error_code reason = stillTheCopied(in, status, copied, source, lease, target))
        return reason;
    bool standing = false;
    if (const std::error_code error = standAside(source, status, aside, standing)) {
        ::unlink(target.c_str());
        return error;
    }
    if (!standing)
        return {};
    if (watch.beforeRemoval)
        watch.beforeRemoval(aside);
    if (lease.broken())
        return callOff(aside, source, target, MoveError::SourceInUse);
    if (changedSince(in, status, static_cast<std::uint64_t>(status.st_size)))
        return callOff(aside, source, target, MoveError::SourceChanged);
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT)
        return callOff(aside, source, target, lastError());
    if (watch.afterRemoval)
        watch.afterRemoval(source);
    return {};
}

// Whether the link's text leads from the target's folder to the file it leads to from the source's.
bool leadsThereToo(const fs::path& source, const fs::path& target, const fs::path& text)
{
    struct stat here = {};
    struct stat there = {};
    const fs::path fromThere = text.is_absolute() ? text : platform::folderOf(target) / text;
    return ::stat(source.c_str(), &here) == 0 && ::stat(fromThere.c_str(), &there) == 0 &&
           here.st_dev == there.st_dev && here.st_ino == there.st_ino;
}

// A link goes as mv moves one: the same link at the target, then the source's removed. The file
// it leads to stays where it is, with whoever writes to it: a copy of it would leave the clip in
// two places, and one that its link no longer leads to. A link that would not lead to its file
// from the target's folder stays where it is.
std::error_code moveLink(const fs::path& source, const fs::path& target)
{
    struct stat link = {};
    if (::lstat(source.c_str(), &link) != 0)
        return lastError();
    std::error_code error;
    const fs::path text = fs::read_symlink(source, error);
    if (error)
        return error;
    if (!leadsThereToo(source, target, text))
        return MoveError::LinkWouldBreak;
    if (::symlink(text.c_str(), target.c_str()) != 0)
        return errno == EPERM || errno == EOPNOTSUPP ? MoveError::NoLinksThere : lastError();
    if ((error = platform::flushFolderOf(target))) {
        ::unlink(target.c_str());
        return error;
    }
    struct stat named = {};
    if (::lstat(source.c_str(), &named) != 0)
        return errno == ENOENT ? std::error_code() : lastError();
    if (named.st_dev != link.st_dev || named.st_ino != link.st_ino)
        return {};
    if (::unlink(source.c_str()) != 0 && errno != ENOENT) {
        error = lastError();
        ::unlink(target.c_str());
    }
    return error;
}

// The name the source takes when it stands aside, made with the copy, so that the move's record
// names it before the source is there. It goes with the object unless the source took it.
class Placeholder {
public:
    Placeholder(const fs::path& source, std::error_code& error)
    {
        std::string name = sheetnames::movedSourcePattern(platform::folderOf(source)).string();
        const platform::UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
        if (!file.valid() || ::fstat(file.get(), &m_status) != 0) {
            error = lastError();
            if (file.valid())
                ::unlink(name.c_str());
            return;
        }
        m_path = name;
    }
    Placeholder(const Placeholder&) = delete;
    Placeholder& operator=(const Placeholder&) = delete;
    ~Placeholder()
    {
        if (!m_path.empty() && TemporaryRecord::holds(entry()))
            ::unlink(m_path.c_str());
    }

    const fs::path& path() const { return m_path; }
    TemporaryRecord::Entry entry() const
    {
        return {TemporaryRecord::Role::Temporary, m_path, static_cast<std::uint64_t>(m_status.st_dev),
                static_cast<std::uint64_t>(m_status.st_ino)};
    }

private:
    fs::path m_path;
    struct stat m_status = {};
};

std::vector<TemporaryRecord::Entry> recordOf(const fs::path& source, const FileStamps& copied, const fs::path& target,
                                             const platform::LockedFile& copy, const Placeholder& aside)
{
    const TemporaryRecord::Entry made = TemporaryRecord::made(copy);
    return {{TemporaryRecord::Role::Source, source, copied.device, copied.inode},
            {TemporaryRecord::Role::Target, target, made.device, made.inode},
            made,
            aside.entry()};
}

std::error_code copyAcross(const fs::path& source, const fs::path& target, const CopyWatch& watch)
{
    const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return errno == ELOOP ? moveLink(source, target) : lastError();
    struct stat status = {};
    if (::fstat(in.get(), &status) != 0)
        return lastError();
    if (!S_ISREG(status.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    // Held from before the copy until the source is removed. Where no lease is granted (another
    // owner's file, a file system without leases) the source's stamp alone tells of a writer, and
    // only of one that writes.
    platform::ReadLease lease(in.get());
    if (lease.refusal() == std::errc::resource_unavailable_try_again)
        return MoveError::SourceInUse;
    std::error_code error;
    if (isTaken(target, error))
        return std::make_error_code(std::errc::file_exists);
    if (error)
        return error;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (!hasRoomFor(platform::folderOf(target), size))
        return std::make_error_code(std::errc::no_space_on_device);
    if (watch.total)
        *watch.total += size;
    const std::optional<FileStamps> copied = FileStamps::of(in.get());
    if (!copied)
        return lastError();
    // Declared first, so that it goes last, once every file it names has come to its end.
    TemporaryRecord record(watch.records);
    // Locked for as long as the copy has its temporary name: a look that can take the lock knows
    // its writer gone.
    platform::LockedFile copy;
    if ((error = platform::createLockedFile(sheetnames::moveCopyPattern(platform::folderOf(target)), copy)))
        return error;
    const Placeholder aside(source, error);
    if (!error)
        error = record.write(recordOf(source, *copied, target, copy, aside));
    if (error) {
        ::unlink(copy.path.c_str());
        return error;
    }
    if ((error = writeCopy(in.get(), status, *copied, source, watch, lease, copy)))
        return error;
    // From here on the move ends whatever is asked: the copy is whole and flushed.
    if ((error = nameCopy(copy, target)))
        return error;
    if (watch.afterRename)
        watch.afterRename(target);
    return removeSource(source, in.get(), status, *copied, lease, target, aside.path(), watch);
}

// Whether the place holds, itself, the regular file of the entry's identity.
bool holdsAt(const MediaPlaces::Place& place, const TemporaryRecord::Entry& entry)
{
    struct stat status = {};
    return ::fstatat(place.folder.get(), place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_dev) == entry.device &&
           static_cast<std::uint64_t>(status.st_ino) == entry.inode;
}

// The regular file of the entry's identity at the place, opened for reading; invalid when the
// place holds anything else.
platform::UniqueFd openHeld(const MediaPlaces::Place& place, const TemporaryRecord::Entry& entry)
{
    platform::UniqueFd file(
        ::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status = {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_dev) != entry.device ||
        static_cast<std::uint64_t>(status.st_ino) != entry.inode)
        return platform::UniqueFd();
    return file;
}

enum class Comparison { Same, Different, Stopped };

// Whether the two files hold the same bytes: what tells a move's copy from any other file a
// record may name, at the cost of reading both once.
Comparison compareBytes(int first, int second, const std::stop_token& stop)
{
    struct stat one = {};
    struct stat other = {};
    if (::fstat(first, &one) != 0 || ::fstat(second, &other) != 0 || one.st_size != other.st_size)
        return Comparison::Different;
    std::vector<char> left(CHUNK_SIZE);
    std::vector<char> right(CHUNK_SIZE);
    for (off_t at = 0; at < one.st_size;) {
        if (stop.stop_requested())
            return Comparison::Stopped;
        const ssize_t count = ::pread(first, left.data(), left.size(), at);
        if (count <= 0 || ::pread(second, right.data(), static_cast<size_t>(count), at) != count ||
            !std::equal(left.begin(), left.begin() + count, right.begin()))
            return Comparison::Different;
        at += count;
    }
    return Comparison::Same;
}

// The places of what the entries name, unless one lies outside the media folders or names a
// temporary under a name the library does not make.
std::optional<std::vector<MediaPlaces::Place>> placesOf(const std::vector<TemporaryRecord::Entry>& entries,
                                                        const MediaPlaces& places)
{
    std::vector<MediaPlaces::Place> placed;
    for (const auto& entry : entries) {
        std::optional<MediaPlaces::Place> place = places.placeOf(entry.path);
        if (!place ||
            (entry.role == TemporaryRecord::Role::Temporary && !sheetnames::isLibraryTemporary(place->name)))
            return std::nullopt;
        placed.push_back(std::move(*place));
    }
    return placed;
}

std::optional<size_t> indexOf(const std::vector<TemporaryRecord::Entry>& entries, TemporaryRecord::Role role)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].role == role)
            return i;
    return std::nullopt;
}

// Where the source of a move stands, whole, open in original: at its name, or aside under a name
// of the library's that the record holds; none when it is in neither.
const MediaPlaces::Place* sourceStanding(const std::vector<TemporaryRecord::Entry>& entries,
                                         const std::vector<MediaPlaces::Place>& placed, size_t source,
                                         platform::UniqueFd& original)
{
    original = openHeld(placed[source], entries[source]);
    if (original.valid())
        return &placed[source];
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].role != TemporaryRecord::Role::Temporary || !sheetnames::isMovedSource(placed[i].name))
            continue;
        if ((original = openHeld(placed[i], entries[source])).valid())
            return &placed[i];
    }
    return nullptr;
}

// A move's copy that has its final name goes once its source, whole and of the same bytes, is
// where it was, the file the slots name.
Settled settleCopy(const std::vector<TemporaryRecord::Entry>& entries, const std::vector<MediaPlaces::Place>& placed,
                   const std::stop_token& stop)
{
    const std::optional<size_t> source = indexOf(entries, TemporaryRecord::Role::Source);
    const std::optional<size_t> target = indexOf(entries, TemporaryRecord::Role::Target);
    if (!source || !target)
        return Settled::Done;
    const platform::UniqueFd copy = openHeld(placed[*target], entries[*target]);
    platform::UniqueFd original;
    const MediaPlaces::Place* standing = copy.valid() ? sourceStanding(entries, placed, *source, original) : nullptr;
    if (!standing)
        return Settled::Done;
    switch (compareBytes(original.get(), copy.get(), stop)) {
    case Comparison::Same:
        break;
    case Comparison::Different:
        std::printf("Left %s beside %s: an interrupted move left them, and they differ\n",
                    entries[*target].path.c_str(), standing->path.c_str());
        return Settled::Done;
    case Comparison::Stopped:
        return Settled::Stopped;
    }
    const MediaPlaces::Place& home = placed[*source];
    if (standing != &home) {
        if (const std::error_code error = renameNoReplaceAt(standing->folder.get(), standing->name.c_str(),
                                                            home.folder.get(), home.name.c_str())) {
            std::printf("%s stays as %s beside its copy %s: %s\n", home.path.c_str(), standing->path.c_str(),
                        entries[*target].path.c_str(), error.message().c_str());
            return Settled::Done;
        }
        std::printf("Put %s back from %s, where an interrupted move left it\n", home.path.c_str(),
                    standing->path.c_str());
        if (::fsync(home.folder.get()) != 0 && errno != EINVAL)
            return Settled::Done;
    }
    if (::unlinkat(placed[*target].folder.get(), placed[*target].name.c_str(), 0) == 0)
        std::printf("Removed %s, the copy an interrupted move left of %s\n", entries[*target].path.c_str(),
                    home.path.c_str());
    return Settled::Done;
}

class MoveErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "move"; }
    std::string message(int value) const override
    {
        switch (static_cast<MoveError>(value)) {
        case MoveError::SourceChanged:
            return "the file changed while it was copied";
        case MoveError::SourceInUse:
            return "another program has the file open for writing";
        case MoveError::LinkWouldBreak:
            return "the link would not lead to its file from there";
        case MoveError::NoLinksThere:
            return "the medium there cannot hold a link";
        }
        return "unknown move error";
    }
};

} // namespace

std::error_code make_error_code(MoveError error)
{
    static const MoveErrorCategory category;
    return {static_cast<int>(error), category};
}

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
    if (!watch.copyAlways) {
        const std::error_code error = renameNoReplace(source, target);
        if (error != std::errc::cross_device_link || watch.renameOnly)
            return error;
    }
    return copyAcross(source, target, watch);
}

Settled settle(const std::vector<TemporaryRecord::Entry>& entries, const MediaPlaces& places, std::stop_token stop)
{
    std::optional<std::vector<MediaPlaces::Place>> placed = placesOf(entries, places);
    if (!placed)
        return Settled::Refused;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].role == TemporaryRecord::Role::Temporary && holdsAt((*placed)[i], entries[i]) &&
            ::unlinkat((*placed)[i].folder.get(), (*placed)[i].name.c_str(), 0) == 0)
            std::printf("Removed %s, left by an interrupted run\n", entries[i].path.c_str());
    return settleCopy(entries, *placed, stop);
}

} // namespace filemoves
