#pragma once

#include "TarselDeviceDefinitions.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The state record written back to the control panel: 45 bytes, one byte per field, in this
// order. A default-constructed record is the template every send starts from.
struct TarselDeviceState {
    static constexpr size_t SIZE = 45;

    uint8_t rotarySensitivity = 5;
    uint8_t bank = 0;
    uint8_t forward = 0;
    uint8_t backward = 0;
    uint8_t fn = 0;
    std::array<uint8_t, EDIT_BUTTON_COUNT> editButtons{};
    std::array<uint8_t, MEDIA_BUTTON_COUNT> mediaButtons{};
    std::array<uint8_t, MEDIA_BUTTON_COUNT> mediaButtonsStates{};

    std::array<uint8_t, SIZE> bytes() const;
    // Change hash over the wire bytes; equal records have equal hashes.
    uint64_t hash() const;
};
