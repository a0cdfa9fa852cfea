// ctest-labels: threads
#include "platform/RegularFile.h"

#include "support/FifoRelease.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

std::string readAll(int fd)
{
    std::string text;
    char chunk[64];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

} // namespace

TEST(RegularFile, OnlyRegularFilesAndLinksToThemAreOpenedAndNothingWaitsOnAFifo)
{
    TempDir dir;
    writeFile(dir / "clip.mkv", "bytes");
    std::filesystem::create_symlink(dir / "clip.mkv", dir / "link.mkv");
    ASSERT_EQ(mkfifo((dir / "pipe.mkv").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "pipe.mkv", dir / "pipe-link.mkv");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string path;
        bool opens;
    };
    const Case cases[] = {
        {(dir / "clip.mkv").string(), true},      {(dir / "link.mkv").string(), true},
        {(dir / "pipe.mkv").string(), false},     {(dir / "pipe-link.mkv").string(), false},
        {(dir / "folder").string(), false},       {(dir / "missing.mkv").string(), false},
        {"/dev/null", false},                     {"", false},
        {"concat:" + (dir / "clip.mkv").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        bool valid = !c.opens;
        EXPECT_TRUE(returnsWithoutWriter([&] { valid = platform::openRegularFile(c.path).valid(); },
                                         {dir / "pipe.mkv"}));
        EXPECT_EQ(valid, c.opens);
    }
}

TEST(RegularFile, TheDescriptorsNameOpensTheCheckedFileAfterItsPathNamesAFifo)
{
    TempDir dir;
    const auto path = dir / "clip.mkv";
    writeFile(path, "the checked file");
    const platform::UniqueFd checked = platform::openRegularFile(path.string());
    ASSERT_TRUE(checked.valid());
    struct stat before = {};
    ASSERT_EQ(::fstat(checked.get(), &before), 0);

    std::filesystem::rename(path, dir / "moved.mkv");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(platform::openRegularFile(path.string()).valid());

    platform::UniqueFd reopened;
    EXPECT_TRUE(returnsWithoutWriter(
        [&] { reopened.reset(::open(platform::descriptorPath(checked.get()).c_str(), O_RDONLY | O_CLOEXEC)); },
        {path}));
    ASSERT_TRUE(reopened.valid());
    struct stat after = {};
    ASSERT_EQ(::fstat(reopened.get(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(readAll(reopened.get()), "the checked file");
}
