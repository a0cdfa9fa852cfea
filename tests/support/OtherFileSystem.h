#pragma once

#include <filesystem>
#include <string>

// A folder on a file system other than the temporary folder's (under /dev/shm), removed with
// everything in it; absent on a machine where the two are one.
class OtherFileSystem {
public:
    // `name` tells the folders of concurrent tests apart.
    OtherFileSystem(const std::filesystem::path& here, const std::string& name);
    OtherFileSystem(const OtherFileSystem&) = delete;
    OtherFileSystem& operator=(const OtherFileSystem&) = delete;
    ~OtherFileSystem();

    bool exists() const { return m_exists; }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    bool m_exists = false;
};
