/*
 * Tests jsonnumbers::readableNumbers, which rewrites the numbers in JSON text before rapidjson
 * parses it with the settings file's flags. A number no double holds becomes null, and
 * firstRefused gives the byte offset of the first such number. Fractions and exponents get a form
 * such as 5e-01, while integers within 64 bits stay as written. A random test checks 200000
 * numbers against strtod. A second round-trips doubles written by rapidjson's Writer. Tables pin
 * edge spellings and the exact rewritten text.
 */
#include "JsonNumbers.h"

// The same reading flags as the settings file's.
#define RAPIDJSON_PARSE_DEFAULT_FLAGS kParseFullPrecisionFlag | kParseNanAndInfFlag | kParseIterativeFlag
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// With leading set, a first digit 0 becomes 1, so an integer part never has the leading zero JSON
// forbids.
std::string randomDigits(std::mt19937_64& random, size_t count, bool leading)
{
    std::string digits;
    for (size_t n = 0; n < count; ++n) {
        char c = static_cast<char>('0' + random() % 10);
        if (n == 0 && leading && c == '0')
            c = '1';
        digits += c;
    }
    return digits;
}

// Numbers of every shape a hand-edited file may hold: long mantissas, runs of zeros on both sides
// of the point and exponents up to beyond an int.
std::string randomNumber(std::mt19937_64& random)
{
    // The integer part has 0 to 24 digits, with "0" for none. Three numbers in four get a
    // fraction: up to 29 zeros after the point, or up to 499 one time in five, then up to 24
    // digits and up to 9 trailing zeros. A lone point gets a 0.
    std::string text = random() % 2 ? "-" : "";
    const size_t integerDigits = random() % 25;
    text += integerDigits ? randomDigits(random, integerDigits, true) : "0";
    if (random() % 4) {
        const size_t zeros = random() % 5 == 0 ? random() % 500 : random() % 30;
        text += '.';
        text.append(zeros, '0');
        text += randomDigits(random, random() % 25, false);
        text.append(random() % 10, '0');
        if (text.back() == '.')
            text += '0';
    }
    if (random() % 3 == 0) {
        // Half the exponents lie in -400 to 399, near the limits of a double. The rest lie in
        // about -1.5e9 to 1.5e9, which runs past a 32-bit int.
        const int64_t range = random() % 2 ? 800 : 3'000'000'000;
        text += 'e';
        text += std::to_string(static_cast<int64_t>(random() % range) - range / 2);
    }
    return text;
}

// The number as the settings file's reader takes it after the numbers were made readable.
struct Reading {
    // refused means readableNumbers reported a number. parsed means rapidjson accepted the text
    // and the element is a number.
    bool refused = false;
    bool parsed = false;
    double value = 0.0;
};

Reading readByTheJsonReader(const std::string& number)
{
    const std::string array = "[" + number + "]";
    const jsonnumbers::ReadableJson readable = jsonnumbers::readableNumbers(array);
    Reading reading;
    reading.refused = readable.firstRefused.has_value();
    rapidjson::Document document;
    document.Parse(readable.text.c_str());
    // document[0] is only read after a parse without error, because && stops at the first false
    // operand.
    reading.parsed = !document.HasParseError() && document[0].IsNumber();
    if (reading.parsed)
        reading.value = document[0].GetDouble();
    return reading;
}

bool sameDouble(double a, double b)
{
    // Compares bits, so -0.0 and 0.0 differ, which == would not show.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The reader takes a number without fraction or exponent as an integer, which has no negative zero.
bool readAsDenoted(const std::string& number, double value)
{
    // strtod is the reference. Without a point or exponent, == is used, so "-0" read as integer 0
    // still matches.
    const double denoted = std::strtod(number.c_str(), nullptr);
    if (number.find_first_of(".eE") == std::string::npos)
        return value == denoted;
    return sameDouble(value, denoted);
}

// No double holds it: it lies beyond the largest.
bool noDoubleHolds(const std::string& number)
{
    // strtod returns an infinite value when the number overflows a double.
    return std::isinf(std::strtod(number.c_str(), nullptr));
}

// Not zero, yet nearer to zero than to the smallest double.
bool underflows(const std::string& number)
{
    // errno is cleared because strtod sets it only on error. A zero result with ERANGE means a
    // nonzero number rounded to zero.
    errno = 0;
    const double value = std::strtod(number.c_str(), nullptr);
    return value == 0.0 && errno == ERANGE;
}

} // namespace

