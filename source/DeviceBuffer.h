#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The control panel's report, as read from the wire: 25 bytes, packed, little-endian, so the
// 16-bit analog values sit at odd offsets and are decoded byte by byte.

enum EventType : uint8_t {
    EDIT_BUTTON_EVENT = 0,
    MEDIA_BUTTON_EVENT = 1,
    NAVIGATION_BUTTON_EVENT = 2,
    ROTARY_EVENT = 3,
    NO_EVENT = 4,
};

enum NavigationButtonIds : int8_t {
    NAVIGATION_BUTTON_LEFT = 0,
    NAVIGATION_BUTTON_RIGHT = 1,
};

enum RotaryButtonIds : int8_t {
    PRIMARY_ENCODER_CCW = 0,
    PRIMARY_ENCODER_CW = 1,
    SECONDARY_ENCODER_CCW = 2,
    SECONDARY_ENCODER_CW = 3,
};

struct ButtonEvent {
    // Any byte the panel sends, so also values that name no EventType.
    EventType eventType = NO_EVENT;
    int8_t buttonId = 0;
};

struct DeviceBuffer {
    static constexpr size_t SIZE = 25;
    static constexpr size_t BUTTON_EVENT_COUNT = 8;
    static constexpr size_t ANALOG_INPUT_COUNT = 4;

    std::array<ButtonEvent, BUTTON_EVENT_COUNT> buttonEvents{};
    uint8_t fnPressed = 0;
    std::array<uint16_t, ANALOG_INPUT_COUNT> analogInput{};

    static DeviceBuffer decode(std::span<const uint8_t, SIZE> bytes);
};
