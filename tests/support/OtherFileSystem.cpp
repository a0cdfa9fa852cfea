#include "support/OtherFileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mount.h>

OtherFileSystem::OtherFileSystem(std::filesystem::path folder, std::uint64_t size) : m_path(std::move(folder))
{
    std::filesystem::create_directories(m_path);
    if (std::getenv("TARSEL_TEST_NO_MOUNT"))
        return;
    const std::string options = "size=" + std::to_string(size) + ",mode=0755";
    m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

OtherFileSystem::~OtherFileSystem()
{
    // Detached even while something still has a file open on it; its contents go with it.
    if (m_mounted && ::umount2(m_path.c_str(), MNT_DETACH) != 0)
        std::perror(("umount " + m_path.string()).c_str());
}
