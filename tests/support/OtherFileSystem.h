#pragma once

#include <cstdint>
#include <filesystem>

// A folder of a test's tree on a file system of its own, as a USB stick mounted there is: a tmpfs
// of the given size mounted on it where the test may mount (as root; TARSEL_TEST_NO_MOUNT set
// keeps it a plain folder), unmounted with everything on it when the object goes, also after a
// failed test. Where nothing could be mounted the folder is a plain one, and tests have moves
// copy on one file system instead (copyAlways).
class OtherFileSystem {
public:
    // The folder is made if it is missing.
    explicit OtherFileSystem(std::filesystem::path folder, std::uint64_t size = 64ull << 20);
    OtherFileSystem(const OtherFileSystem&) = delete;
    OtherFileSystem& operator=(const OtherFileSystem&) = delete;
    ~OtherFileSystem();

    const std::filesystem::path& path() const { return m_path; }
    bool mounted() const { return m_mounted; }
    // A move into the folder copies only when told to.
    bool copyAlways() const { return !m_mounted; }

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};
