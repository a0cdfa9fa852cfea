/*
 * Creates a uniquely named temporary directory with work/media and videos inside, and makes work
 * the current directory; the destructor moves to the system temp directory and deletes the tree,
 * ignoring errors.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A temporary run-time tree, work/ with media/ and videos/ beside it, which is the working
// directory while it lives.
class RunTimeTree {
public:
    RunTimeTree()
    {
        // mkdtemp rewrites the trailing six X characters in place, so the pattern needs a writable
        // buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarsel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        std::filesystem::create_directories(m_root / "work" / "media");
        std::filesystem::create_directories(m_root / "videos");
        std::filesystem::current_path(m_root / "work");
    }
    RunTimeTree(const RunTimeTree&) = delete;
    RunTimeTree& operator=(const RunTimeTree&) = delete;
    ~RunTimeTree()
    {
        std::error_code ignored;
        // Leave the tree first, so the process is not left inside a deleted directory.
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::filesystem::path& root() const { return m_root; }

private:
    std::filesystem::path m_root;
};
