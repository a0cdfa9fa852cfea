#pragma once

#include <cstddef>
#include <string>

// The source followed by a line comment that makes it exactly size bytes long: as valid as the
// source, only longer.
std::string paddedShaderSource(const std::string& source, size_t size);
