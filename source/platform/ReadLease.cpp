#include "platform/ReadLease.h"

#include "platform/FileIo.h"

#include <csignal>

#include <fcntl.h>

namespace platform {

namespace {

constexpr int NOTICE = SIGURG;

bool noticeIsIgnored()
{
    struct sigaction current = {};
    return ::sigaction(NOTICE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN);
}

} // namespace

ReadLease::ReadLease(int fd)
{
    if (!noticeIsIgnored()) {
        m_refusal = std::make_error_code(std::errc::device_or_resource_busy);
        return;
    }
    // The kernel puts the notice back to SIGIO, which ends the process, whenever a lease of the
    // descriptor goes: it is set again before every lease.
    if (::fcntl(fd, F_SETSIG, NOTICE) != 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        m_refusal = lastError();
        return;
    }
    m_fd = fd;
}

ReadLease::~ReadLease()
{
    release();
}

bool ReadLease::broken() const
{
    // A break in progress shows as no lease already. An open for writing takes its write access a
    // little before it breaks the lease: from then on the kernel refuses a read lease, which asking
    // again for the one held tells without changing it.
    return held() && (::fcntl(m_fd, F_GETLEASE) != F_RDLCK || ::fcntl(m_fd, F_SETLEASE, F_RDLCK) != 0);
}

void ReadLease::release()
{
    if (held())
        ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
    m_fd = -1;
}

} // namespace platform
