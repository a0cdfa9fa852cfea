#pragma once

#include <cstddef>
#include <string>

// The source followed by a line comment that makes it exactly size bytes long: as valid as the
// source, only longer.
std::string paddedShaderSource(const std::string& source, size_t size);

// A shader of exactly size bytes that draws red at one half from a sum of one term after another:
// the compiler recurses once a term, which the usual 8 MB stack does not hold at the size limit.
// The first line is new to every call, so that Mesa's shader cache cannot answer in the compiler's
// place.
std::string oneLongExpressionSource(size_t size);