TEST(JsonNumbersTest, EveryNumberIsReadAsTheDoubleItDenotesOrRefusedWhenNoDoubleHoldsIt)
{
    // A fixed seed makes every run check the same numbers. The bounds on refused and zeroed show
    // the generator reaches both overflow and underflow often.
    std::mt19937_64 random(7);
    size_t refused = 0;
    size_t zeroed = 0;
    for (int n = 0; n < 200'000; ++n) {
        const std::string number = randomNumber(random);
        const Reading reading = readByTheJsonReader(number);
        ASSERT_EQ(reading.refused, noDoubleHolds(number)) << number;
        if (reading.refused) {
            ++refused;
            continue;
        }
        zeroed += underflows(number) ? 1 : 0;
        ASSERT_TRUE(reading.parsed) << number;
        ASSERT_TRUE(readAsDenoted(number, reading.value)) << number;
    }
    EXPECT_GT(refused, 1'000u);
    EXPECT_LT(refused, 100'000u);
    EXPECT_GT(zeroed, 1'000u);
}

TEST(JsonNumbersTest, EveryDoubleTheWriterWritesIsReadExactly)
{
    std::mt19937_64 random(11);
    // Starts with the extremes and both zeros. Odd rounds add random 64-bit patterns, and even
    // rounds add random floats, which have short spellings. Patterns for NaN or infinity are
    // skipped.
    std::vector<double> values = {DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, std::nextafter(DBL_MIN, 0.0), 1e308, 0.0, -0.0};
    for (int n = 0; n < 200'000; ++n) {
        double value = 0.0;
        if (n % 2) {
            const uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
        } else {
            float single = 0.0f;
            const uint32_t bits = static_cast<uint32_t>(random());
            std::memcpy(&single, &bits, sizeof single);
            value = single;
        }
        if (std::isfinite(value))
            values.push_back(value);
    }
    for (const double value : values) {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        writer.Double(value);
        const Reading reading = readByTheJsonReader(text.GetString());
        ASSERT_FALSE(reading.refused) << text.GetString();
        ASSERT_TRUE(reading.parsed) << text.GetString();
        ASSERT_TRUE(sameDouble(reading.value, value)) << text.GetString();
    }
}

TEST(JsonNumbersTest, SpellingsAtTheReadersEdgesAreReadAsWritten)
{
    // Each spelling lies near a limit of double: signed zero, long runs of zeros, values near the
    // largest and smallest doubles, and exponents beyond an int. Each must be read and match
    // strtod. 308 nines fits in a double; the 309 nines of the next table does not.
    const std::vector<std::string> numbers = {
        "0e0",
        "-0.0",
        "0.00000000000000000000",
        "0e-30",
        "-0e400",
        std::string("0.").append(400, '0'),
        "1e308",
        "1.7976931348623157e308",
        "1.7976931348623158e308",
        "5e-324",
        "4.9e-324",
        "-4.9e-324",
        "2.4703282292062328e-324",
        "2.4703282292062327e-324",
        "-2.4703282292062327e-324",
        "1e-400",
        "-1e-400",
        "1e-99999999999999999999",
        "-0.000001e-99999999999999999999",
        "100000e-330",
        std::string("0.").append(400, '0').append("1"),
        std::string("-0.").append(320, '0').append("1e-5"),
        "1.2345678901234567891",
        "0.0000000000000044589344927713981671304",
        "-12345678901234567891",
        std::string("0.").append(400, '0').append("1e400"),
        std::string(308, '9'),
    };
    for (const auto& number : numbers) {
        const Reading reading = readByTheJsonReader(number);
        EXPECT_FALSE(reading.refused) << number;
        EXPECT_TRUE(reading.parsed) << number;
        EXPECT_TRUE(readAsDenoted(number, reading.value)) << number;
    }
}

// Underflow keeps its sign as 0e+00 or -0e+00 and is not refused. Digits inside strings, even
// after an escaped quote, stay as they are. Integers past 64 bits become doubles in exponent form.
// Text that is not a number is left for the parser to reject.
TEST(JsonNumbersTest, NumbersNoDoubleHoldsBecomeNullAndTheFirstIsTold)
{
    struct Case {
        const char* name;
        std::string json;
        std::string text;
        std::optional<size_t> firstRefused;
    };
    const std::vector<Case> cases = {
        {"beyond the largest double", "[1, 2e308]", "[1, null]", 4},
        {"past the largest by more than half a step", "[1.7976931348623159e308]", "[null]", 1},
        {"an integer beyond the largest", std::string("[").append(309, '9').append("]"), "[null]", 1},
        {"below half the smallest", "[2.4703282292062327e-324, -1e-400]", "[0e+00, -0e+00]", std::nullopt},
        {"an exponent beyond an int", "[1e99999999999999999999]", "[null]", 1},
        {"a negative exponent beyond an int", "[1e-99999999999999999999]", "[0e+00]", std::nullopt},
        {"digits in strings", R"({"1e999": "0e-30"})", R"({"1e999": "0e-30"})", std::nullopt},
        {"an escaped quote in a string", R"(["\"1e999", 1e999])", R"(["\"1e999", null])", 12},
        {"integers within 64 bits", "[-9223372036854775808, 18446744073709551615, -0]",
         "[-9223372036854775808, 18446744073709551615, -0]", std::nullopt},
        {"integers beyond 64 bits", "[-9223372036854775809, 18446744073709551616]",
         "[-9.223372036854776e+18, 1.8446744073709552e+19]", std::nullopt},
        {"fractions and exponents", "[0.5, 1E3, 0e0, -0.000]", "[5e-01, 1e+03, 0e+00, -0e+00]", std::nullopt},
        {"what is not a number", "[1., -, 1e+, 01, -Infinity, NaN]", "[1., -, 1e+, 01, -Infinity, NaN]",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const jsonnumbers::ReadableJson readable = jsonnumbers::readableNumbers(c.json);
        EXPECT_EQ(readable.text, c.text) << c.name;
        EXPECT_EQ(readable.firstRefused, c.firstRefused) << c.name;
    }
}
