/*
 * Checks the bitmap font tables and their decoder. Every font from fontFixtures must have the menu
 * glyph set and the header values its fixture expects. Every glyph, streamed through
 * bdfont_emit_glyph's per-band and per-column callbacks, must rebuild the source bitmap that
 * readFontFixture reads. Emitted records those callbacks, and rowsOf turns them back into text
 * rows. A hand-built three-glyph font covers the plain encoding and both run-length forms, and
 * lookups of absent codepoints, a null font and the unsigned record comparison are checked too.
 */
#include "fonts/bdfont-support.h"

#include "support/FontFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the emitter reported: each band's (stripe, width) and every (x, bits) in order.
struct Emitted {
    std::vector<std::pair<int, int>> stripes;
    std::vector<std::vector<std::pair<int, int>>> columns;
};

void onStripe(uint8_t stripe, uint8_t width, void* userdata)
{
    auto* emitted = static_cast<Emitted*>(userdata);
    emitted->stripes.push_back({stripe, width});
    emitted->columns.emplace_back();
}

// This relies on onStripe having run first, since it appends to the band opened most recently.
void onEmit(uint8_t x, uint8_t bits, void* userdata)
{
    static_cast<Emitted*>(userdata)->columns.back().push_back({x, bits});
}

// The width that bdfont_emit_glyph returns is written through the out parameter, and the decoded
// columns come back in emitted.
Emitted emit(const FontData* font, uint16_t codepoint, uint8_t& width)
{
    Emitted emitted;
    width = bdfont_emit_glyph(font, codepoint, onStripe, onEmit, &emitted);
    return emitted;
}

// The emitted columns as rows of '#' and '.', after checking that every column of every band came
// exactly once and in order.
std::vector<std::string> rowsOf(const Emitted& emitted, int stripes, int width)
{
    EXPECT_EQ(static_cast<int>(emitted.stripes.size()), stripes);
    // Bit r of a band's column byte is row s*8 + r, with the least significant bit on top. For
    // example, 0x81 in band 1 marks rows 8 and 15 of that column.
    std::vector<std::string> rows(stripes * 8, std::string(width, '.'));
    for (size_t s = 0; s < emitted.stripes.size(); ++s) {
        // Each band must report its own index and the full glyph width. Its columns must run 0, 1,
        // 2 and on, with none skipped or repeated.
        EXPECT_EQ(emitted.stripes[s], std::make_pair(static_cast<int>(s), width));
        const auto& columns = emitted.columns[s];
        EXPECT_EQ(static_cast<int>(columns.size()), width) << "band " << s;
        for (size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].first, static_cast<int>(i)) << "band " << s;
            for (int r = 0; r < 8; ++r)
                if (columns[i].second & (1 << r))
                    rows[s * 8 + r][i] = '#';
        }
    }
    return rows;
}

} // namespace

TEST(BdfontTables, HeadersAndGlyphSetsAreThoseOfTheMenus)
{
    // The characters are in ascending order. The strict-increase check below also rules out
    // duplicates, so the collected string must match exactly.
    const std::string menuSet = " #-./0123456789:<>ABCDEFGHIJKLMNOPQRSTUVWXYZ[]_abcdefghijklmnopqrstuvwxyz";
    for (const FontFixture& fixture : fontFixtures()) {
        SCOPED_TRACE(fixture.name);
        const FontData* font = fixture.font;
        EXPECT_EQ(font->available_glyphs, fixture.glyphs);
        EXPECT_EQ(font->baseline, fixture.baseline);
        EXPECT_EQ(font->stripes, fixture.stripes);
        std::string set;
        for (int i = 0; i < font->available_glyphs; ++i) {
            const GlyphData* glyph = &font->glyphs[i];
            EXPECT_EQ(glyph_width(glyph), fixture.width) << "glyph " << i;
            if (i > 0) {
                // Codepoints must strictly increase from one record to the next.
                EXPECT_LT(glyph_codepoint(&font->glyphs[i - 1]), glyph_codepoint(glyph));
            }
            // The 12n font carries three extra glyphs, '&', ',' and backslash. They are left out
            // so that it can be compared with the same menu set.
            if (fixture.name != "12n" || std::string("&,\\").find(static_cast<char>(glyph_codepoint(glyph))) == std::string::npos)
                set += static_cast<char>(glyph_codepoint(glyph));
        }
        EXPECT_EQ(set, menuSet);
    }
}

TEST(BdfontTables, EveryGlyphDecodesToItsSourceBitmap)
{
    for (const FontFixture& fixture : fontFixtures()) {
        SCOPED_TRACE(fixture.name);
        // The source has one bitmap per glyph in the table, so the decoder is checked against
        // every glyph the table holds.
        const auto source = readFontFixture(fixture.name);
        ASSERT_EQ(static_cast<int>(source.size()), fixture.glyphs);
        for (const auto& [codepoint, glyph] : source) {
            SCOPED_TRACE(codepoint);
            uint8_t width = 0;
            const Emitted emitted = emit(fixture.font, static_cast<uint16_t>(codepoint), width);
            ASSERT_EQ(width, glyph.width);
            EXPECT_EQ(rowsOf(emitted, fixture.stripes, glyph.width), glyph.rows);
        }
    }
}

