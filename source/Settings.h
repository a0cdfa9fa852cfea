#pragma once

#include "CaptureDevice.h"
#include "InputConfig.h"
#include "NetworkTools.h"
#include "ScreenOptions.h"
#include "TarselDeviceDefinitions.h"

#include <cstdint>
#include <string>
#include <vector>

// Global options (persisted) and run-time status (never saved) shared by the subsystems.
struct Settings {
    struct KioskSettings {
        bool enabled = false;
        int resetTime = 60;
    };

    bool showUI = false;
    bool showFPS = false;
    VideoInputConfig::LoopMode defaultLoopMode = VideoInputConfig::LM_BACKWARD;
    float fadeTime = 0.2f;
    int volume = 1;
    bool useUvcCaptureDevice = true;
    int rotarySensitivity = 5;
    std::string serialDevice = "/dev/ttyACM0";
    KioskSettings kiosk;
    bool useFader = false;
    bool useRotaryAsFader = false;
    std::vector<int> hdmiAutoPlaySlots = {-1, -1};
    // Cleared at start-up when the control panel cannot be opened.
    bool isProVersion = true;
    bool isHdmiOutputReady = false;
    bool isHdmiInputReady = false;
    float currentFps = -1.0f;
    std::vector<ScreenOptions> hdmiOutputs = std::vector<ScreenOptions>(HDMI_OUTPUT_COUNT);
    std::vector<CaptureDevice> hdmiInputs = std::vector<CaptureDevice>(2);
    // Read at start-up and never saved.
    NetworkTools::APCredentials apCredentials;
    float currentTime = 0.0f;
    float analog0 = 0.0f;
    float analog1 = 0.0f;
    float analog2 = 0.0f;
    float analog3 = 0.0f;
    int32_t rotary = 0;
};
