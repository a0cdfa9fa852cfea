// Converts Terminus PCF fonts into the compact column-band tables under source/fonts/, and writes
// the cropped source bitmaps beside the tests so the decoder can be checked against them.
//
// Usage: FontTableGenerator PCF_DIR SOURCE_OUT_DIR FIXTURE_OUT_DIR

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string MENU_CHARACTERS = " #-./0123456789:<>ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz";
const std::string EXTRA_12N_CHARACTERS = "&,\\";

struct FontSource {
    std::string name;
    int baseline;
    int stripes;
};

// The expected header values: a generated table that disagrees is not written.
const FontSource FONTS[] = {
    {"12n", 9, 2},  {"14n", 10, 2}, {"16n", 10, 2}, {"16b", 10, 2}, {"18n", 12, 2}, {"20n", 13, 2},
    {"22n", 14, 3}, {"24n", 15, 3}, {"24b", 15, 3}, {"28n", 18, 3}, {"28b", 18, 3}, {"32n", 20, 4},
};

struct Glyph {
    int codepoint = 0;
    int width = 0;
    // Rows of the whole cell, top first; true is ink.
    std::vector<std::vector<bool>> cell;
};

struct Encoded {
    uint8_t record[7];
    std::vector<uint8_t> data;
};

bool loadFont(const std::string& path, const std::string& characters, int& ascent, std::vector<Glyph>& glyphs)
{
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        std::cerr << "cannot open " << path << "\n";
        return false;
    }
    if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0) {
        std::cerr << path << " has no bitmap strike\n";
        return false;
    }
    ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    const int height = ascent - static_cast<int>(face->size->metrics.descender >> 6);
    std::string sorted = characters;
    std::sort(sorted.begin(), sorted.end());
    for (char c : sorted) {
        if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
            std::cerr << path << " has no glyph for '" << c << "'\n";
            return false;
        }
        const FT_GlyphSlot slot = face->glyph;
        Glyph glyph;
        glyph.codepoint = static_cast<unsigned char>(c);
        glyph.width = static_cast<int>(slot->advance.x >> 6);
        glyph.cell.assign(height, std::vector<bool>(glyph.width, false));
        const FT_Bitmap& bitmap = slot->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const unsigned char byte = bitmap.buffer[row * bitmap.pitch + column / 8];
                if (!(byte & (0x80 >> (column % 8))))
                    continue;
                const int y = ascent - slot->bitmap_top + static_cast<int>(row);
                const int x = slot->bitmap_left + static_cast<int>(column);
                if (y < 0 || y >= height || x < 0 || x >= glyph.width) {
                    std::cerr << path << ": ink of '" << c << "' outside its cell\n";
                    return false;
                }
                glyph.cell[y][x] = true;
            }
        }
        glyphs.push_back(glyph);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}

// Runs of equal column bytes, each at most `maxRun` long, packed `fields` to a count byte.
std::vector<uint8_t> runLengthEncode(const std::vector<uint8_t>& columns, int maxRun, int fields, int shift)
{
    std::vector<std::pair<int, uint8_t>> runs;
    for (uint8_t value : columns) {
        if (!runs.empty() && runs.back().second == value && runs.back().first < maxRun)
            ++runs.back().first;
        else
            runs.push_back({1, value});
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < runs.size(); i += fields) {
        uint8_t count = 0;
        std::vector<uint8_t> values;
        for (int f = 0; f < fields && i + f < runs.size(); ++f) {
            count |= static_cast<uint8_t>(runs[i + f].first << (f * shift));
            values.push_back(runs[i + f].second);
        }
        out.push_back(count);
        out.insert(out.end(), values.begin(), values.end());
    }
    return out;
}

Encoded encode(const Glyph& glyph, int top, int stripes, size_t offset)
{
    const int width = glyph.width;
    // bands[s][x]: bit r is row top + s * 8 + r of column x.
    std::vector<std::vector<uint8_t>> bands(stripes, std::vector<uint8_t>(width, 0));
    for (int s = 0; s < stripes; ++s)
        for (int x = 0; x < width; ++x)
            for (int r = 0; r < 8; ++r) {
                const int y = top + s * 8 + r;
                if (y < static_cast<int>(glyph.cell.size()) && glyph.cell[y][x])
                    bands[s][x] |= static_cast<uint8_t>(1 << r);
            }

    int begin = 0;
    int end = 0;
    for (int s = 0; s < stripes; ++s) {
        const bool ink = std::any_of(bands[s].begin(), bands[s].end(), [](uint8_t b) { return b != 0; });
        if (ink) {
            if (end == 0)
                begin = s;
            end = s + 1;
        }
    }
    auto columnEmpty = [&](int x) {
        for (int s = begin; s < end; ++s)
            if (bands[s][x])
                return false;
        return true;
    };
    int left = 0;
    int right = 0;
    if (end > begin) {
        while (left < 15 && columnEmpty(left))
            ++left;
        while (right < 15 && columnEmpty(width - 1 - right))
            ++right;
    }

    std::vector<uint8_t> forms[3];
    for (int s = begin; s < end; ++s) {
        const std::vector<uint8_t> columns(bands[s].begin() + left, bands[s].end() - right);
        forms[0].insert(forms[0].end(), columns.begin(), columns.end());
        const auto nibbles = runLengthEncode(columns, 15, 2, 4);
        forms[1].insert(forms[1].end(), nibbles.begin(), nibbles.end());
        const auto pairs = runLengthEncode(columns, 3, 4, 2);
        forms[2].insert(forms[2].end(), pairs.begin(), pairs.end());
    }
    int rle = 0;
    for (int form = 1; form < 3; ++form)
        if (forms[form].size() < forms[rle].size())
            rle = form;

    Encoded encoded;
    encoded.data = forms[rle];
    const uint16_t codepoint = static_cast<uint16_t>(glyph.codepoint);
    encoded.record[0] = static_cast<uint8_t>(codepoint & 0xFF);
    encoded.record[1] = static_cast<uint8_t>(codepoint >> 8);
    encoded.record[2] = static_cast<uint8_t>(width);
    encoded.record[3] = static_cast<uint8_t>(left | right << 4);
    encoded.record[4] = static_cast<uint8_t>(begin | end << 4);
    encoded.record[5] = static_cast<uint8_t>(offset & 0xFF);
    encoded.record[6] = static_cast<uint8_t>(((offset >> 8) & 0x3F) | rle << 6);
    return encoded;
}

