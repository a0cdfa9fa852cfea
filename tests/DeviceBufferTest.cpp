/*
 * Checks DeviceBuffer::decode against hand-built reports: eight button entries of a type byte and
 * a signed id byte in bytes 0 to 15, the fn byte at 16, then four little-endian 16-bit analog
 * values from byte 17.
 */
#include "DeviceBuffer.h"

#include <gtest/gtest.h>

#include <array>

TEST(DeviceBufferTest, DecodesEveryFieldAtItsOffset)
{
    std::array<uint8_t, DeviceBuffer::SIZE> bytes = {
        0, 7,          // edit button 7
        1, 0x0f,       // media button 15
        2, 1,          // navigation right
        3, 2,          // secondary encoder counter-clockwise
        4, 0,          // no event
        0xff, 0x80,    // unknown type, id -128
        0x05, 0xff,    // unknown type, id -1
        4, 0x7f,       // no event, id 127
        1,             // fn
        0x0a, 0x00,    // analog 0: 10
        0x0b, 0x00,    // analog 1: 11
        0xf5, 0x03,    // analog 2: 1013
        0xff, 0xff,    // analog 3: 65535
    };
    const DeviceBuffer buffer = DeviceBuffer::decode(bytes);

    // Unknown types such as 0xff and 5 come through unchanged rather than being dropped.
    const std::array<uint8_t, 8> types = {0, 1, 2, 3, 4, 0xff, 5, 4};
    // Ids are signed bytes, so 0x80 reads as -128 and 0xff as -1.
    const std::array<int8_t, 8> ids = {7, 15, 1, 2, 0, -128, -1, 127};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(buffer.buttonEvents[i].eventType), types[i]) << "entry " << i;
        EXPECT_EQ(buffer.buttonEvents[i].buttonId, ids[i]) << "entry " << i;
    }
    EXPECT_EQ(buffer.fnPressed, 1);
    EXPECT_EQ(buffer.analogInput, (std::array<uint16_t, 4>{10, 11, 1013, 65535}));
}

TEST(DeviceBufferTest, AnalogValuesAreLittleEndianAtEachOddOffset)
{
    for (size_t k = 0; k < DeviceBuffer::ANALOG_INPUT_COUNT; ++k) {
        std::array<uint8_t, DeviceBuffer::SIZE> bytes{};
        // Input k's low byte 0x34 and high byte 0x12 must decode to 0x1234 only in slot k; every
        // other slot and fn stay 0.
        bytes[17 + 2 * k] = 0x34;
        bytes[18 + 2 * k] = 0x12;
        const DeviceBuffer buffer = DeviceBuffer::decode(bytes);
        for (size_t other = 0; other < DeviceBuffer::ANALOG_INPUT_COUNT; ++other)
            EXPECT_EQ(buffer.analogInput[other], other == k ? 0x1234 : 0) << "input " << k << " read " << other;
        EXPECT_EQ(buffer.fnPressed, 0) << "input " << k;
    }
}
