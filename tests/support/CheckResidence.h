#pragma once

#include "MediaCheck.h"

#include <cstddef>

// The most a media check's child may hold resident under the limits: the data its limit counts,
// the reader's code, and, in a sanitizer's build, what the sanitizer keeps for itself while the
// checker watches the heap (AddressSanitizer keeps 256 MB of freed memory from reuse and shadows
// each byte with an eighth, ThreadSanitizer with four).
size_t mostResidentOfACheck(const MediaCheckLimits& limits);
