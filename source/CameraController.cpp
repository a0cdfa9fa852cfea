/*
 * Finds V4L2 capture nodes and sets up the HDMI bridge path through the media controller,
 * reporting each run as one queued HdmiCaptureInitEvent. setupDetached runs either setupUVC or
 * setupCSI on a worker thread. Both build a list of at least REPORTED_INPUTS devices and enqueue
 * it for the main thread. setupCSI works in a fixed order: find the media device, read its
 * topology, find the capture node and the bridge, load the EDID, wait, check the timings, enable
 * the link, then set the pad formats. The first step that fails reports its label and ends the
 * run.
 */
#include "CameraController.h"

#include "Events.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

constexpr size_t REPORTED_INPUTS = 2;
constexpr uint32_t BRIDGE_WIDTH = 1920;
constexpr uint32_t BRIDGE_HEIGHT = 1080;
constexpr uint64_t BRIDGE_PIXEL_CLOCK = 74250000;
constexpr int BRIDGE_SINK_PAD = 0;
constexpr int CSI2_SINK_PAD = 0;
constexpr int CSI2_SOURCE_PAD = 4;

constexpr const char* CAPTURE_DRIVER = "rp1-cfe";
constexpr const char* BRIDGE_ENTITY = "tc358743";
constexpr const char* CSI2_ENTITY = "csi2";
constexpr const char* CAPTURE_CHANNEL_ENTITY = "rp1-cfe-csi2_ch0";
constexpr const char* BUS_FORMAT = "UYVY8_1X16";

constexpr const char* LABEL_AUTO = "1920x1080/Auto";
constexpr const char* LABEL_READY = "1920x1080/30Hz";
constexpr const char* LABEL_NOT_CONNECTED = "Not connected";
constexpr const char* LABEL_RES_MISMATCH = "RES mismatch";
constexpr const char* LABEL_FPS_MISMATCH = "FPS mismatch";
constexpr const char* LABEL_UNKNOWN_ERROR = "Unknown error";

template <size_t N>
std::string fixedString(const uint8_t (&text)[N])
{
    // The driver's fixed arrays may hold text with no terminator, so strnlen caps the length at N.
    const auto* chars = reinterpret_cast<const char*>(text);
    return std::string(chars, strnlen(chars, N));
}

// The node's own capabilities: a USB camera also has metadata nodes, and the device-wide
// capabilities would call those capture nodes too.
bool isStreamingCaptureNode(const v4l2_capability& cap)
{
    if ((cap.capabilities & V4L2_CAP_DEVICE_CAPS) == 0)
        return false;
    constexpr uint32_t needed = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return (cap.device_caps & needed) == needed;
}

} // namespace

CameraController::CameraController(EventBus& eventBus, platform::SysIo& sysIo)
    : m_sysIo(sysIo), m_v4l2Controller(sysIo), m_mediaController(sysIo), m_eventBus(eventBus)
{
}

CameraController::~CameraController()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CameraController::setupDetached(bool useUvcCaptureDevice)
{
    if (m_thread.joinable())
        m_thread.join();
    // The thread captures this; the destructor's join keeps the object alive until the run ends.
    m_thread = std::thread([this, useUvcCaptureDevice] {
        if (useUvcCaptureDevice)
            setupUVC();
        else
            setupCSI();
    });
}

std::vector<CaptureDevice> CameraController::getCaptureDevices(const std::string& driver)
{
    const std::string& root = m_sysIo.roots().dev;
    std::vector<std::string> names;
    if (!m_sysIo.listDirectory(root, names))
        return {};
    std::vector<std::string> paths;
    for (const auto& name : names)
        if (name.rfind("video", 0) == 0)
            paths.push_back(root + "/" + name);
    std::sort(paths.begin(), paths.end());

    std::vector<CaptureDevice> devices;
    std::set<std::string> buses;
    for (const auto& path : paths) {
        const int fd = m_sysIo.open(path, O_RDONLY);
        if (fd < 0)
            continue;
        v4l2_capability cap = {};
        const bool queried = m_sysIo.ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        m_sysIo.close(fd);
        if (!queried || !isStreamingCaptureNode(cap) || fixedString(cap.driver) != driver)
            continue;
        const std::string busInfo = fixedString(cap.bus_info);
        // A device with several nodes on one bus is reported once, through the first of its nodes
        // in that order.
        if (!buses.insert(busInfo).second)
            continue;
        devices.push_back({fixedString(cap.card), LABEL_NOT_CONNECTED, path, busInfo, driver});
    }
    // The final list is ordered by bus info, compared as text.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const CaptureDevice& a, const CaptureDevice& b) { return a.busInfo < b.busInfo; });
    return devices;
}

