#pragma once

#include <filesystem>
#include <string>

// PATH is the folder, first before what PATH held or alone, for the lifetime of the object: the
// fake programs a test puts there are the ones found.
class ScopedSearchPath {
public:
    enum class Mode { ScopedSearchPathFirst, ScopedSearchPathOnly };

    ScopedSearchPath(const std::filesystem::path& folder, Mode mode);
    ScopedSearchPath(const ScopedSearchPath&) = delete;
    ScopedSearchPath& operator=(const ScopedSearchPath&) = delete;
    ~ScopedSearchPath();

private:
    std::string m_previousPath;
};
