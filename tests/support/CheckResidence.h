#pragma once

#include "MediaCheck.h"

#include <cstddef>

// The most a media check's child may hold resident under the limits: the data its limit counts,
// the reader's code, and, in a sanitizer's build, what the sanitizer keeps for itself while the
// checker watches the heap (AddressSanitizer keeps 256 MB of freed memory from reuse and shadows
// each byte with an eighth, ThreadSanitizer with four).
size_t mostResidentOfACheck(const MediaCheckLimits& limits);

// The limits of a media check whose verdict a test judges, for the checker of this build: a
// sanitizer's allocator makes each of FFmpeg's allocations dearer, and busy cores more so (an hour
// at 60 fps in a fragment a picture takes 1.3 s of processor time plain, 3.3 s under
// AddressSanitizer on an idle core, over 20 s on two loaded ones), so the processor time scales
// by the sanitizer's slowdown. The wall clock is left to a hang.
MediaCheckLimits judgedCheckLimits();
