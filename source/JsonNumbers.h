#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace jsonnumbers {

// Offset of the first number in the JSON text that the JSON reader would misread or that would
// make it read outside its tables: 20 or more significant digits, a zero with an exponent or 20
// or more digits, or a magnitude no double holds. Text inside strings is skipped.
std::optional<size_t> findMisreadNumber(std::string_view json);

} // namespace jsonnumbers
