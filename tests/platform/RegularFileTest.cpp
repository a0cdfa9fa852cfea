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

// Reads 64 bytes at a time until `read` returns 0 at the end or -1 on an error; either way the
// text read so far is returned.
std::string readAll(int fd)
{
    std::string text;
    char chunk[64];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

} // namespace

// Covers a regular file, a link to it, a FIFO, a link to the FIFO, a directory, a missing path, a
// character device, an empty path and a "concat:" prefix. Only the first two may open.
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
        // Each open runs inside `returnsWithoutWriter` with the FIFO's path, so the test expects
        // `openRegularFile` to return for every case, the FIFO cases included, without anything
        // writing to that FIFO.
        EXPECT_TRUE(returnsWithoutWriter([&] { valid = platform::openRegularFile(c.path).valid(); },
                                         {dir / "pipe.mkv"}));
        EXPECT_EQ(valid, c.opens);
    }
}

// The file is opened, then renamed away, and a FIFO is made at its old name. Opening by path now
// fails, yet the path from `descriptorPath` of the kept descriptor still reaches the same inode
// and its content, without blocking on the FIFO.
TEST(RegularFile, TheDescriptorsNameOpensTheCheckedFileAfterItsPathNamesAFifo)
{
    TempDir dir;
    const auto path = dir / "clip.mkv";
    writeFile(path, "the checked file");
    const platform::UniqueFd checked = platform::openRegularFile(path.string());
    ASSERT_TRUE(checked.valid());
    // The file's device and inode are recorded so they can be compared after reopening.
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

// Each case builds a sparse file from written blocks, a gap and a truncated tail, and expects
// `dataEnd` at the end of the last written block. Example: one block, a 4-block hole, one more
// block and a 1024-block tail make a file of 1030 blocks whose data ends at 6 blocks.
TEST(RegularFile, TheDataEndsBeforeTheHoleThatRunsToTheEndOfTheFile)
{
    // Sizes in blocks of 64 KiB, above any file system's block: holes lie on whole blocks.
    constexpr off_t BLOCK = 64 * 1024;
    struct Case {
        const char* name;
        off_t data, hole, moreData, tail;
        off_t end;
    };
    const Case cases[] = {
        {"no hole", 3 * BLOCK, 0, 0, 0, 3 * BLOCK},
        {"a hole to the end", 3 * BLOCK, 0, 0, 1024 * BLOCK, 3 * BLOCK},
        {"a hole within the data", BLOCK, 4 * BLOCK, BLOCK, 0, 6 * BLOCK},
        {"a hole within the data and one to the end", BLOCK, 4 * BLOCK, BLOCK, 1024 * BLOCK, 6 * BLOCK},
        {"nothing but a hole", 0, 0, 0, 1024 * BLOCK, 0},
        {"empty", 0, 0, 0, 0, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / "recording.mkv";
        // The file is removed before each case, since O_CREAT without O_TRUNC would keep the
        // previous case's blocks.
        std::filesystem::remove(path);
        platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(file.valid());
        const std::string bytes(static_cast<size_t>(BLOCK), 'x');
        for (off_t at = 0; at < c.data; at += BLOCK)
            ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), at), BLOCK);
        for (off_t at = c.data + c.hole; at < c.data + c.hole + c.moreData; at += BLOCK)
            ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), at), BLOCK);
        // Extends the size to data + hole + moreData + tail without writing, so the tail is a
        // hole.
        ASSERT_EQ(::ftruncate(file.get(), c.data + c.hole + c.moreData + c.tail), 0);
        ASSERT_EQ(::fsync(file.get()), 0);

        const platform::UniqueFd located = platform::openRegularFile(path.string());
        const platform::UniqueFd reading = platform::openForReading(located.get());
        ASSERT_TRUE(reading.valid());
        EXPECT_EQ(platform::dataEnd(reading.get()), c.end);
        uint8_t last = 0;
        // The byte just before the expected end must be written data ('x').
        if (c.end > 0) {
            EXPECT_EQ(platform::readAt(reading.get(), &last, 1, c.end - 1), 1);
            EXPECT_EQ(last, 'x');
        }
        // A read at the full file size returns 0 bytes, even where the data ended earlier.
        EXPECT_EQ(platform::readAt(reading.get(), &last, 1, c.data + c.hole + c.moreData + c.tail), 0);
    }
}
