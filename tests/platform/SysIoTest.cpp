/*
 * Tests SysIo, which carries the device root paths and passes file, mapping and ioctl calls
 * through to the system. It checks the default roots and overriding them in the constructor,
 * directory listing without dot entries, reading links, and that open, mmap, ioctl and close
 * report the system's own results and errno.
 */
#include "platform/SysIo.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

TEST(SysIo, RootsDefaultToTheKernelsAndAreParameters)
{
    const platform::DeviceRoots defaults;
    EXPECT_EQ(defaults.dev, "/dev");
    EXPECT_EQ(defaults.mediaPrefix, "/dev/media");
    EXPECT_EQ(defaults.sysDevChar, "/sys/dev/char/");
    EXPECT_EQ(platform::SysIo::system().roots().dev, "/dev");

    // Only dev is changed; the other roots keep their defaults.
    platform::DeviceRoots moved;
    moved.dev = "/tmp/nowhere";
    platform::SysIo sysIo(moved);
    EXPECT_EQ(sysIo.roots().dev, "/tmp/nowhere");
}

TEST(SysIo, ListsADirectoryWithoutDotEntries)
{
    TempDir dir;
    writeFile(dir / "video0", "");
    writeFile(dir / "media1", "");
    std::filesystem::create_directory(dir / "v4l");
    std::vector<std::string> names;
    ASSERT_TRUE(platform::SysIo::system().listDirectory(dir.path().string(), names));
    // Sorted first because the test does not rely on the order `listDirectory` returns.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"media1", "v4l", "video0"}));
    // A missing directory returns false; what is left in names afterwards is not checked.
    EXPECT_FALSE(platform::SysIo::system().listDirectory((dir / "missing").string(), names));
}

TEST(SysIo, ReadsLinksAndThrowsForMissingOnes)
{
    TempDir dir;
    std::filesystem::create_symlink("../../devices/video4linux/v4l-subdev2", dir / "81:3");
    EXPECT_EQ(platform::SysIo::system().readLink((dir / "81:3").string()), "../../devices/video4linux/v4l-subdev2");
    EXPECT_THROW(platform::SysIo::system().readLink((dir / "81:4").string()), std::filesystem::filesystem_error);
}

TEST(SysIo, OpensMapsAndClosesWithSystemResults)
{
    TempDir dir;
    writeFile(dir / "buffer", std::string(4096, 'x'));
    platform::SysIo& sysIo = platform::SysIo::system();
    const int fd = sysIo.open((dir / "buffer").string(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The descriptor has close-on-exec set even though the flags passed in lack O_CLOEXEC.
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    void* mapping = sysIo.mmap(4096, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    EXPECT_EQ(static_cast<const char*>(mapping)[4095], 'x');
    EXPECT_EQ(sysIo.munmap(mapping, 4096), 0);

    v4l2_capability cap = {};
    errno = 0;
    // VIDIOC_QUERYCAP on a regular file fails with ENOTTY, since the file is not a device.
    EXPECT_EQ(sysIo.ioctl(fd, VIDIOC_QUERYCAP, &cap), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(sysIo.close(fd), 0);
    // Closing the same descriptor a second time gives -1 and EBADF, the kernel's answer passed
    // through unchanged.
    EXPECT_EQ(sysIo.close(fd), -1);
    EXPECT_EQ(errno, EBADF);

    EXPECT_EQ(sysIo.open((dir / "missing").string(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}
