#pragma once

#include <cstddef>
#include <optional>

// A checker's decimal argument within the bounds; nothing for anything else (a sign, a unit, a
// number past the bounds).
std::optional<size_t> numberIn(const char* text, size_t least, size_t most);
