#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace jsonnumbers {

// JSON text with its numbers spelt so that the JSON reader takes each exactly.
struct ReadableJson {
    std::string text;
    // Offset in the given text of the first number no double holds.
    std::optional<size_t> firstRefused;
};

// Every number the JSON reader would take as a double (one with a fraction or an exponent, or an
// integer beyond 64 bits) is spelt anew in the shortest form of the double it denotes, which the
// reader converts exactly, whatever the original spelling: zeros with exponents, long mantissas,
// runs of zeros. One nearer to zero than to the smallest double is spelt as zero of its sign, the
// correctly rounded value. A number no double holds (beyond the largest) becomes null, which no
// field takes, so the load fails at its key. Integers within 64 bits, text inside strings and
// anything that is not a well-formed number stay as written.
ReadableJson readableNumbers(std::string_view json);

} // namespace jsonnumbers
