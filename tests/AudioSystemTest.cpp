// ctest-labels: threads
#include "AudioSystem.h"

#include <gtest/gtest.h>

#include "support/DiskAudio.h"

namespace {

TEST(AudioSystemTest, NoDeviceBeforeInitialize)
{
    AudioSystem system;
    // Before initialize every index, including -1 and 1, gives no device.
    EXPECT_EQ(system.audioDevice(0), nullptr);
    EXPECT_EQ(system.audioDevice(-1), nullptr);
    EXPECT_EQ(system.audioDevice(1), nullptr);
}

TEST(AudioSystemTest, WithoutAudioNothingIsPrintedOrOpened)
{
    AudioSystem system;
    SdlLogCapture log;
    testing::internal::CaptureStdout();
    // No DiskAudio is started here, and initialize must then print nothing, log nothing and open
    // no device.
    system.initialize();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(system.audioDevice(0), nullptr);
}

TEST(AudioSystemTest, OpensOneStereoFloatDeviceAt48000)
{
    DiskAudio disk;
    // The disk sink must be running before initialize for a device to open.
    ASSERT_TRUE(disk.started());
    AudioSystem system;
    SdlLogCapture log;
    testing::internal::CaptureStdout();
    system.initialize();
    const std::string printed = testing::internal::GetCapturedStdout();
    AudioDevice* device = system.audioDevice(0);
    ASSERT_NE(device, nullptr);
    // The printed text must start with "Device <id>: " for the device just opened.
    EXPECT_EQ(printed.rfind("Device " + std::to_string(device->deviceId()) + ": ", 0), 0u) << printed;
    EXPECT_EQ(device->params().format, platform::AUDIO_FORMAT_F32);
    EXPECT_EQ(device->params().channels, 2);
    EXPECT_EQ(device->params().freq, 48000);
    EXPECT_EQ(system.audioDevice(1), nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Creating audio device: " + std::to_string(device->deviceId()),
                                                        "Initialized audio system."}));

    // A second initialize must not open a second device.
    system.initialize();
    EXPECT_EQ(system.audioDevice(1), nullptr);

    AudioStream* stream = device->createStream();
    stream->createAndBind(AudioSystem::DEVICE_SPEC);
    ASSERT_TRUE(stream->isBound());
    // Clearing leaves only finalize's messages: one close line, even with a bound stream still on
    // the device.
    log.clear();
    system.finalize();
    EXPECT_EQ(system.audioDevice(0), nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Closed audio device!!"}));
}

} // namespace
