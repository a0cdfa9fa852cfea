// ctest-labels: threads
#include "CameraController.h"

#include "Events.h"
#include "support/BridgeRig.h"
#include "support/FakeSysIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// A video node to install: path, metadata, and errno values to inject on open and on
// VIDIOC_QUERYCAP, where 0 injects no failure.
struct Node {
    std::string path;
    FakeSysIo::VideoNode node;
    int openError = 0;
    int queryError = 0;
};

// Everything but card and bus keeps VideoNode's defaults. The "one camera" case shows that such a
// node passes discovery as a streaming capture node of uvcvideo.
FakeSysIo::VideoNode uvc(const std::string& card, const std::string& bus)
{
    FakeSysIo::VideoNode node;
    node.card = card;
    node.busInfo = bus;
    return node;
}

// A USB camera's metadata node: the device can capture, this node cannot.
FakeSysIo::VideoNode metadata(const std::string& bus)
{
    FakeSysIo::VideoNode node = uvc("Camera Metadata", bus);
    // deviceCaps lacks V4L2_CAP_VIDEO_CAPTURE, so discovery must skip the node even though it
    // streams.
    node.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    return node;
}

// Failures are injected per path after the node is added, so the node exists but its open or its
// query fails.
void install(FakeSysIo& sysIo, const std::vector<Node>& nodes)
{
    for (const auto& n : nodes) {
        sysIo.addVideoNode(n.path, n.node);
        if (n.openError)
            sysIo.failOpen(n.path, n.openError);
        if (n.queryError)
            sysIo.failRequest(n.path, VIDIOC_QUERYCAP, n.queryError);
    }
}

// Collects the reports queued on a bus.
struct Reports {
    explicit Reports(EventBus& bus)
    {
        // Each delivered report appends its device list. Nothing arrives until bus.processEvents
        // runs.
        bus.subscribe<HdmiCaptureInitEvent>([this](const HdmiCaptureInitEvent& e) { events.push_back(e.captureDevices); });
    }
    std::vector<std::vector<CaptureDevice>> events;
};

// Output printed during the action is captured with gtest's internal stdout capture.
std::string printed(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(CameraControllerDiscovery, KeepsStreamingCaptureNodesOfTheDriverOncePerBusInBusOrder)
{
    struct Case {
        const char* name;
        std::vector<Node> nodes;
        std::vector<std::string> expectedPaths;
        bool listingFails = false;
    };
    // Each variant misses one requirement: the wrong driver, no streaming, capture and streaming
    // only in capabilities, or output instead of capture.
    FakeSysIo::VideoNode otherDriver = uvc("CFE", "platform:csi");
    otherDriver.driver = "rp1-cfe";
    FakeSysIo::VideoNode noStreaming = uvc("Cam", "usb-1");
    noStreaming.deviceCaps = V4L2_CAP_VIDEO_CAPTURE;
    FakeSysIo::VideoNode noDeviceCaps = uvc("Cam", "usb-1");
    // The replaced capabilities lack V4L2_CAP_DEVICE_CAPS, the V4L2 flag that marks deviceCaps as
    // filled in, and the case expects the node to be dropped.
    noDeviceCaps.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    FakeSysIo::VideoNode outputNode = uvc("Cam", "usb-1");
    outputNode.deviceCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;

    // For a shared bus, the string order of paths decides which one is kept: "/dev/video10" sorts
    // before "/dev/video2" because '1' < '2'. Results come out in bus order, usb-1 before usb-2
    // before usb-3.
    const Case cases[] = {
        {"no node", {}, {}},
        {"one camera", {{"/dev/video0", uvc("Cam A", "usb-1")}}, {"/dev/video0"}},
        {"wrong driver", {{"/dev/video0", otherDriver}}, {}},
        {"open fails", {{"/dev/video0", uvc("Cam", "usb-1"), EACCES}}, {}},
        {"query fails", {{"/dev/video0", uvc("Cam", "usb-1"), 0, ENOTTY}}, {}},
        {"metadata node of a camera", {{"/dev/video0", metadata("usb-1")}}, {}},
        {"no streaming", {{"/dev/video0", noStreaming}}, {}},
        {"no per-node capabilities", {{"/dev/video0", noDeviceCaps}}, {}},
        {"output node", {{"/dev/video0", outputNode}}, {}},
        {"camera with its metadata node",
         {{"/dev/video0", metadata("usb-1")}, {"/dev/video1", uvc("Cam", "usb-1")}},
         {"/dev/video1"}},
        {"same bus twice: the path that sorts first wins",
         {{"/dev/video2", uvc("Cam", "usb-1")}, {"/dev/video10", uvc("Cam", "usb-1")}},
         {"/dev/video10"}},
        {"sorted by bus",
         {{"/dev/video0", uvc("C", "usb-3")}, {"/dev/video1", uvc("A", "usb-1")}, {"/dev/video2", uvc("B", "usb-2")}},
         {"/dev/video1", "/dev/video2", "/dev/video0"}},
        {"only names beginning with video",
         {{"/dev/v4l-touch0", uvc("Touch", "usb-0")}, {"/dev/video4", uvc("Cam", "usb-4")}},
         {"/dev/video4"}},
        {"directory cannot be read", {{"/dev/video0", uvc("Cam", "usb-1")}}, {}, true},
    };
    for (const auto& c : cases) {
        FakeSysIo sysIo;
        install(sysIo, c.nodes);
        // With the device directory listing failing, discovery must return nothing rather than
        // fail.
        sysIo.failListing = c.listingFails;
        EventBus bus;
        CameraController controller(bus, sysIo);
        const auto devices = controller.getCaptureDevices("uvcvideo");
        std::vector<std::string> paths;
        for (const auto& d : devices) {
            paths.push_back(d.devicePath);
            // Discovery records are always "Not connected" and carry the driver that was asked
            // for.
            EXPECT_EQ(d.label, "Not connected") << c.name;
            EXPECT_EQ(d.driver, "uvcvideo") << c.name;
        }
        EXPECT_EQ(paths, c.expectedPaths) << c.name;
        // Every handle opened during discovery must be closed again, also on the paths that fail.
        EXPECT_TRUE(sysIo.unreleased().empty()) << c.name;
    }
}

TEST(CameraControllerDiscovery, RecordsCarryCardAndBus)
{
    FakeSysIo sysIo;
    install(sysIo, {{"/dev/video3", uvc("USB3 Video: USB3 Video", "usb-xhci-hcd.0-1")}});
    EventBus bus;
    CameraController controller(bus, sysIo);
    const auto devices = controller.getCaptureDevices("uvcvideo");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "USB3 Video: USB3 Video");
    EXPECT_EQ(devices[0].busInfo, "usb-xhci-hcd.0-1");
    EXPECT_EQ(devices[0].devicePath, "/dev/video3");
}

