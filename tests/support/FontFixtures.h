#pragma once

#include "fonts/fonts.h"

#include <map>
#include <string>
#include <vector>

// The cropped source bitmaps the font tables were generated from (tests/fixtures/fonts/).
struct FixtureGlyph {
    int width = 0;
    // Rows from the top of the cropped cell; '#' is ink.
    std::vector<std::string> rows;
};

struct FontFixture {
    std::string name;
    const FontData* font;
    int glyphs;
    int baseline;
    int stripes;
    int width;
};

// The twelve fonts with the header values they must carry.
const std::vector<FontFixture>& fontFixtures();

// Glyphs by codepoint; empty when the file cannot be read.
std::map<int, FixtureGlyph> readFontFixture(const std::string& name);
