#include "platform/PortMidi.h"

#include <gtest/gtest.h>

namespace {

// The real library, with only what holds on any machine: whatever devices it finds, ids outside
// its list have no record and cannot be opened.
TEST(PortMidiTest, IdsOutsideTheDeviceListAreRefusedWithTheLibrarysCode)
{
    platform::PortMidi& portMidi = platform::PortMidi::system();
    ASSERT_EQ(portMidi.initialize(), platform::PortMidi::NO_ERROR);
    const int count = portMidi.countDevices();
    EXPECT_GE(count, 0);
    EXPECT_FALSE(portMidi.deviceInfo(-1).has_value());
    EXPECT_FALSE(portMidi.deviceInfo(count).has_value());
    for (int id = 0; id < count; ++id)
        EXPECT_TRUE(portMidi.deviceInfo(id).has_value()) << id;

    void* stream = nullptr;
    EXPECT_EQ(portMidi.openInput(&stream, -1, 512), platform::PortMidi::INVALID_DEVICE_ID);
    EXPECT_EQ(portMidi.openInput(&stream, count, 512), platform::PortMidi::INVALID_DEVICE_ID);
    EXPECT_EQ(stream, nullptr);
    EXPECT_NE(portMidi.errorText(platform::PortMidi::INVALID_DEVICE_ID).find("Invalid device ID"), std::string::npos);
    EXPECT_NE(portMidi.errorText(platform::PortMidi::HOST_ERROR).find("Host error"), std::string::npos);
    EXPECT_EQ(portMidi.terminate(), platform::PortMidi::NO_ERROR);
}

} // namespace
