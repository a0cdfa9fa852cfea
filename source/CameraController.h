#pragma once

#include "CaptureDevice.h"
#include "EventBus.h"
#include "MediaController.h"
#include "V4L2Controller.h"
#include "platform/SysIo.h"

#include <string>
#include <thread>
#include <vector>

// Finds the USB video-class capture devices, or sets up the HDMI-to-CSI-2 bridge path, on a
// worker thread at start-up and on every restart. The outcome reaches the main thread as exactly
// one queued HdmiCaptureInitEvent per run.
class CameraController {
public:
    // What the bridge waits for the source to re-read the EDID and lock again.
    static constexpr unsigned EDID_SETTLE_MS = 5000;

    explicit CameraController(EventBus& eventBus, platform::SysIo& sysIo = platform::SysIo::system());
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;
    ~CameraController();

    // Joins the previous run first, so a restart waits for a set-up still in progress.
    void setupDetached(bool useUvcCaptureDevice);
    std::vector<CaptureDevice> getCaptureDevices(const std::string& driver);
    bool setupUVC();
    bool setupCSI();

private:
    platform::SysIo& m_sysIo;
    V4L2Controller m_v4l2Controller;
    MediaController m_mediaController;
    std::thread m_thread;
    EventBus& m_eventBus;
};
