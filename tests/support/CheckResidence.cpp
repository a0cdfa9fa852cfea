/*
 * Gives the sanitizer-dependent constants that size a media check: extra resident memory for the
 * checker's bookkeeping and a processor-time multiplier. Both are chosen when compiling, from the
 * sanitizer macros.
 */
#include "support/CheckResidence.h"

#include "support/WaitUntil.h"

namespace {

constexpr size_t READER_CODE = size_t{64} << 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int CHECK_SLOWDOWN = 4;
#else
constexpr int CHECK_SLOWDOWN = 1;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t SANITIZER_QUARANTINE = size_t{256} << 20;
constexpr size_t SHADOW_EIGHTHS = 1;
#elif defined(__SANITIZE_THREAD__)
constexpr size_t SANITIZER_QUARANTINE = 0;
constexpr size_t SHADOW_EIGHTHS = 32;
#else
constexpr size_t SANITIZER_QUARANTINE = 0;
constexpr size_t SHADOW_EIGHTHS = 0;
#endif

} // namespace

size_t mostResidentOfACheck(const MediaCheckLimits& limits)
{
    // E.g. memory 512 MB: plain 512 + 64 = 576 MB; AddressSanitizer 512 + 64 + 256 + 64 = 896 MB;
    // ThreadSanitizer 512 + 2048 + 64 = 2624 MB.
    return limits.memory + limits.memory / 8 * SHADOW_EIGHTHS + SANITIZER_QUARANTINE + READER_CODE;
}

MediaCheckLimits judgedCheckLimits()
{
    MediaCheckLimits limits;
    // Four times the default processor time under either sanitizer, unchanged otherwise.
    limits.cpu *= CHECK_SLOWDOWN;
    // The wall-clock bound becomes the hang backstop rather than the default limit.
    limits.backstop = HANG_BACKSTOP;
    return limits;
}
