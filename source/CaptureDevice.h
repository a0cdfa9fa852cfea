#pragma once

#include <string>

// How a capture player takes frames from its device.
enum CaptureType : int {
    CT_CSI = 0,
    CT_WEBCAM = 1,
    CT_WEBCAM_NON_ZERO = 2,
};

// One capture input as the capture set-up found it.
struct CaptureDevice {
    std::string name;
    std::string label = "Not connected";
    std::string devicePath;
    std::string busInfo;
    std::string driver;
};
