#include "JsonNumbers.h"

// The same reading flags as the settings file's.
#define RAPIDJSON_PARSE_DEFAULT_FLAGS kParseFullPrecisionFlag | kParseNanAndInfFlag | kParseIterativeFlag
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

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
        const int64_t range = random() % 2 ? 800 : 3'000'000'000;
        text += 'e';
        text += std::to_string(static_cast<int64_t>(random() % range) - range / 2);
    }
    return text;
}

double readByTheJsonReader(const std::string& number, bool& parsed)
{
    rapidjson::Document document;
    std::string array = "[";
    array += number;
    array += ']';
    document.Parse(array.c_str());
    parsed = !document.HasParseError();
    return parsed ? document[0].GetDouble() : 0.0;
}

} // namespace

TEST(JsonNumbersTest, EveryNumberLetThroughIsReadExactly)
{
    std::mt19937_64 random(7);
    size_t letThrough = 0;
    for (int n = 0; n < 200'000; ++n) {
        const std::string number = randomNumber(random);
        if (jsonnumbers::findMisreadNumber(number))
            continue;
        ++letThrough;
        bool parsed = false;
        const double read = readByTheJsonReader(number, parsed);
        if (parsed) {
            ASSERT_EQ(read, std::strtod(number.c_str(), nullptr)) << number;
        }
    }
    EXPECT_GT(letThrough, 20'000u);
}

TEST(JsonNumbersTest, EveryNumberTheWriterWritesIsLetThrough)
{
    std::mt19937_64 random(11);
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
        // Magnitudes from 1e308 up and the tiniest denormals are refused on purpose.
        if (!std::isfinite(value) || std::fabs(value) >= 1e308 || (value != 0.0 && std::fabs(value) < 1e-322))
            continue;
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        writer.Double(value);
        ASSERT_FALSE(jsonnumbers::findMisreadNumber(text.GetString())) << text.GetString();
    }
}

TEST(JsonNumbersTest, FindsTheFirstRefusedNumberOutsideStrings)
{
    struct Case {
        const char* name;
        std::string json;
        std::optional<size_t> at;
    };
    const std::vector<Case> cases = {
        {"plain numbers", R"({"a": [1, -2.5, 0.0, -0.0, 1e-7, 0.000012345677711963654, 100000000000000000000.0]})",
         std::nullopt},
        {"digits in strings", R"({"0.000000000000000000000001e-999": "123456789012345678901234"})", std::nullopt},
        {"an escaped quote in a string", R"(["\"12345678901234567890123", 0e-30])", 30},
        {"twenty significant digits", "[1, 1.2345678901234567891]", 4},
        {"nineteen significant digits and trailing zeros", "[1.234567890123456789000000]", std::nullopt},
        {"a zero with an exponent", "[0e0]", 1},
        {"a zero of twenty digits", "[0.0000000000000000000]", 1},
        {"a zero of nineteen digits", "[0.000000000000000000]", std::nullopt},
        {"below the smallest denormal", "[1e-324]", 1},
        {"leading zeros past the tables", "[0." + std::string(350, '0') + "1]", 1},
        {"leading zeros made up by the exponent", "[0." + std::string(350, '0') + "1e350]", std::nullopt},
        {"beyond the largest double", "[2e308]", 1},
        {"an exponent beyond an int", "[1e99999999999999999999]", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonnumbers::findMisreadNumber(c.json), c.at) << c.name;
}
