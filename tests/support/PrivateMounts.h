#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A mount namespace of the test's own, for mounts nothing outside the test may see: the calling
// thread leaves the one it shares and takes a copy whose mounts are all private, so that what is
// mounted in it propagates nowhere and goes with the process whatever becomes of the test. The
// threads that thread starts from then on share it; those already running do not, so it is entered
// before anything whose threads are to see the mounts is made. Needs CAP_SYS_ADMIN (root).
class PrivateMounts {
public:
    PrivateMounts();
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;
    // Unmounts what bind mounted, also after a failed test.
    ~PrivateMounts();

    bool entered() const { return m_entered; }
    // Why the namespace or the last bind could not be made, as the kernel said it.
    const std::string& refusal() const { return m_refusal; }

    // Mounts folder over target (mount --bind), as one disk mounted at two places: the two show the
    // same files under one device number, and Linux refuses a rename from one to the other (EXDEV).
    bool bind(const std::filesystem::path& folder, const std::filesystem::path& target);

private:
    bool m_entered = false;
    std::string m_refusal;
    std::vector<std::filesystem::path> m_mounted;
};
