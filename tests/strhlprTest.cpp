/*
 * Table-driven tests for the strhlpr helpers: fixed-decimal float formatting, seconds to
 * "seconds.frames" text, in-place search and replace, checks that a path is a file, and shortening
 * text by keeping both ends, either by count or by measured width.
 */
#include "strhlpr.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(strhlpr, formatFloat)
{
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // 0.125 with one decimal gives "0.1".
    const Case cases[] = {
        {1.5, 2, "1.50"}, {2.0, 0, "2"}, {0.125, 1, "0.1"}, {-3.14159, 3, "-3.142"}, {10.0, 1, "10.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strhlpr::formatFloat(c.value, c.decimals), c.expected) << c.value << " with " << c.decimals;
}

TEST(strhlpr, secondsToSmpte)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        double fps;
        const char* expected;
    };
    // 12.5 s at 25 fps is 12.5 frames past 12 s and shows as "12.13"; 0.36 s gives 9 frames. A
    // zero, negative, NaN or 0.4 frame rate, and non-finite or 1e300 seconds, all give "00.00",
    // with two second digits where valid input gives "0.00".
    const Case cases[] = {
        {12.5, 25.0, "12.13"}, {1.0, 29.97, "1.00"},  {5.0, 25.0, "5.00"},  {0.0, 25.0, "0.00"},
        {0.36, 25.0, "0.09"},  {0.4, 25.0, "0.10"},   {3.0, 0.0, "00.00"},  {3.0, -25.0, "00.00"},
        {3.0, 0.4, "00.00"},   {nan, 25.0, "00.00"},  {inf, 25.0, "00.00"}, {3.0, nan, "00.00"},
        {1e300, 25.0, "00.00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strhlpr::secondsToSmpte(c.seconds, c.fps), c.expected) << c.seconds << " s at " << c.fps;
}

TEST(strhlpr, searchAndReplace)
{
    struct Case {
        const char* text;
        const char* find;
        const char* replace;
        const char* expected;
    };
    // Inserted text is never searched again: "aaa" becomes "aaaaaa", and replacing "MARK" with
    // "MARK MARK" finishes. A pattern that is absent leaves the text as it is.
    const Case cases[] = {
        {"void main() {}", "//###EXT###", "x", "void main() {}"},
        {"a MARK b MARK c", "MARK", "X", "a X b X c"},
        {"MARK", "MARK", "MARK MARK", "MARK MARK"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"abc", "abc", "", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        strhlpr::searchAndReplace(text, c.find, c.replace);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(strhlpr, isFile)
{
    TempDir dir;
    writeFile(dir / "file.txt", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "file.txt", dir / "link");

    // A link to a file counts as a file; a path through a file, a directory and a missing path do
    // not.
    EXPECT_TRUE(strhlpr::isFile((dir / "file.txt").string()));
    EXPECT_TRUE(strhlpr::isFile((dir / "link").string()));
    EXPECT_FALSE(strhlpr::isFile((dir / "folder").string()));
    EXPECT_FALSE(strhlpr::isFile((dir / "missing").string()));
    EXPECT_FALSE(strhlpr::isFile((dir / "file.txt" / "below").string()));
}

TEST(strhlpr, shortenedKeepsBothEndsOfALongText)
{
    struct Case {
        std::string text;
        size_t endLength;
        std::string expected;
    };
    // Text of up to twice endLength is kept whole. Longer text keeps endLength characters at each
    // end with ".." between: 21 letters with 10 become "abcdefghij..lmnopqrstu". With 0, "abc"
    // becomes ".." and empty text stays empty.
    const Case cases[] = {
        {"twenty characters..", 10, "twenty characters.."},
        {"abcdefghijklmnopqrst", 10, "abcdefghijklmnopqrst"},
        {"abcdefghijklmnopqrstu", 10, "abcdefghij..lmnopqrstu"},
        {"abcdefghijklmno", 7, "abcdefg..ijklmno"},
        {"abc", 0, ".."},
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strhlpr::shortened(c.text, c.endLength), c.expected) << c.text << " to " << c.endLength;
}

TEST(strhlpr, shortenedToWidthGivesTheLongestFormThatFits)
{
    // Ten units a byte, as a monospaced font; a wide "W" shows that widths are measured, not counted.
    const auto widthOf = [](const std::string& text) {
        int width = 0;
        for (const char c : text)
            width += c == 'W' ? 30 : 10;
        return width;
    };
    struct Case {
        std::string text;
        int maxWidth;
        std::string expected;
    };
    // Both ends are kept at equal length. "abcd..hijk" is 40 + 20 + 40 = 100 units; in 110 a fifth
    // character on each side would need 120. "Wbc..ijk" is 50 + 20 + 30 = 100. With 15, ".." is
    // still returned even though it is 20 units wide.
    const Case cases[] = {
        {"abcdefghij", 100, "abcdefghij"},
        {"abcdefghijk", 100, "abcd..hijk"},
        {"abcdefghijkl", 110, "abcd..ijkl"},
        {"Wbcdefghijk", 100, "Wbc..ijk"},
        {"abcdefghijk", 15, ".."},
        {"", -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strhlpr::shortenedToWidth(c.text, c.maxWidth, widthOf), c.expected) << c.text << " in " << c.maxWidth;
}
