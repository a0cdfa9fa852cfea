#include "JsonNumbers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace jsonnumbers {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t skipDigits(std::string_view text, size_t at)
{
    while (at < text.size() && isDigit(text[at]))
        ++at;
    return at;
}

struct NumberToken {
    size_t end = 0;
    bool wellFormed = false;
    bool integer = true;
};

// The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
NumberToken scanNumber(std::string_view text, size_t at)
{
    NumberToken token;
    if (text[at] == '-')
        ++at;
    if (at >= text.size() || !isDigit(text[at])) {
        token.end = at;
        return token;
    }
    at = text[at] == '0' ? at + 1 : skipDigits(text, at);
    if (at < text.size() && text[at] == '.') {
        token.integer = false;
        const size_t fractionEnd = skipDigits(text, at + 1);
        if (fractionEnd == at + 1) {
            token.end = fractionEnd;
            return token;
        }
        at = fractionEnd;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        token.integer = false;
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            ++at;
        const size_t exponentEnd = skipDigits(text, at);
        if (exponentEnd == at) {
            token.end = exponentEnd;
            return token;
        }
        at = exponentEnd;
    }
    token.end = at;
    token.wellFormed = true;
    return token;
}

template <typename Integer>
bool isWhole(std::string_view number)
{
    Integer value = 0;
    const char* const end = number.data() + number.size();
    const auto [ptr, error] = std::from_chars(number.data(), end, value);
    return error == std::errc() && ptr == end;
}

// The reader keeps these as integers, exactly.
bool fitsSixtyFourBits(std::string_view number)
{
    return number.front() == '-' ? isWhole<int64_t>(number) : isWhole<uint64_t>(number);
}

// An exponent too long for any integer stands for one far beyond every mantissa's length.
int64_t saturatedExponent(std::string_view digits, bool negative)
{
    constexpr int64_t LIMIT = int64_t{1} << 62;
    int64_t value = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (parsed.ec != std::errc() || value > LIMIT)
        value = LIMIT;
    return negative ? -value : value;
}

// Whether a well-formed number that is not zero lies below one in magnitude: the decimal exponent
// of its first significant digit is negative.
bool belowOne(std::string_view number)
{
    const size_t start = number.front() == '-' ? 1 : 0;
    const size_t exponentMark = std::min(number.find_first_of("eE"), number.size());
    const std::string_view mantissa = number.substr(start, exponentMark - start);
    const size_t integerDigits = std::min(mantissa.find('.'), mantissa.size());
    const size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos)
        return true;
    const size_t digitsBefore = first < integerDigits ? first : first - 1;
    int64_t exponent = static_cast<int64_t>(integerDigits) - 1 - static_cast<int64_t>(digitsBefore);
    if (exponentMark < number.size()) {
        std::string_view written = number.substr(exponentMark + 1);
        const bool negative = written.front() == '-';
        if (written.front() == '-' || written.front() == '+')
            written.remove_prefix(1);
        exponent += saturatedExponent(written, negative);
    }
    return exponent < 0;
}

// The reader's own conversion goes wrong at the edges: a zero with an exponent or a long run of
// zeros makes it compute with undefined values or index past its tables, a value past the largest
// double comes out as NaN, one below the smallest as the smallest, and an exponent past 308 fails
// the whole text. The shortest scientific form of every double it reads exactly. A number nearer
// to zero than to the smallest double is zero of its sign, as every correctly rounding reader
// takes it; one past the largest has no double.
std::optional<std::string> shortestSpelling(std::string_view number)
{
    double value = 0.0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    if (parsed.ec == std::errc::result_out_of_range && belowOne(number))
        value = number.front() == '-' ? -0.0 : 0.0;
    else if (parsed.ec != std::errc())
        return std::nullopt;
    char spelling[32];
    const auto written = std::to_chars(spelling, spelling + sizeof spelling, value, std::chars_format::scientific);
    return std::string(spelling, written.ptr);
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

ReadableJson readableNumbers(std::string_view json)
{
    ReadableJson readable;
    readable.text.reserve(json.size());
    size_t at = 0;
    while (at < json.size()) {
        const char c = json[at];
        if (c == '"') {
            const size_t end = skipString(json, at);
            readable.text.append(json.substr(at, end - at));
            at = end;
            continue;
        }
        if (c != '-' && !isDigit(c)) {
            readable.text += c;
            ++at;
            continue;
        }
        const NumberToken token = scanNumber(json, at);
        const std::string_view number = json.substr(at, token.end - at);
        if (!token.wellFormed || (token.integer && fitsSixtyFourBits(number))) {
            readable.text.append(number);
        } else if (const auto spelling = shortestSpelling(number)) {
            readable.text += *spelling;
        } else {
            readable.text += "null";
            if (!readable.firstRefused)
                readable.firstRefused = at;
        }
        at = token.end;
    }
    return readable;
}

} // namespace jsonnumbers
