/*
 * Accepts a whole decimal argument only when it lies within the inclusive bounds.
 */
#include "DecimalArgument.h"

#include <cerrno>
#include <cstdlib>

std::optional<size_t> numberIn(const char* text, size_t least, size_t most)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long count = std::strtoull(text, &end, 10);
    // strtoull turns "-1" into a huge unsigned value, so a leading minus is refused outright.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || count < least || count > most)
        return std::nullopt;
    return static_cast<size_t>(count);
}
