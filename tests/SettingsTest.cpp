/*
 * Checks that a default-constructed Settings holds every documented default, including both HDMI
 * outputs and inputs.
 */
#include "Settings.h"

#include <gtest/gtest.h>

TEST(SettingsTest, FreshSettingsHoldTheDefaults)
{
    const Settings settings;
    EXPECT_FALSE(settings.showUI);
    EXPECT_FALSE(settings.showFPS);
    EXPECT_EQ(settings.defaultLoopMode, VideoInputConfig::LM_BACKWARD);
    // Exact float equality holds here because the default and the expected value are the same 0.2f
    // literal, not results of arithmetic.
    EXPECT_EQ(settings.fadeTime, 0.2f);
    EXPECT_EQ(settings.volume, 1);
    EXPECT_TRUE(settings.useUvcCaptureDevice);
    EXPECT_EQ(settings.rotarySensitivity, 5);
    EXPECT_EQ(settings.serialDevice, "/dev/ttyACM0");
    EXPECT_FALSE(settings.kiosk.enabled);
    EXPECT_EQ(settings.kiosk.resetTime, 60);
    EXPECT_FALSE(settings.useFader);
    EXPECT_FALSE(settings.useRotaryAsFader);
    EXPECT_EQ(settings.hdmiAutoPlaySlots, (std::vector<int>{-1, -1}));
    EXPECT_TRUE(settings.isProVersion);
    EXPECT_FALSE(settings.isHdmiOutputReady);
    EXPECT_FALSE(settings.isHdmiInputReady);
    EXPECT_EQ(settings.currentFps, -1.0f);
    // ASSERT rather than EXPECT: with a wrong count, the test stops here instead of also checking
    // the outputs it has.
    ASSERT_EQ(settings.hdmiOutputs.size(), 2u);
    for (const auto& output : settings.hdmiOutputs) {
        EXPECT_EQ(output.orientation, SR_Rotate_0);
        EXPECT_EQ(output.res, glm::ivec2(1920, 1080));
        EXPECT_FALSE(output.connected);
    }
    ASSERT_EQ(settings.hdmiInputs.size(), 2u);
    // Each of the two inputs is checked on its own.
    for (const auto& input : settings.hdmiInputs)
        EXPECT_EQ(input.label, "Not connected");
    EXPECT_TRUE(settings.apCredentials.ssid.empty());
    EXPECT_TRUE(settings.apCredentials.psk.empty());
    EXPECT_EQ(settings.currentTime, 0.0f);
    EXPECT_EQ(settings.rotary, 0);
}
