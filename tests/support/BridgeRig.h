#pragma once

#include "support/FakeSysIo.h"

#include <cstdint>
#include <string>

// The HDMI-to-CSI-2 capture path as the kernel presents it: the camera front end's media device
// with the bridge, the CSI-2 receiver and two capture channels, their device nodes and sysfs links.
struct BridgeRig {
    static constexpr const char* MEDIA_NODE = "/dev/media0";
    static constexpr const char* BRIDGE_SUBDEV = "/dev/v4l-subdev0";
    static constexpr const char* CSI2_SUBDEV = "/dev/v4l-subdev1";
    static constexpr uint32_t CSI2_PADS = 7;

    explicit BridgeRig(FakeSysIo& sysIo);

    // The graph as it stands; callers may change it before install().
    FakeSysIo::MediaGraph graph;
    FakeSysIo::Subdev bridge;
    FakeSysIo::VideoNode video;
    // The capture node of channel 0.
    std::string videoNode = "/dev/video0";
    uint32_t bridgeId = 0;
    uint32_t csi2Id = 0;
    uint32_t channel0Id = 0;
    uint32_t channel1Id = 0;
    uint32_t bridgeInterface = 0;
    uint32_t csi2Interface = 0;
    uint32_t channel0Interface = 0;

    // Puts the media device, the nodes and the sysfs links into the table.
    void install();

    static v4l2_dv_timings timings(uint32_t width, uint32_t height, uint64_t pixelclock);

private:
    FakeSysIo& m_sysIo;
};
