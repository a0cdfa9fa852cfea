#include "JsonNumbers.h"

#include <cstdint>

namespace jsonnumbers {

namespace {

// Decimal exponents of the first significant digit that the reader converts correctly: a double
// holds 4.9e-324 to 1.8e308, and the reader goes wrong at both ends and past its tables beyond.
constexpr int64_t LOWEST_MAGNITUDE = -323;
constexpr int64_t HIGHEST_MAGNITUDE = 307;
constexpr size_t MISREAD_DIGITS = 20;
// Far outside any magnitude above, and far from overflowing the sums below.
constexpr int64_t EXPONENT_CAP = 1'000'000'000;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct NumberToken {
    size_t end = 0;
    size_t integerDigits = 0;
    size_t leadingZeros = 0;
    size_t significantDigits = 0;
    bool hasExponent = false;
    int64_t exponent = 0;
};

size_t skipDigits(std::string_view text, size_t at)
{
    while (at < text.size() && isDigit(text[at]))
        ++at;
    return at;
}

// The mantissa's digits are counted without copying: leading zeros run across the point, and
// significant digits end at the last non-zero one.
void countMantissa(std::string_view integer, std::string_view fraction, NumberToken& token)
{
    token.integerDigits = integer.size();
    size_t seen = 0;
    size_t firstNonZero = 0;
    size_t lastNonZero = 0;
    bool anyNonZero = false;
    for (std::string_view part : {integer, fraction}) {
        for (char c : part) {
            if (c != '0') {
                if (!anyNonZero)
                    firstNonZero = seen;
                anyNonZero = true;
                lastNonZero = seen;
            }
            ++seen;
        }
    }
    token.leadingZeros = anyNonZero ? firstNonZero : seen;
    token.significantDigits = anyNonZero ? lastNonZero - firstNonZero + 1 : 0;
}

NumberToken scanNumber(std::string_view text, size_t at)
{
    NumberToken token;
    if (text[at] == '-')
        ++at;
    const size_t integerEnd = skipDigits(text, at);
    std::string_view integer = text.substr(at, integerEnd - at);
    std::string_view fraction;
    at = integerEnd;
    if (at < text.size() && text[at] == '.') {
        const size_t fractionEnd = skipDigits(text, at + 1);
        fraction = text.substr(at + 1, fractionEnd - at - 1);
        at = fractionEnd;
    }
    countMantissa(integer, fraction, token);
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        token.hasExponent = true;
        ++at;
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            negative = text[at++] == '-';
        for (; at < text.size() && isDigit(text[at]); ++at)
            if (token.exponent < EXPONENT_CAP)
                token.exponent = token.exponent * 10 + (text[at] - '0');
        if (negative)
            token.exponent = -token.exponent;
    }
    token.end = at;
    return token;
}

bool isMisread(const NumberToken& token)
{
    const size_t digits = token.leadingZeros + token.significantDigits;
    if (token.significantDigits == 0)
        return token.hasExponent || digits >= MISREAD_DIGITS;
    if (token.significantDigits >= MISREAD_DIGITS)
        return true;
    const int64_t magnitude = static_cast<int64_t>(token.integerDigits) - static_cast<int64_t>(token.leadingZeros) -
                              1 + token.exponent;
    return magnitude < LOWEST_MAGNITUDE || magnitude > HIGHEST_MAGNITUDE;
}

size_t skipString(std::string_view text, size_t at)
{
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return text.size();
}

} // namespace

std::optional<size_t> findMisreadNumber(std::string_view json)
{
    size_t at = 0;
    while (at < json.size()) {
        const char c = json[at];
        if (c == '"') {
            at = skipString(json, at);
        } else if (c == '-' || isDigit(c)) {
            const NumberToken token = scanNumber(json, at);
            if (isMisread(token))
                return at;
            at = token.end;
        } else {
            ++at;
        }
    }
    return std::nullopt;
}

} // namespace jsonnumbers
