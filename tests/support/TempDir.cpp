/*
 * Gives tests a scratch folder that is removed with all it holds, a working directory switched
 * back on destruction, and whole-file read, write and listing helpers.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tarsel-test-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern is a writable string and
    // becomes the path only once the call succeeds.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error code takes any removal failure, so the destructor does not throw.
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::makeRuntimeTree() const
{
    const auto work = m_path / "work";
    for (const auto& dir : {work / "shaders", work / "media", m_path / "videos", m_path / "shaders" / "generative",
                            m_path / "shaders" / "effect"})
        std::filesystem::create_directories(dir);
    return work;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& path)
    : m_previous(std::filesystem::current_path())
{
    // When this throws, no object exists and the working directory stays where it was.
    std::filesystem::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    // trunc drops earlier content; a path that cannot be opened leaves no file and reports
    // nothing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted, because directory_iterator gives the entries in no set order.
    std::sort(names.begin(), names.end());
    return names;
}
