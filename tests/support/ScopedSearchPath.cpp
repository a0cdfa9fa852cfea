/*
 * Puts a folder into PATH for the object's life and writes back the earlier value, with an unset
 * PATH coming back empty.
 */
#include "support/ScopedSearchPath.h"

#include <cstdlib>

ScopedSearchPath::ScopedSearchPath(const std::filesystem::path& folder, Mode mode)
    : m_previousPath(std::getenv("PATH") ? std::getenv("PATH") : "")
{
    // In the first mode, folder /t with PATH /usr/bin gives /t:/usr/bin.
    const std::string path = mode == Mode::ScopedSearchPathOnly ? folder.string() : folder.string() + ":" + m_previousPath;
    setenv("PATH", path.c_str(), 1);
}

ScopedSearchPath::~ScopedSearchPath()
{
    setenv("PATH", m_previousPath.c_str(), 1);
}