std::string hex(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string describe(int codepoint)
{
    if (codepoint == '\\')
        return "backslash";
    if (codepoint == ' ')
        return "space";
    return std::string(1, static_cast<char>(codepoint));
}

bool generate(const FontSource& font, const std::string& pcfDir, const std::string& sourceDir,
              const std::string& fixtureDir)
{
    const std::string pcf = "ter-u" + font.name + "_unicode.pcf.gz";
    std::string characters = MENU_CHARACTERS;
    if (font.name == "12n")
        characters += EXTRA_12N_CHARACTERS;
    int ascent = 0;
    std::vector<Glyph> glyphs;
    if (!loadFont(pcfDir + "/" + pcf, characters, ascent, glyphs))
        return false;

    // The cell is cut at the top to the highest ink of the subset and ends at its lowest ink.
    int top = static_cast<int>(glyphs[0].cell.size());
    int bottom = -1;
    for (const Glyph& glyph : glyphs)
        for (int y = 0; y < static_cast<int>(glyph.cell.size()); ++y)
            if (std::find(glyph.cell[y].begin(), glyph.cell[y].end(), true) != glyph.cell[y].end()) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const int baseline = ascent - top;
    const int stripes = (bottom - top + 1 + 7) / 8;
    if (baseline != font.baseline || stripes != font.stripes) {
        std::cerr << font.name << ": baseline " << baseline << " and " << stripes << " stripes, expected "
                  << font.baseline << " and " << font.stripes << "\n";
        return false;
    }

    const std::string id = "terminus_" + font.name;
    std::vector<uint8_t> data;
    std::ostringstream records;
    for (const Glyph& glyph : glyphs) {
        const Encoded encoded = encode(glyph, top, stripes, data.size());
        records << "    {{";
        for (int i = 0; i < 7; ++i)
            records << (i ? ", " : "") << hex(encoded.record[i]);
        records << "}}, /* " << describe(glyph.codepoint) << " */\n";
        data.insert(data.end(), encoded.data.begin(), encoded.data.end());
    }
    if (data.size() > 0x3FFF) {
        std::cerr << font.name << ": " << data.size() << " bytes do not fit 14-bit offsets\n";
        return false;
    }

    std::ofstream source(sourceDir + "/font-" + id + ".c");
    source << "/* Terminus Font " << font.name << " (" << pcf << "), " << glyphs.size()
           << " glyphs in column bands. Generated by tools/fonts/generate-font-tables; do not edit.\n"
           << " * Copyright (c) 2010-2014 Dimitar Toshkov Zhekov, licensed under the SIL Open Font License 1.1\n"
           << " * (OFL.txt beside this file). */\n"
           << "#include \"fonts/fonts.h\"\n\n"
           << "static const uint8_t _font_data_" << id << "[] = {\n";
    for (size_t i = 0; i < data.size(); ++i)
        source << (i % 16 == 0 ? "    " : " ") << hex(data[i]) << "," << (i % 16 == 15 || i + 1 == data.size() ? "\n" : "");
    source << "};\n\nstatic const GlyphData _font_glyphs_" << id << "[] = {\n"
           << records.str() << "};\n\n"
           << "const FontData font_" << id << " = {" << glyphs.size() << ", " << baseline << ", " << stripes
           << ", _font_data_" << id << ", _font_glyphs_" << id << "};\n";

    std::ofstream fixture(fixtureDir + "/" + id + ".txt");
    fixture << "# " << pcf << ": each glyph's cell from its top ink row, " << stripes * 8 << " rows\n";
    for (const Glyph& glyph : glyphs) {
        fixture << "glyph " << glyph.codepoint << " " << glyph.width << "\n";
        for (int row = 0; row < stripes * 8; ++row) {
            const int y = top + row;
            for (int x = 0; x < glyph.width; ++x)
                fixture << (y < static_cast<int>(glyph.cell.size()) && glyph.cell[y][x] ? '#' : '.');
            fixture << "\n";
        }
    }
    std::cout << id << ": " << glyphs.size() << " glyphs, " << data.size() << " data bytes\n";
    return static_cast<bool>(source) && static_cast<bool>(fixture);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " PCF_DIR SOURCE_OUT_DIR FIXTURE_OUT_DIR\n";
        return 2;
    }
    bool ok = true;
    for (const FontSource& font : FONTS)
        ok = generate(font, argv[1], argv[2], argv[3]) && ok;
    return ok ? 0 : 1;
}
