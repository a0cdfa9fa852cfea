/*
 * Looks glyphs up in a font's table and replays one glyph's packed column data through caller
 * callbacks, band by band.
 */
#include "fonts/bdfont-support.h"

#include <stdlib.h>

int glyph_compare(const void* key, const void* element)
{
    const uint16_t wanted = *(const uint16_t*)key;
    /* bsearch needs font->glyphs sorted by ascending codepoint; both values fit in 16 bits, so the
       int difference cannot overflow. */
    return (int)wanted - (int)glyph_codepoint((const GlyphData*)element);
}

const GlyphData* bdfont_find_glyph(const FontData* font, int codepoint)
{
    if (!font || codepoint < 0 || codepoint > 0xFFFF)
        return NULL;
    const uint16_t key = (uint16_t)codepoint;
    return (const GlyphData*)bsearch(&key, font->glyphs, font->available_glyphs, sizeof(GlyphData), glyph_compare);
}

uint8_t bdfont_emit_glyph(const FontData* font, uint16_t codepoint, bdf_StartStripe start_stripe, bdf_EmitFun emit,
                          void* userdata)
{
    const GlyphData* glyph = bdfont_find_glyph(font, codepoint);
    if (!glyph)
        return 0;
    const uint8_t width = glyph_width(glyph);
    const uint8_t left = glyph_left_margin(glyph);
    const uint8_t right = glyph_right_margin(glyph);
    const uint8_t begin = glyph_stripe_begin(glyph);
    const uint8_t end = glyph_stripe_end(glyph);
    const uint8_t rle = glyph_rle_type(glyph);
    /* Each count byte packs run lengths, four bits each for encoding 1 and two bits each
       otherwise, lowest field first; with encoding 1 a count of 0x23 emits the next bits byte 3
       times and the byte after it 2 times. */
    const uint8_t mask = rle == 1 ? 15 : 3;
    const uint8_t shift = rle == 1 ? 4 : 2;
    const uint8_t* cursor = font->bits + glyph_data_offset(glyph);

    for (uint8_t stripe = 0; stripe < font->stripes; ++stripe) {
        start_stripe(stripe, width, userdata);
        /* Bands outside [begin, end) store no bytes and come out as zero columns. */
        if (stripe < begin || stripe >= end) {
            for (uint8_t x = 0; x < width; ++x)
                emit(x, 0, userdata);
            continue;
        }
        uint8_t x = 0;
        while (x < width) {
            /* Margin columns read nothing from the table and come out as 0. */
            if (x < left || x + right >= width) {
                emit(x++, 0, userdata);
                continue;
            }
            uint8_t count = *cursor++;
            if (rle == 0) {
                emit(x++, count, userdata);
                continue;
            }
            while (count != 0) {
                const uint8_t run = count & mask;
                const uint8_t bits = *cursor++;
                /* A run never reaches past the glyph, even in a damaged table. */
                for (uint8_t i = 0; i < run && x < width; ++i)
                    emit(x++, bits, userdata);
                count = (uint8_t)(count >> shift);
            }
        }
    }
    return width;
}
