#pragma once

#include <filesystem>

// Whether the file system of file grants this process a read lease on it: tests of what a lease
// tells go on only where one is granted.
bool grantsLeases(const std::filesystem::path& file);
