/*
 * Declares twelve Terminus bitmap fonts as FontData objects with C linkage, so C and C++ code
 * share them, ready for bdfont_find_glyph and bdfont_emit_glyph.
 */
#pragma once

#include "fonts/bdfont-support.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const FontData font_terminus_12n;
extern const FontData font_terminus_14n;
extern const FontData font_terminus_16n;
extern const FontData font_terminus_16b;
extern const FontData font_terminus_18n;
extern const FontData font_terminus_20n;
extern const FontData font_terminus_22n;
extern const FontData font_terminus_24n;
extern const FontData font_terminus_24b;
extern const FontData font_terminus_28n;
extern const FontData font_terminus_28b;
extern const FontData font_terminus_32n;

#ifdef __cplusplus
}
#endif
