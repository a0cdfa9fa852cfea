/*
 * Lays out a raw panel report of DeviceBuffer::SIZE zeroed bytes. It holds type and id pairs for
 * each event slot, the fn byte at 16, and four 16-bit analog values from byte 17.
 */
#include "support/PanelReport.h"

#include "DeviceBuffer.h"
#include "TarselDeviceDefinitions.h"

std::vector<uint8_t> panelReport(const std::vector<PanelEntry>& entries, uint8_t fn, std::array<uint16_t, 4> analog)
{
    std::vector<uint8_t> bytes(DeviceBuffer::SIZE, 0);
    for (size_t i = 0; i < DeviceBuffer::BUTTON_EVENT_COUNT; ++i) {
        // Entries past BUTTON_EVENT_COUNT are dropped, and missing ones fill as NO_EVENT with id
        // 0.
        bytes[2 * i] = i < entries.size() ? entries[i].type : static_cast<uint8_t>(NO_EVENT);
        bytes[2 * i + 1] = i < entries.size() ? static_cast<uint8_t>(entries[i].id) : 0;
    }
    bytes[16] = fn;
    for (size_t k = 0; k < 4; ++k) {
        // Little-endian: 0x1234 is written as 0x34 and then 0x12.
        bytes[17 + 2 * k] = static_cast<uint8_t>(analog[k] & 0xff);
        bytes[18 + 2 * k] = static_cast<uint8_t>(analog[k] >> 8);
    }
    return bytes;
}
