#pragma once

#include "ScreenOptions.h"
#include "platform/Sdl.h"

#include <string>
#include <vector>

// One usable display with the mode its window gets.
struct DisplayConf {
    // As SDL reports it ("HDMI-A-1"); empty when SDL has none.
    std::string name;
    // The display's current mode, with the size of the kernel connector's default mode when that
    // is found; only logged.
    platform::DisplayMode defaultMode;
    platform::DisplayMode bestMode;
};

// The output modes are limited to what the outputs and the players handle; 61 rather than 60 Hz
// so that 60.00 and 59.94 Hz modes both pass.
constexpr int MAX_OUTPUT_WIDTH = 1920;
constexpr float MAX_OUTPUT_REFRESH_RATE = 61.0f;

// Among the modes at most MAX_OUTPUT_WIDTH wide and at most MAX_OUTPUT_REFRESH_RATE fast (and not
// zero-sized), the widest, then tallest, then fastest; ties keep the earlier mode. False when no
// mode qualifies.
bool chooseBestMode(const std::vector<platform::DisplayMode>& modes, platform::DisplayMode& best);

// "1920x1080/60Hz": the size and the refresh rate rounded to the nearest whole number.
std::string outputModeText(const platform::DisplayMode& mode);

// Fills the output table from the usable displays: the display named "HDMI-A-1" becomes output 0,
// "HDMI-A-2" output 1, each with the index of its window; other names fill no entry. Entries
// without a display are left as they are.
void assignHdmiOutputs(const std::vector<DisplayConf>& displays, std::vector<ScreenOptions>& outputs);

// Marks an output disconnected and forgets what the last video start wrote into it; its
// orientation is the performer's and stays.
void disconnectOutput(ScreenOptions& output);

// The default mode of the connected kernel connector "HDMI-A-<displayId + 1>" of
// "/dev/dri/card1", written into the mode's size; false (with a message) when the device or the
// connector is missing.
bool getDefaultMode(int displayId, platform::DisplayMode& mode);
// The same on another DRM device.
bool getDefaultModeOn(const std::string& devicePath, int displayId, platform::DisplayMode& mode);
