#pragma once

#include <filesystem>

// A write lease on a file, as a file server takes one on a file it shares: while it is held, an
// open of the file by another process waits (interruptibly) for it to be let go, up to the
// kernel's lease break time (45 s unless set otherwise). The break notice comes as SIGURG, which
// is ignored, so the lease is kept until this is destroyed.
class FileLease {
public:
    explicit FileLease(const std::filesystem::path& path);
    FileLease(const FileLease&) = delete;
    FileLease& operator=(const FileLease&) = delete;
    ~FileLease();

    bool held() const { return m_held; }
    // Whether another process's open of the file waits for the lease now.
    bool isWaitedFor() const;
    void release();

private:
    int m_fd = -1;
    bool m_held = false;
};
