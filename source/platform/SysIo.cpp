/*
 * Each method hands its arguments straight to the matching POSIX or C++ library call and returns
 * that call's result as it comes. system() gives one function-local instance with the default
 * roots, made on first use, and tests derive from the class to override the calls.
 */
#include "platform/SysIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace platform {

SysIo& SysIo::system()
{
    static SysIo instance;
    return instance;
}

int SysIo::open(const std::string& path, int flags)
{
    // O_CLOEXEC is added to whatever flags the caller passes, so no descriptor opened here stays
    // open across exec.
    return ::open(path.c_str(), flags | O_CLOEXEC);
}

int SysIo::close(int fd)
{
    return ::close(fd);
}

int SysIo::ioctl(int fd, unsigned long request, void* argument)
{
    return ::ioctl(fd, request, argument);
}

void* SysIo::mmap(size_t length, int protection, int flags, int fd, off_t offset)
{
    return ::mmap(nullptr, length, protection, flags, fd, offset);
}

int SysIo::munmap(void* address, size_t length)
{
    return ::munmap(address, length);
}

bool SysIo::listDirectory(const std::string& path, std::vector<std::string>& names)
{
    DIR* directory = ::opendir(path.c_str());
    if (!directory)
        return false;
    // The loop ends at the first null from readdir, whether end or error, and true is returned.
    // Names are appended to whatever the vector already holds.
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    return true;
}

std::string SysIo::readLink(const std::string& path)
{
    return std::filesystem::read_symlink(path).string();
}

void SysIo::sleepMs(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
