#include "support/FileLease.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

FileLease::FileLease(const std::filesystem::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
    m_held = m_fd >= 0 && ::fcntl(m_fd, F_SETSIG, SIGURG) == 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) == 0;
}

FileLease::~FileLease()
{
    release();
}

bool FileLease::isWaitedFor() const
{
    // While a break is pending the kernel reports the lease it is to become.
    return m_held && ::fcntl(m_fd, F_GETLEASE) != F_WRLCK;
}

void FileLease::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_held = false;
}
