#pragma once

#include <system_error>

namespace platform {

// A read lease on a file open for reading only. The kernel grants it only while no descriptor has
// the file open for writing, and breaks it when one is opened for writing or the file is cut: the
// opener then waits until the lease is released, or for /proc/sys/fs/lease-break-time at the most.
// The holder is told of a break by SIGURG, whose default action is to ignore it, so that a break
// neither ends the process nor interrupts its calls; while a handler of SIGURG is installed no
// lease is taken. The lease is released when this goes, before the descriptor may be closed.
class ReadLease {
public:
    // The descriptor must stay open for as long as this lives.
    explicit ReadLease(int fd);
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;
    ~ReadLease();

    // Why no lease was taken, empty when it was: resource_unavailable_try_again while a writer
    // has the file open; permission_denied or operation_not_permitted for a file of another owner
    // without CAP_LEASE; invalid_argument on a file system without leases; device_or_resource_busy
    // while SIGURG has a handler.
    std::error_code refusal() const { return m_refusal; }
    bool held() const { return m_fd >= 0; }
    // Whether the lease is held and a writer has broken it since, or is opening the file for
    // writing and about to: its opener waits, or will.
    bool broken() const;
    void release();

private:
    int m_fd = -1;
    std::error_code m_refusal;
};

} // namespace platform