TEST(BdfontTables, OnlyTheListedCharactersHaveGlyphs)
{
    for (int codepoint : std::vector<int>{'?', '!', '(', ')', '\'', '+', '%', '&', ',', '\\', 127, 128, 200, 255}) {
        EXPECT_EQ(bdfont_find_glyph(&font_terminus_18n, codepoint), nullptr) << codepoint;
        // Width starts at 1, so the test proves the emitter writes 0 for a missing glyph and fires
        // no band callback.
        uint8_t width = 1;
        const Emitted emitted = emit(&font_terminus_18n, static_cast<uint16_t>(codepoint), width);
        EXPECT_EQ(width, 0) << codepoint;
        EXPECT_TRUE(emitted.stripes.empty()) << codepoint;
    }
    // A negative codepoint must miss, as must one beyond 16 bits.
    EXPECT_EQ(bdfont_find_glyph(&font_terminus_18n, -1), nullptr);
    EXPECT_EQ(bdfont_find_glyph(&font_terminus_18n, 65536 + 'A'), nullptr) << "no wrap-around to 'A'";
    // These three are absent from 18n but present in 12n.
    for (int codepoint : {'&', ',', '\\'})
        EXPECT_NE(bdfont_find_glyph(&font_terminus_12n, codepoint), nullptr) << codepoint;
    EXPECT_EQ(bdfont_find_glyph(nullptr, 'A'), nullptr);
}

TEST(BdfontSupport, GlyphCompareIsKeyMinusRecordAsUnsignedValues)
{
    // The first two bytes hold the codepoint low byte first, so record is 0x41 and high is 0xFFFF.
    const GlyphData record = {{0x41, 0x00, 6, 0, 0, 0, 0}};
    const GlyphData high = {{0xFF, 0xFF, 6, 0, 0, 0, 0}};
    uint16_t key = 0x43;
    EXPECT_EQ(glyph_compare(&key, &record), 2);
    key = 0x41;
    EXPECT_EQ(glyph_compare(&key, &record), 0);
    // Read as unsigned, this gives 0x41 - 0xFFFF = -65470, which sorts the key before the record.
    // Reading 0xFFFF as a signed -1 would give +66 instead.
    EXPECT_EQ(glyph_compare(&key, &high), 0x41 - 0xFFFF);
}

// A hand-made font of three glyphs, one per encoding, 2 bands.
TEST(BdfontSupport, DecodesPlainAndBothRunLengthForms)
{
    static const uint8_t bits[] = {
        // 'a', plain, columns 1..3 of band 0: 01 02 03
        0x01, 0x02, 0x03,
        // 'b', four-bit runs over columns 1..6 of band 1: 3 x 0x81, 2 x 0x00, then 1 x 0xFF
        0x23, 0x81, 0x00, 0x01, 0xFF,
        // 'c', two-bit runs over 5 columns of both bands: band 0: 3 x 0x10, 2 x 0x20; band 1: 1 x 0x04, 3 x 0x08, 1 x 0x0C
        0x0B, 0x10, 0x20, 0x1D, 0x04, 0x08, 0x0C};
    static const GlyphData glyphs[] = {
        {{'a', 0, 5, 0x11, 0x10, 0, 0x00}},
        {{'b', 0, 7, 0x01, 0x21, 3, 0x40}},
        {{'c', 0, 5, 0x00, 0x20, 8, 0x80}},
    };
    const FontData font = {3, 7, 2, bits, glyphs};

    struct Case {
        uint16_t codepoint;
        std::vector<std::vector<int>> bands;
    };
    const Case cases[] = {
        {'a', {{0, 0x01, 0x02, 0x03, 0}, {0, 0, 0, 0, 0}}},
        {'b', {{0, 0, 0, 0, 0, 0, 0}, {0, 0x81, 0x81, 0x81, 0x00, 0x00, 0xFF}}},
        {'c', {{0x10, 0x10, 0x10, 0x20, 0x20}, {0x04, 0x08, 0x08, 0x08, 0x0C}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.codepoint));
        uint8_t width = 0;
        const Emitted emitted = emit(&font, c.codepoint, width);
        // The returned width must equal the expected column count of each band, 5, 7 and 5 here,
        // matching the third byte of each record.
        ASSERT_EQ(width, c.bands[0].size());
        // Both bands are emitted even for a glyph whose bits lie in only one of them; the other
        // comes out as zero columns.
        ASSERT_EQ(emitted.columns.size(), 2u);
        for (size_t s = 0; s < 2; ++s) {
            std::vector<int> bytes;
            for (const auto& [x, value] : emitted.columns[s])
                bytes.push_back(value);
            EXPECT_EQ(bytes, c.bands[s]) << "band " << s;
        }
    }
}
