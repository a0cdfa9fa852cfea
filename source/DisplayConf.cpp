/*
 * Picks display modes and fills the output table. chooseBestMode keeps the largest candidate
 * within the width and refresh limits, outputModeText labels it, and assignHdmiOutputs maps the
 * displays named HDMI-A-1 and HDMI-A-2 to slots 0 and 1. getDefaultModeOn asks the kernel DRM
 * device for the named connector and takes the first mode it lists.
 */
#include "DisplayConf.h"

#include "platform/Drm.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const DEFAULT_MODE_DEVICE = "/dev/dri/card1";

bool isCandidate(const platform::DisplayMode& mode)
{
    return mode.w > 0 && mode.h > 0 && mode.w <= MAX_OUTPUT_WIDTH && mode.refreshRate <= MAX_OUTPUT_REFRESH_RATE;
}

bool isBetter(const platform::DisplayMode& mode, const platform::DisplayMode& best)
{
    // Width decides first, then height, then refresh rate: 1920x1080/50 beats 1280x1024/60, and
    // 1920x1080/60 beats 1920x1080/50. Equal modes give false, so the earlier one stays.
    if (mode.w != best.w)
        return mode.w > best.w;
    if (mode.h != best.h)
        return mode.h > best.h;
    return mode.refreshRate > best.refreshRate;
}

} // namespace

bool chooseBestMode(const std::vector<platform::DisplayMode>& modes, platform::DisplayMode& best)
{
    bool found = false;
    for (const platform::DisplayMode& mode : modes) {
        if (!isCandidate(mode))
            continue;
        // The first candidate is taken without comparing, since best holds the caller's value
        // until then.
        if (!found || isBetter(mode, best)) {
            best = mode;
            found = true;
        }
    }
    return found;
}

std::string outputModeText(const platform::DisplayMode& mode)
{
    // lround rounds 59.94 to 60, so both a 59.94 and a 60.00 Hz mode read as 60Hz.
    return std::to_string(mode.w) + "x" + std::to_string(mode.h) + "/" + std::to_string(std::lround(mode.refreshRate)) +
           "Hz";
}

void assignHdmiOutputs(const std::vector<DisplayConf>& displays, std::vector<ScreenOptions>& outputs)
{
    for (size_t windowIndex = 0; windowIndex < displays.size(); ++windowIndex) {
        const DisplayConf& display = displays[windowIndex];
        int hdmiId = -1;
        if (display.name == "HDMI-A-1")
            hdmiId = 0;
        else if (display.name == "HDMI-A-2")
            hdmiId = 1;
        // Skips unknown names and slots past the end of the table, such as HDMI-A-2 when outputs
        // has one entry.
        if (hdmiId < 0 || static_cast<size_t>(hdmiId) >= outputs.size())
            continue;
        ScreenOptions& output = outputs[static_cast<size_t>(hdmiId)];
        output.name = outputModeText(display.bestMode);
        output.hdmiId = hdmiId;
        output.windowIndex = static_cast<int>(windowIndex);
        output.res = {display.bestMode.w, display.bestMode.h};
        output.connected = true;
    }
}

void disconnectOutput(ScreenOptions& output)
{
    // Reset from a default ScreenOptions; hdmiId and every field not assigned here keep their
    // values.
    const ScreenOptions defaults;
    output.name = defaults.name;
    output.windowIndex = defaults.windowIndex;
    output.res = defaults.res;
    output.connected = false;
}

bool getDefaultMode(int displayId, platform::DisplayMode& mode)
{
    return getDefaultModeOn(DEFAULT_MODE_DEVICE, displayId, mode);
}

bool getDefaultModeOn(const std::string& devicePath, int displayId, platform::DisplayMode& mode)
{
    const platform::UniqueFd card = platform::drm::openCard(devicePath);
    if (!card.valid()) {
        std::fputs("Failed open.\n", stderr);
        return false;
    }
    // Display ids count from 0 and connector names from 1: displayId 0 asks for HDMI-A-1.
    const std::string wanted = "HDMI-A-" + std::to_string(displayId + 1);
    std::vector<platform::drm::Connector> connectors;
    const platform::drm::Connector* connector = nullptr;
    if (platform::drm::readConnectors(card.get(), connectors))
        connector = platform::drm::findConnected(connectors, wanted);
    if (connector == nullptr || connector->modes.empty()) {
        std::fprintf(stderr, "%s connector not found\n", wanted.c_str());
        return false;
    }
    std::printf("%s\n", connector->fullName.c_str());
    // Only the size is written; the mode's refresh rate keeps what the caller put there.
    mode.w = connector->modes.front().hdisplay;
    mode.h = connector->modes.front().vdisplay;
    std::fprintf(stderr, "%dx%d\n", mode.w, mode.h);
    return true;
}