TEST(CameraControllerUvc, ReportsEveryCameraAndFillsUpToTwoInputs)
{
    struct Case {
        std::vector<Node> nodes;
        std::vector<std::string> labels;
        std::vector<std::string> paths;
    };
    // Fewer than two cameras are padded with "Not connected" entries with an empty path. All three
    // cameras are reported, in bus order, each labelled "1920x1080/Auto".
    const Case cases[] = {
        {{}, {"Not connected", "Not connected"}, {"", ""}},
        {{{"/dev/video0", uvc("A", "usb-1")}}, {"1920x1080/Auto", "Not connected"}, {"/dev/video0", ""}},
        {{{"/dev/video0", uvc("C", "usb-3")}, {"/dev/video2", uvc("A", "usb-1")}, {"/dev/video4", uvc("B", "usb-2")}},
         {"1920x1080/Auto", "1920x1080/Auto", "1920x1080/Auto"},
         {"/dev/video2", "/dev/video4", "/dev/video0"}},
    };
    for (const auto& c : cases) {
        FakeSysIo sysIo;
        install(sysIo, c.nodes);
        EventBus bus;
        Reports reports(bus);
        CameraController controller(bus, sysIo);
        EXPECT_TRUE(controller.setupUVC());
        // setupUVC queues its report, so the report is only delivered here.
        bus.processEvents();
        ASSERT_EQ(reports.events.size(), 1u);
        std::vector<std::string> labels;
        std::vector<std::string> paths;
        for (const auto& d : reports.events[0]) {
            labels.push_back(d.label);
            paths.push_back(d.devicePath);
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(paths, c.paths);
    }
}

namespace {

// beforeInstall changes the rig's graph or bridge before its nodes exist, and afterInstall injects
// failures on the installed nodes. label is the first entry's expected label, waited says whether
// one sleep of 5000 is recorded, and message is a substring expected on stdout.
struct BridgeCase {
    const char* name;
    std::function<void(FakeSysIo&, BridgeRig&)> beforeInstall;
    std::function<void(FakeSysIo&)> afterInstall;
    std::string label;
    bool waited;
    std::string message;
};

} // namespace

TEST(CameraControllerBridge, EachFailingStepReportsItsLabelOnceWithNothingLeftOpen)
{
    // The cases follow the setup steps in order: media device, topology, capture channel's video
    // node, bridge entity, bridge open, EDID, DV timings, link, receiver format, bridge format.
    // Failures before the timings are labelled "Unknown error" without a wait. No signal or
    // refused timings give "Not connected". A source that is not 1920x1080/30Hz gives a mismatch
    // label and still counts as no success.
    const BridgeCase cases[] = {
        {"no media device", [](FakeSysIo&, BridgeRig& rig) { rig.graph.model = "unicam"; }, {}, "Unknown error", false,
         "Could not find capture device: rp1-cfe\n"},
        {"topology unreadable", {},
         [](FakeSysIo& s) { s.failRequest(BridgeRig::MEDIA_NODE, MEDIA_IOC_G_TOPOLOGY, EIO); }, "Unknown error",
         false, "Failed to get topology: Input/output error\n"},
        {"capture channel without a video node",
         [](FakeSysIo&, BridgeRig& rig) { rig.graph.interfaces.back().intf_type = MEDIA_INTF_T_ALSA_PCM_CAPTURE; }, {},
         "Unknown error", false, "No associated video device found for entity ID: "},
        {"no bridge in the graph",
         [](FakeSysIo&, BridgeRig& rig) { std::strcpy(rig.graph.entities[0].name, "adv7282-m 4-0021"); }, {},
         "Unknown error", false, "Invalid entity name: tc358743\n"},
        {"bridge node cannot be opened", {}, [](FakeSysIo& s) { s.failOpen(BridgeRig::BRIDGE_SUBDEV, EBUSY); },
         "Unknown error", false, "Failed to open device: /dev/v4l-subdev0\n"},
        {"EDID refused", {}, [](FakeSysIo& s) { s.failRequest(BridgeRig::BRIDGE_SUBDEV, VIDIOC_S_EDID, EIO); },
         "Unknown error", false, "Failed to set EDID data\n"},
        {"cable unplugged", [](FakeSysIo&, BridgeRig& rig) { rig.bridge.hasSignal = false; }, {}, "Not connected",
         true, "Failed to query DV timings\nFailed to set DV timings\n"},
        {"timings refused", {},
         [](FakeSysIo& s) { s.failRequest(BridgeRig::BRIDGE_SUBDEV, VIDIOC_S_DV_TIMINGS, EBUSY); }, "Not connected",
         true, "Failed to set DV timings\n"},
        {"720p source",
         [](FakeSysIo&, BridgeRig& rig) { rig.bridge.detected = BridgeRig::timings(1280, 720, 74250000); }, {},
         "RES mismatch", true, "DV timings set successfully\n"},
        {"1080p60 source",
         [](FakeSysIo&, BridgeRig& rig) { rig.bridge.detected = BridgeRig::timings(1920, 1080, 148500000); }, {},
         "FPS mismatch", true, "DV timings set successfully\n"},
        {"link refused", {},
         [](FakeSysIo& s) { s.failRequest(BridgeRig::MEDIA_NODE, MEDIA_IOC_SETUP_LINK, EBUSY); }, "Unknown error",
         true, "Failed to setup link: Device or resource busy\n"},
        {"receiver format refused", {},
         [](FakeSysIo& s) { s.failRequest(BridgeRig::CSI2_SUBDEV, VIDIOC_SUBDEV_S_FMT, EINVAL); }, "Unknown error",
         true, "Failed to set format: Invalid argument\n"},
        {"bridge format refused", {},
         [](FakeSysIo& s) { s.failRequest(BridgeRig::BRIDGE_SUBDEV, VIDIOC_SUBDEV_S_FMT, EINVAL); }, "Unknown error",
         true, "Format set successfully for entity csi2 pad 4\nSet format on subdev: /dev/v4l-subdev0\nFailed to set format"},
        {"configured", {}, {}, "1920x1080/30Hz", true, "Format set successfully for entity tc358743 pad 0\n"},
    };
    for (const auto& c : cases) {
        FakeSysIo sysIo;
        BridgeRig rig(sysIo);
        if (c.beforeInstall)
            c.beforeInstall(sysIo, rig);
        rig.install();
        if (c.afterInstall)
            c.afterInstall(sysIo);
        EventBus bus;
        Reports reports(bus);
        bool ok = false;
        std::string out;
        {
            // The controller is destroyed before the checks, so unreleased() also covers whatever
            // it holds until its destruction.
            CameraController controller(bus, sysIo);
            out = printed([&] { ok = controller.setupCSI(); });
        }
        bus.processEvents();
        // Only the fully configured case returns true, and only that case fills in the device
        // path.
        const bool success = c.label == "1920x1080/30Hz";
        EXPECT_EQ(ok, success) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
        ASSERT_EQ(reports.events.size(), 1u) << c.name;
        const auto& devices = reports.events[0];
        ASSERT_EQ(devices.size(), 2u) << c.name;
        EXPECT_EQ(devices[0].label, c.label) << c.name;
        EXPECT_EQ(devices[0].devicePath, success ? "/dev/video0" : "") << c.name;
        EXPECT_EQ(devices[1].label, "Not connected") << c.name;
        EXPECT_EQ(devices[1].devicePath, "") << c.name;
        // Every setup that gets past the EDID step sleeps exactly once, for 5000. Earlier failures
        // do not sleep.
        EXPECT_EQ(sysIo.sleeps(), c.waited ? std::vector<unsigned>{5000} : std::vector<unsigned>{}) << c.name;
        EXPECT_TRUE(sysIo.unreleased().empty()) << c.name;
    }
}

TEST(CameraControllerBridge, ConfiguresEdidLinkAndFormatsOfTheGraphsOwnCaptureNode)
{
    FakeSysIo sysIo;
    // Another front end's capture node sorts first; the graph's own node is video8.
    FakeSysIo::VideoNode foreign;
    foreign.driver = "rp1-cfe";
    foreign.busInfo = "platform:1f00100000.csi";
    sysIo.addVideoNode("/dev/video0", foreign);
    BridgeRig rig(sysIo);
    // The graph's capture channel points to video8, while a node of the same driver sorts first at
    // video0. The device path must come from the graph.
    rig.videoNode = "/dev/video8";
    rig.install();
    EventBus bus;
    Reports reports(bus);
    CameraController controller(bus, sysIo);
    const std::string out = printed([&] { EXPECT_TRUE(controller.setupCSI()); });
    bus.processEvents();

    ASSERT_EQ(reports.events.size(), 1u);
    EXPECT_EQ(reports.events[0][0].devicePath, "/dev/video8");
    EXPECT_EQ(reports.events[0][0].label, "1920x1080/30Hz");
    EXPECT_EQ(reports.events[0][0].name, "");
    // The bridge must hold the edid_1080p30 data, and timings must have been applied to it.
    EXPECT_EQ(sysIo.subdevState(BridgeRig::BRIDGE_SUBDEV).edid, edid_1080p30);
    ASSERT_TRUE(sysIo.subdevState(BridgeRig::BRIDGE_SUBDEV).applied.has_value());
    // The receiver gets formats on pads 0 and 4 only. The bridge gets its format on pad 0.
    const auto csi2 = sysIo.subdevState(BridgeRig::CSI2_SUBDEV).formats;
    EXPECT_EQ(csi2.size(), 2u);
    EXPECT_EQ(csi2.count(0), 1u);
    EXPECT_EQ(csi2.count(4), 1u);
    EXPECT_EQ(sysIo.subdevState(BridgeRig::BRIDGE_SUBDEV).formats.count(0), 1u);
    // The link from the receiver's pad 4 to pad 0 of capture channel 0 must end up enabled.
    bool linkEnabled = false;
    for (const auto& link : sysIo.mediaLinks(BridgeRig::MEDIA_NODE))
        if (link.source_id == rig.graph.padId(rig.csi2Id, 4) && link.sink_id == rig.graph.padId(rig.channel0Id, 0))
            linkEnabled = (link.flags & MEDIA_LNK_FL_ENABLED) != 0;
    EXPECT_TRUE(linkEnabled);
    // The detected timings are printed: 1920x1080, progressive, pixel clock 74250000 Hz.
    EXPECT_NE(out.find("DV Timings:\nType: 0\nWidth: 1920\nHeight: 1080\nInterlaced: No\nPixelclock: 74250000 Hz\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST(CameraControllerThread, EachSetUpRunsOnItsThreadAfterThePreviousOneAndReportsOnce)
{
    FakeSysIo sysIo;
    install(sysIo, {{"/dev/video0", uvc("Cam", "usb-1")}});
    BridgeRig rig(sysIo);
    rig.videoNode = "/dev/video5";
    rig.install();
    EventBus bus;
    Reports reports(bus);
    testing::internal::CaptureStdout();
    {
        CameraController controller(bus, sysIo);
        // The three set-ups run in call order; the reports show true gives "1920x1080/Auto" and
        // false configures the bridge. Leaving the block destroys the controller, and the three
        // reports found afterwards show that every set-up had run by then.
        controller.setupDetached(true);
        controller.setupDetached(false);
        controller.setupDetached(true);
    }
    // The captured output is read only to end the capture.
    testing::internal::GetCapturedStdout();
    bus.processEvents();

    ASSERT_EQ(reports.events.size(), 3u);
    EXPECT_EQ(reports.events[0][0].label, "1920x1080/Auto");
    EXPECT_EQ(reports.events[1][0].label, "1920x1080/30Hz");
    EXPECT_EQ(reports.events[1][0].devicePath, "/dev/video5");
    EXPECT_EQ(reports.events[2][0].label, "1920x1080/Auto");
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST(CameraControllerThread, DestroyingAnIdleControllerDoesNothing)
{
    FakeSysIo sysIo;
    EventBus bus;
    Reports reports(bus);
    { CameraController controller(bus, sysIo); }
    bus.processEvents();
    // A controller that was never asked to set up reports nothing when it is destroyed.
    EXPECT_TRUE(reports.events.empty());
}
