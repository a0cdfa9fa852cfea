#include "platform/WholeFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What a flush of a folder fails with, as a failing medium answers; 0: it does not fail.
std::atomic<int> s_folderFlushError{0};

} // namespace

extern "C" int fsync(int fd)
{
    struct stat status = {};
    const int failure = s_folderFlushError.load();
    if (failure != 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = failure;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

// The new content is under its name either way; only a folder flush that failed leaves it unknown
// whether the name survives a power cut, and then the write does not count as done.
TEST(WholeFile, AWriteCountsOnlyOnceItsFolderIsFlushedUnlessTheFileSystemCannotFlushFolders)
{
    struct Case {
        const char* name;
        platform::Flush flush;
        int folderFlushError;
        bool written;
        std::string failure;
    };
    const Case cases[] = {
        {"synced", platform::Flush::Synced, 0, true, ""},
        {"synced, the folder's flush failing", platform::Flush::Synced, EIO, false,
         "cannot sync the folder of {path}: Input/output error"},
        {"synced, on a file system that cannot flush a folder", platform::Flush::Synced, EINVAL, true, ""},
        {"cached, the folder's flush failing", platform::Flush::Cached, EIO, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir / "settings.json").string();
        writeFile(path, "old");
        s_folderFlushError = c.folderFlushError;
        const platform::WholeFileWrite write = platform::writeWholeFile(path, path + ".tmp", "new", c.flush);
        s_folderFlushError = 0;
        EXPECT_EQ(write.written, c.written);
        std::string failure = c.failure;
        if (const size_t at = failure.find("{path}"); at != std::string::npos)
            failure.replace(at, 6, path);
        EXPECT_EQ(write.failure, failure);
        EXPECT_EQ(readFile(path), "new");
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}

TEST(WholeFile, AFileThatCannotBeReadIsToldApartFromOneThatIsNotThere)
{
    TempDir dir;
    writeFile(dir / "file", "content");
    fs::create_directory(dir / "folder");
    // The first bytes of a process's own memory cannot be read, as on a failing medium.
    fs::create_symlink("/proc/self/mem", dir / "failing");
    struct Case {
        const char* name;
        std::optional<std::string> content;
        std::string failure;
    };
    const Case cases[] = {
        {"file", "content", ""},
        {"folder", std::nullopt, ""},
        {"missing", std::nullopt, ""},
        {"failing", std::nullopt, "cannot read " + (dir / "failing").string() + ": Input/output error"},
    };
    for (const Case& c : cases) {
        const platform::WholeFileRead read = platform::readWholeFile((dir / c.name).string());
        EXPECT_EQ(read.content, c.content) << c.name;
        EXPECT_EQ(read.failure, c.failure) << c.name;
    }
}
