/*
 * Lays the panel state record out as its wire bytes and hashes those bytes, so that a caller can
 * compare two hashes to tell whether the record changed since the last send.
 */
#include "TarselDeviceState.h"

#include <algorithm>

namespace {

void hashCombine(uint64_t& seed, uint8_t value)
{
    seed ^= static_cast<uint64_t>(value) + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
}

} // namespace

std::array<uint8_t, TarselDeviceState::SIZE> TarselDeviceState::bytes() const
{
    std::array<uint8_t, SIZE> record{};
    record[0] = rotarySensitivity;
    record[1] = bank;
    record[2] = forward;
    record[3] = backward;
    record[4] = fn;
    // Byte offsets: the five single fields at 0 to 4, the 8 edit buttons at 5 to 12, the 16 media
    // buttons at 13 to 28 and their 16 states at 29 to 44, filling all 45 bytes of SIZE.
    auto next = std::copy(editButtons.begin(), editButtons.end(), record.begin() + 5);
    next = std::copy(mediaButtons.begin(), mediaButtons.end(), next);
    std::copy(mediaButtonsStates.begin(), mediaButtonsStates.end(), next);
    return record;
}

uint64_t TarselDeviceState::hash() const
{
    uint64_t seed = 0;
    for (uint8_t value : bytes())
        hashCombine(seed, value);
    return seed;
}
