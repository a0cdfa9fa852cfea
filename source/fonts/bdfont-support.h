#pragma once

/* Compact bitmap fonts: glyphs stored column by column in 8-row bands, with trimmed margins and
 * bands and optional run-length encoding, found by binary search and emitted through callbacks. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One glyph record of exactly 7 bytes, little-endian bit fields:
 * bits 0-15 codepoint, 16-23 width, 24-27 left margin, 28-31 right margin, 32-35 first band,
 * 36-39 band after the last, 40-53 data offset, 54-55 encoding (0 plain, 1 four-bit runs,
 * 2 and 3 two-bit runs). Read through the accessors below, never through compiler bit-fields. */
typedef struct GlyphData {
    uint8_t bytes[7];
} GlyphData;

typedef struct FontData {
    uint16_t available_glyphs;
    uint8_t baseline;
    uint8_t stripes;
    const uint8_t* bits;
    const GlyphData* glyphs;
} FontData;

static inline uint16_t glyph_codepoint(const GlyphData* g) { return (uint16_t)(g->bytes[0] | g->bytes[1] << 8); }
static inline uint8_t glyph_width(const GlyphData* g) { return g->bytes[2]; }
static inline uint8_t glyph_left_margin(const GlyphData* g) { return g->bytes[3] & 0x0F; }
static inline uint8_t glyph_right_margin(const GlyphData* g) { return g->bytes[3] >> 4; }
static inline uint8_t glyph_stripe_begin(const GlyphData* g) { return g->bytes[4] & 0x0F; }
static inline uint8_t glyph_stripe_end(const GlyphData* g) { return g->bytes[4] >> 4; }
static inline uint16_t glyph_data_offset(const GlyphData* g) { return (uint16_t)(g->bytes[5] | (g->bytes[6] & 0x3F) << 8); }
static inline uint8_t glyph_rle_type(const GlyphData* g) { return g->bytes[6] >> 6; }

typedef void (*bdf_StartStripe)(uint8_t stripe, uint8_t width, void* userdata);
typedef void (*bdf_EmitFun)(uint8_t x, uint8_t bits, void* userdata);

/* The key is a uint16_t codepoint. */
int glyph_compare(const void* key, const void* element);
const GlyphData* bdfont_find_glyph(const FontData* font, int codepoint);
/* Reports every column of every band of the font once (empty ones with 0); returns the glyph's
 * width, or 0 and calls nothing when the font has no such glyph. */
uint8_t bdfont_emit_glyph(const FontData* font, uint16_t codepoint, bdf_StartStripe start_stripe, bdf_EmitFun emit,
                          void* userdata);

#ifdef __cplusplus
}
#endif
