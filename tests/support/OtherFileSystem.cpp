#include "support/OtherFileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

OtherFileSystem::OtherFileSystem(const std::filesystem::path& here, const std::string& name)
    : m_path(std::filesystem::path("/dev/shm") / (name + "-" + std::to_string(::getpid())))
{
    std::error_code error;
    std::filesystem::create_directories(m_path, error);
    struct stat hereStatus = {};
    struct stat thereStatus = {};
    m_exists = !error && ::stat(here.c_str(), &hereStatus) == 0 && ::stat(m_path.c_str(), &thereStatus) == 0 &&
               hereStatus.st_dev != thereStatus.st_dev;
}

OtherFileSystem::~OtherFileSystem()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}
