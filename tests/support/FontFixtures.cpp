/*
 * Lists the font tables under test with the header values they must carry, and reads one font's
 * text fixture into glyphs keyed by codepoint. The fixture is read line by line: a "glyph" line
 * starts a glyph, and the lines after it are that glyph's rows.
 */
#include "support/FontFixtures.h"

#include <fstream>
#include <sstream>

const std::vector<FontFixture>& fontFixtures()
{
    static const std::vector<FontFixture> fonts = {
        {"12n", &font_terminus_12n, 76, 9, 2, 6},   {"14n", &font_terminus_14n, 73, 10, 2, 8},
        {"16n", &font_terminus_16n, 73, 10, 2, 8},  {"16b", &font_terminus_16b, 73, 10, 2, 8},
        {"18n", &font_terminus_18n, 73, 12, 2, 10}, {"20n", &font_terminus_20n, 73, 13, 2, 10},
        {"22n", &font_terminus_22n, 73, 14, 3, 11}, {"24n", &font_terminus_24n, 73, 15, 3, 12},
        {"24b", &font_terminus_24b, 73, 15, 3, 12}, {"28n", &font_terminus_28n, 73, 18, 3, 14},
        {"28b", &font_terminus_28b, 73, 18, 3, 14}, {"32n", &font_terminus_32n, 73, 20, 4, 16},
    };
    return fonts;
}

std::map<int, FixtureGlyph> readFontFixture(const std::string& name)
{
    std::map<int, FixtureGlyph> glyphs;
    std::ifstream in(std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/fonts/terminus_" + name + ".txt");
    FixtureGlyph* current = nullptr;
    for (std::string line; std::getline(in, line);) {
        // A line made only of '#' and '.' is a bitmap row, not a comment. "#.#" and "#" are kept,
        // while "# note" is skipped.
        const bool comment = !line.empty() && line[0] == '#' && line.find_first_not_of("#.") != std::string::npos;
        if (line.empty() || comment)
            continue;
        if (line.rfind("glyph ", 0) == 0) {
            std::istringstream fields(line.substr(6));
            int codepoint = 0;
            int width = 0;
            fields >> codepoint >> width;
            // A repeated codepoint reuses the same entry: its width is overwritten and the new
            // rows are added after the old ones.
            current = &glyphs[codepoint];
            current->width = width;
        } else if (current) {
            current->rows.push_back(line);
        }
    }
    return glyphs;
}
