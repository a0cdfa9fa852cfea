#pragma once

// The kernel interfaces of the capture devices. Everything above this layer reaches V4L2 capture
// nodes, media-controller devices, sub-devices and sysfs only through SysIo, so that tests can put
// a device table in place of the kernel.
#include <linux/media.h>
#include <linux/v4l2-subdev.h>
#include <linux/videodev2.h>

#include <sys/mman.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Where the device nodes and their sysfs links live.
struct DeviceRoots {
    std::string dev = "/dev";
    // Media-controller nodes are this prefix followed by a number.
    std::string mediaPrefix = "/dev/media";
    // Holds one symbolic link per character device, named "major:minor".
    std::string sysDevChar = "/sys/dev/char/";
};

// Results follow the system calls: -1 (or MAP_FAILED) with errno set on failure.
class SysIo {
public:
    explicit SysIo(DeviceRoots roots = {}) : m_roots(std::move(roots)) {}
    SysIo(const SysIo&) = delete;
    SysIo& operator=(const SysIo&) = delete;
    virtual ~SysIo() = default;

    // The real kernel at the real roots.
    static SysIo& system();

    const DeviceRoots& roots() const { return m_roots; }

    // Descriptors are opened close-on-exec.
    virtual int open(const std::string& path, int flags);
    virtual int close(int fd);
    virtual int ioctl(int fd, unsigned long request, void* argument);
    virtual void* mmap(size_t length, int protection, int flags, int fd, off_t offset);
    virtual int munmap(void* address, size_t length);
    // The names in a directory, without "." and "..", in no particular order; false when the
    // directory cannot be read.
    virtual bool listDirectory(const std::string& path, std::vector<std::string>& names);
    // Throws std::filesystem::filesystem_error when the link cannot be read.
    virtual std::string readLink(const std::string& path);
    virtual void sleepMs(unsigned milliseconds);

private:
    DeviceRoots m_roots;
};

} // namespace platform
