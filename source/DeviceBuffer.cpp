/*
 * Decodes the panel's fixed-size report: eight two-byte button events from offset 0, the Fn byte
 * at 16, then four 16-bit little-endian values from 17. Each byte is read by index, so the layout
 * needs no packed struct.
 */
#include "DeviceBuffer.h"

namespace {

constexpr size_t FN_PRESSED_OFFSET = 16;
constexpr size_t ANALOG_INPUT_OFFSET = 17;

} // namespace

DeviceBuffer DeviceBuffer::decode(std::span<const uint8_t, SIZE> bytes)
{
    DeviceBuffer buffer;
    for (size_t i = 0; i < BUTTON_EVENT_COUNT; ++i) {
        buffer.buttonEvents[i].eventType = static_cast<EventType>(bytes[2 * i]);
        buffer.buttonEvents[i].buttonId = static_cast<int8_t>(bytes[2 * i + 1]);
    }
    buffer.fnPressed = bytes[FN_PRESSED_OFFSET];
    for (size_t k = 0; k < ANALOG_INPUT_COUNT; ++k) {
        const size_t offset = ANALOG_INPUT_OFFSET + 2 * k;
        // Bytes 0x34 then 0x12 give 0x1234.
        buffer.analogInput[k] = static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
    return buffer;
}
