/*
 * Builds the capture path's media graph in the constructor and hands it, with the subdevs, the
 * video node and the sysfs links, to the FakeSysIo only in install(). Callers may change the
 * public fields between the two calls. Each interface's major and minor pair is given again to
 * addSysfsLink, so every device number resolves to a path.
 */
#include "support/BridgeRig.h"

namespace {

constexpr uint32_t V4L_MAJOR = 81;

} // namespace

BridgeRig::BridgeRig(FakeSysIo& sysIo) : m_sysIo(sysIo)
{
    // The ids returned here are kept so the links below, and tests, can name the entities; only
    // the CSI-2 receiver has more than one pad.
    bridgeId = graph.addEntity("tc358743 4-000f", 1);
    csi2Id = graph.addEntity("csi2", CSI2_PADS);
    channel0Id = graph.addEntity("rp1-cfe-csi2_ch0", 1);
    channel1Id = graph.addEntity("rp1-cfe-csi2_ch1", 1);
    bridgeInterface = graph.addInterface(MEDIA_INTF_T_V4L_SUBDEV, V4L_MAJOR, 10);
    csi2Interface = graph.addInterface(MEDIA_INTF_T_V4L_SUBDEV, V4L_MAJOR, 11);
    channel0Interface = graph.addInterface(MEDIA_INTF_T_V4L_VIDEO, V4L_MAJOR, 0);
    graph.addInterfaceLink(bridgeInterface, bridgeId);
    graph.addInterfaceLink(csi2Interface, csi2Id);
    graph.addInterfaceLink(channel0Interface, channel0Id);
    graph.addDataLink(bridgeId, 0, csi2Id, 0);
    // CSI-2 source pads 4 and 5 feed channels 0 and 1; only channel 0 gets a video interface and
    // node.
    graph.addDataLink(csi2Id, 4, channel0Id, 0);
    graph.addDataLink(csi2Id, 5, channel1Id, 0);

    // 1920x1080 with a 74.25 MHz pixel clock.
    bridge.detected = timings(1920, 1080, 74250000);

    video.driver = "rp1-cfe";
    video.card = "rp1-cfe";
    video.busInfo = "platform:1f00110000.csi";
    video.modes = {{V4L2_PIX_FMT_UYVY, 1920, 1080, 1, 30}};
}

void BridgeRig::install()
{
    m_sysIo.addMediaDevice(MEDIA_NODE, graph);
    m_sysIo.addSubdev(BRIDGE_SUBDEV, bridge);
    // The receiver's subdev carries only its pad count; every other field keeps its default.
    FakeSysIo::Subdev csi2;
    csi2.padCount = CSI2_PADS;
    m_sysIo.addSubdev(CSI2_SUBDEV, csi2);
    m_sysIo.addVideoNode(videoNode, video);
    m_sysIo.addSysfsLink(V4L_MAJOR, 10, "../../devices/platform/axi/1f00110000.csi/video4linux/v4l-subdev0");
    m_sysIo.addSysfsLink(V4L_MAJOR, 11, "../../devices/platform/axi/1f00110000.csi/video4linux/v4l-subdev1");
    // The link ends in the node's base name, e.g. "/dev/video0" gives ".../video4linux/video0", so
    // a videoNode changed before install() stays in step.
    m_sysIo.addSysfsLink(V4L_MAJOR, 0,
                         "../../devices/platform/axi/1f00110000.csi/video4linux/" + videoNode.substr(videoNode.rfind('/') + 1));
}

v4l2_dv_timings BridgeRig::timings(uint32_t width, uint32_t height, uint64_t pixelclock)
{
    // Zero-initialised, so every field but the type, size and pixel clock is 0.
    v4l2_dv_timings t = {};
    t.type = V4L2_DV_BT_656_1120;
    t.bt.width = width;
    t.bt.height = height;
    t.bt.pixelclock = pixelclock;
    return t;
}