bool CameraController::setupUVC()
{
    std::vector<CaptureDevice> devices = getCaptureDevices("uvcvideo");
    for (auto& device : devices)
        device.label = LABEL_AUTO;
    // The list is padded with default entries labelled "Not connected", so the receiver always
    // gets at least two inputs.
    if (devices.size() < REPORTED_INPUTS)
        devices.resize(REPORTED_INPUTS);
    m_eventBus.enqueue(HdmiCaptureInitEvent(devices));
    return true;
}

bool CameraController::setupCSI()
{
    // Only entry 0 is ever filled here; entry 1 keeps its default "Not connected" label.
    std::vector<CaptureDevice> devices(REPORTED_INPUTS);
    // Every run ends here, whatever it opened closed and its outcome queued exactly once.
    auto report = [&](const char* label, const std::string& videoNode) {
        devices[0].label = label;
        devices[0].devicePath = videoNode;
        // Both controllers are closed on every path, including after a success where they were
        // already closed.
        m_v4l2Controller.closeDevice();
        m_mediaController.closeDevice();
        m_eventBus.enqueue(HdmiCaptureInitEvent(devices));
    };
    auto failWith = [&](const char* label) {
        report(label, {});
        return false;
    };

    const std::string mediaNode = m_mediaController.getDevicePath(CAPTURE_DRIVER);
    if (mediaNode.empty()) {
        std::printf("Could not find capture device: %s\n", CAPTURE_DRIVER);
        return failWith(LABEL_UNKNOWN_ERROR);
    }
    if (!m_mediaController.openDevice(mediaNode) || !m_mediaController.getTopology())
        return failWith(LABEL_UNKNOWN_ERROR);
    // The capture node comes from the same graph as the bridge, and is checked before the wait.
    const std::string videoNode = m_mediaController.getVideoDeviceFromName(CAPTURE_CHANNEL_ENTITY);
    if (videoNode.empty())
        return failWith(LABEL_UNKNOWN_ERROR);
    const std::string subdevice = m_mediaController.getSubdeviceFromName(BRIDGE_ENTITY);
    if (subdevice.empty() || !m_v4l2Controller.openDevice(subdevice))
        return failWith(LABEL_UNKNOWN_ERROR);
    if (!m_v4l2Controller.setEdid(edid_1080p30))
        return failWith(LABEL_UNKNOWN_ERROR);

    // The sleep blocks only this worker thread, not the main loop.
    m_sysIo.sleepMs(EDID_SETTLE_MS);

    if (!m_v4l2Controller.setDvTimings())
        return failWith(LABEL_NOT_CONNECTED);
    const v4l2_dv_timings timings = m_v4l2Controller.queryDvTimings();
    // A width and height of zero mean the bridge has locked no signal.
    if (timings.bt.width == 0 && timings.bt.height == 0)
        return failWith(LABEL_NOT_CONNECTED);
    // A 1280x720 source reports RES mismatch, while 1920x1080 at any other pixel clock reports FPS
    // mismatch.
    if (timings.bt.width != BRIDGE_WIDTH || timings.bt.height != BRIDGE_HEIGHT)
        return failWith(LABEL_RES_MISMATCH);
    if (timings.bt.pixelclock != BRIDGE_PIXEL_CLOCK)
        return failWith(LABEL_FPS_MISMATCH);
    m_v4l2Controller.printDvTimings(timings);
    m_v4l2Controller.closeDevice();

    // The link from the CSI-2 receiver to capture channel 0 is switched on while the media device
    // is still open.
    if (!m_mediaController.setupLink(CSI2_ENTITY, CAPTURE_CHANNEL_ENTITY, 1))
        return failWith(LABEL_UNKNOWN_ERROR);
    m_mediaController.closeDevice();

    constexpr int width = static_cast<int>(BRIDGE_WIDTH);
    constexpr int height = static_cast<int>(BRIDGE_HEIGHT);
    // The same bus format and size go to the receiver's sink and source pads and to the bridge's
    // sink pad, so every stage of the path agrees.
    if (!m_mediaController.setFormat(CSI2_ENTITY, CSI2_SINK_PAD, BUS_FORMAT, width, height) ||
        !m_mediaController.setFormat(CSI2_ENTITY, CSI2_SOURCE_PAD, BUS_FORMAT, width, height) ||
        !m_mediaController.setFormat(BRIDGE_ENTITY, BRIDGE_SINK_PAD, BUS_FORMAT, width, height))
        return failWith(LABEL_UNKNOWN_ERROR);

    // On success the capture node path is reported with the ready label.
    report(LABEL_READY, videoNode);
    return true;
}
