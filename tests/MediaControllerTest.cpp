/*
 * Exercises MediaController through a FakeSysIo on which each test arranges media devices, failing
 * requests, failing opens and sysfs links. BridgeRig installs a graph of four entities at
 * MEDIA_NODE, and the fixture's controller works on the same FakeSysIo. Most tests call
 * openWithTopology first, because name lookups, link setup and format setting all work from the
 * cache that getTopology fills. What the controller prints to standard output is compared word for
 * word. Several tests end by asking FakeSysIo for handles still unreleased, which checks that the
 * controller closed everything it opened.
 */
#include "MediaController.h"

#include "support/BridgeRig.h"
#include "support/FakeSysIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

class MediaControllerTest : public ::testing::Test {
protected:
    // rig is built on sysIo, so sysIo must be declared before rig: members are constructed in
    // declaration order. The controller, declared last, works on the same FakeSysIo.
    MediaControllerTest() : rig(sysIo) {}

    // Runs an action with standard output captured and returns what it printed.
    std::string printed(const std::function<void()>& action)
    {
        // Capture starts before the action and ends after it. An ASSERT inside the action returns
        // only from the lambda, so capture is still ended.
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }

    void openWithTopology()
    {
        // install must come before openDevice, since it adds the node at MEDIA_NODE. An ASSERT
        // failing in this helper returns only from the helper, not from the calling test.
        rig.install();
        ASSERT_TRUE(controller.openDevice(BridgeRig::MEDIA_NODE));
        ASSERT_TRUE(controller.getTopology());
    }

    FakeSysIo sysIo;
    BridgeRig rig;
    MediaController controller{sysIo};
};

} // namespace

TEST_F(MediaControllerTest, DevicePathIsTheHighestNumberedNodeOfTheModel)
{
    // Only other sets a model, so a default graph is the one the test expects under rp1-cfe.
    FakeSysIo::MediaGraph cfe;
    FakeSysIo::MediaGraph other;
    other.model = "unicam";
    sysIo.addMediaDevice("/dev/media0", cfe);
    sysIo.addMediaDevice("/dev/media2", other);
    sysIo.addMediaDevice("/dev/media5", cfe);
    sysIo.addMediaDevice("/dev/media63", other);
    sysIo.addMediaDevice("/dev/media64", cfe);
    sysIo.addMediaDevice("/dev/media7", cfe);
    // The expected result shows that /dev/media64 is not counted. /dev/media7 drops out because
    // its device-info request fails with ENOTTY, which leaves /dev/media5 as the highest rp1-cfe
    // node. For unicam, /dev/media63 wins over /dev/media2.
    sysIo.failRequest("/dev/media7", MEDIA_IOC_DEVICE_INFO, ENOTTY);

    const auto devices = controller.fetchDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices.at("rp1-cfe"), "/dev/media5");
    EXPECT_EQ(devices.at("unicam"), "/dev/media63");
    EXPECT_EQ(controller.getDevicePath("rp1-cfe"), "/dev/media5");
    // Models are matched whole: rp1 is a prefix of rp1-cfe, yet it yields an empty path.
    EXPECT_EQ(controller.getDevicePath("rp1"), "");
    // Every node that fetchDevices opened, the failing one included, must have been released.
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(MediaControllerTest, OpenFailureIsReported)
{
    // No device was added at /dev/media9, so the open fails with ENOENT and its strerror text is
    // printed.
    std::string out = printed([&] { EXPECT_FALSE(controller.openDevice("/dev/media9")); });
    EXPECT_EQ(out, "Failed to open media device: No such file or directory\n");
}

TEST_F(MediaControllerTest, TopologyIsCachedByEntityWithItsPadsLinksAndInterfaces)
{
    openWithTopology();

    const auto& entities = controller.entities();
    ASSERT_EQ(entities.size(), 4u);
    EXPECT_EQ(entities.begin()->second.name, "tc358743 4-000f");
    EXPECT_EQ(entities.at(rig.csi2Id).name, "csi2");
    ASSERT_EQ(entities.at(rig.csi2Id).pads.size(), BridgeRig::CSI2_PADS);
    // Each of csi2's pads carries its owning entity's id and its own index, so pads[i] can be used
    // directly as pad i.
    for (uint32_t i = 0; i < BridgeRig::CSI2_PADS; ++i) {
        EXPECT_EQ(entities.at(rig.csi2Id).pads[i].entity_id, rig.csi2Id);
        EXPECT_EQ(entities.at(rig.csi2Id).pads[i].index, i);
    }
    EXPECT_EQ(entities.at(rig.channel0Id).pads.size(), 1u);
    EXPECT_EQ(controller.links().size(), rig.graph.links.size());
    ASSERT_EQ(controller.interfaces().size(), 3u);
    EXPECT_EQ(controller.interfaces()[2].intf_type, static_cast<uint32_t>(MEDIA_INTF_T_V4L_VIDEO));
    EXPECT_EQ(controller.interfaces()[2].major, 81u);
    EXPECT_EQ(controller.interfaces()[2].minor, 0u);

    // The cache outlives the device.
    controller.closeDevice();
    EXPECT_EQ(controller.entities().size(), 4u);
    // The media node itself was released by closeDevice.
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(MediaControllerTest, TopologyFollowsAGraphThatChangesBetweenTheTwoRequests)
{
    struct Case {
        const char* name;
        std::function<void(FakeSysIo::MediaGraph&)> change;
        size_t expectedEntities;
    };
    // Each case changes the graph once, between the two requests that getTopology makes. The cache
    // must then match the changed graph.
    const Case cases[] = {
        {"an entity added, the version moves",
         [](FakeSysIo::MediaGraph& g) {
             g.addEntity("late", 2);
             ++g.version;
         },
         5},
        {"an entity removed, the version moves",
         [](FakeSysIo::MediaGraph& g) {
             g.entities.pop_back();
             ++g.version;
         },
         3},
        {"an entity removed, counts shrink under the same version",
         [](FakeSysIo::MediaGraph& g) { g.entities.pop_back(); }, 3},
    };
    for (const auto& c : cases) {
        // Each case gets its own FakeSysIo, rig and controller, so a change made in one case
        // cannot carry over to the next.
        FakeSysIo caseSysIo;
        BridgeRig caseRig(caseSysIo);
        int requests = 0;
        // The hook runs after every topology request. Counting them limits the change to the first
        // request, so the second one sees a graph that holds still.
        caseRig.graph.afterTopologyRequest = [&](FakeSysIo::MediaGraph& g) {
            if (++requests == 1)
                c.change(g);
        };
        caseRig.install();
        MediaController caseController(caseSysIo);
        ASSERT_TRUE(caseController.openDevice(BridgeRig::MEDIA_NODE)) << c.name;
        ASSERT_TRUE(caseController.getTopology()) << c.name;
        EXPECT_EQ(caseController.entities().size(), c.expectedEntities) << c.name;
        for (const auto& [id, entity] : caseController.entities()) {
            // A zero id or an empty name would be a slot left from sizing the cache by the first
            // count, which the later, smaller answer never filled.
            EXPECT_NE(id, 0u) << c.name << ": an entry the kernel did not write";
            EXPECT_FALSE(entity.name.empty()) << c.name;
        }
    }
}

TEST_F(MediaControllerTest, FailedTopologyKeepsThePreviousCache)
{
    openWithTopology();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"the request fails", [&] { sysIo.failRequest(BridgeRig::MEDIA_NODE, MEDIA_IOC_G_TOPOLOGY, EIO); },
         "Failed to get topology: Input/output error\n"},
        {"the graph never holds still",
         [&] {
             // The first case left a failure on MEDIA_IOC_G_TOPOLOGY. Clearing it makes the second
             // case fail only because the graph keeps changing.
             sysIo.clearFailure(BridgeRig::MEDIA_NODE, MEDIA_IOC_G_TOPOLOGY);
             controller.closeDevice();
             FakeSysIo::MediaGraph restless = rig.graph;
             // Every request moves the version, so no two requests ever agree. The controller
             // gives up with EAGAIN, whose text this case expects.
             restless.afterTopologyRequest = [](FakeSysIo::MediaGraph& g) { ++g.version; };
             sysIo.addMediaDevice("/dev/media1", restless);
             ASSERT_TRUE(controller.openDevice("/dev/media1"));
         },
         "Failed to get topology: Resource temporarily unavailable\n"},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(printed([&] { EXPECT_FALSE(controller.getTopology()) << c.name; }), c.message) << c.name;
        // Both failures must leave in place the four entities cached by openWithTopology.
        EXPECT_EQ(controller.entities().size(), 4u) << c.name;
    }
}

TEST_F(MediaControllerTest, EntityLookupIsAPrefixMatchInIdOrder)
{
    openWithTopology();
    uint32_t id = 0;
    // Names match by prefix: tc358743 finds the entity named tc358743 4-000f.
    ASSERT_TRUE(controller.findEntityId("tc358743", id));
    EXPECT_EQ(id, rig.bridgeId);
    // The first entity in id order whose name starts with the prefix is returned, here channel 0.
    ASSERT_TRUE(controller.findEntityId("rp1-cfe-csi2_ch", id));
    EXPECT_EQ(id, rig.channel0Id);
    EXPECT_EQ(printed([&] { EXPECT_FALSE(controller.findEntityId("imx219", id)); }), "Entity not found: imx219\n");
}

TEST_F(MediaControllerTest, DeviceNodesAreResolvedThroughInterfaceLinksAndSysfs)
{
    // A subdevice interface whose sysfs link is missing, and one whose target has no directory.
    const uint32_t lonely = rig.graph.addEntity("lonely", 1);
    const uint32_t broken = rig.graph.addEntity("broken", 1);
    const uint32_t flat = rig.graph.addEntity("flat", 1);
    rig.graph.addInterfaceLink(rig.graph.addInterface(MEDIA_INTF_T_V4L_SUBDEV, 81, 40), broken);
    rig.graph.addInterfaceLink(rig.graph.addInterface(MEDIA_INTF_T_V4L_SUBDEV, 81, 41), flat);
    // lonely gets only a data link, so no interface link leads to a device node.
    rig.graph.addDataLink(lonely, 0, rig.csi2Id, 1);
    openWithTopology();
    // The link is added after getTopology, and the flat case still sees it. Sysfs is therefore
    // read at lookup time, not while the topology is cached.
    sysIo.addSysfsLink(81, 41, "v4l-subdev9");
    // This is the path that the lookup for broken is expected to name in its filesystem error.
    const std::string missingLink = sysIo.roots().sysDevChar + "81:40";

    struct Case {
        const char* name;
        std::function<std::string()> lookup;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"bridge", [&] { return controller.getSubdevPath(rig.bridgeId); }, "/dev/v4l-subdev0", ""},
        {"bridge by name", [&] { return controller.getSubdeviceFromName("tc358743"); }, "/dev/v4l-subdev0", ""},
        {"receiver", [&] { return controller.getSubdeviceFromName("csi2"); }, "/dev/v4l-subdev1", ""},
        {"capture channel by name", [&] { return controller.getVideoDeviceFromName("rp1-cfe-csi2_ch0"); },
         "/dev/video0", ""},
        {"only data links", [&] { return controller.getSubdevPath(lonely); }, "",
         "No interface found for entity ID: " + std::to_string(lonely) + "\n"},
        {"a video node is no subdevice", [&] { return controller.getSubdevPath(rig.channel0Id); }, "",
         "No associated subdevice found for entity ID: " + std::to_string(rig.channel0Id) + "\n"},
        {"a subdevice is no video node", [&] { return controller.getVideoDeviceFromName("tc358743"); }, "",
         "No associated video device found for entity ID: " + std::to_string(rig.bridgeId) + "\n"},
        {"unknown name", [&] { return controller.getSubdeviceFromName("imx708"); }, "",
         "Entity not found: imx708\nInvalid entity name: imx708\n"},
        {"target without a directory", [&] { return controller.getSubdevPath(flat); }, "",
         "Symlink points to an invalid device path: v4l-subdev9\n"},
    };
    for (const auto& c : cases) {
        std::string path;
        // The printed text and the returned path are checked together. An empty message means the
        // lookup printed nothing.
        EXPECT_EQ(printed([&] { path = c.lookup(); }), c.message) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }

    // Starting from unset shows that the call really returned an empty string, rather than leaving
    // path untouched.
    std::string path = "unset";
    const std::string out = printed([&] { path = controller.getSubdevPath(broken); });
    EXPECT_EQ(path, "");
    // rfind from position 0 checks that the output starts with the prefix.
    EXPECT_EQ(out.rfind("Filesystem error: ", 0), 0u) << out;
    EXPECT_NE(out.find(missingLink), std::string::npos) << out;
    EXPECT_NE(out.find("\nError code: generic:2\n"), std::string::npos) << out;
    // After the filesystem error, the lookup goes on to report an empty target.
    EXPECT_NE(out.find("Symlink points to an invalid device path: \n"), std::string::npos) << out;
}

TEST_F(MediaControllerTest, LinkSetupEnablesTheReceiverToChannelLink)
{
    openWithTopology();
    EXPECT_EQ(printed([&] { EXPECT_TRUE(controller.setupLink("csi2", "rp1-cfe-csi2_ch0", 1)); }),
              "Link setup successful.\n");

    const auto links = sysIo.mediaLinks(BridgeRig::MEDIA_NODE);
    int enabled = 0;
    for (const auto& link : links) {
        // Interface links and disabled data links are skipped. Exactly one enabled data link must
        // remain, from csi2's pad 4 to channel 0's pad 0.
        if ((link.flags & MEDIA_LNK_FL_INTERFACE_LINK) || !(link.flags & MEDIA_LNK_FL_ENABLED))
            continue;
        ++enabled;
        EXPECT_EQ(link.source_id, rig.graph.padId(rig.csi2Id, 4));
        EXPECT_EQ(link.sink_id, rig.graph.padId(rig.channel0Id, 0));
    }
    EXPECT_EQ(enabled, 1);

    struct Case {
        const char* source;
        const char* sink;
        std::string message;
    };
    // A name that cannot be found prints the lookup's message, then which end was invalid. The
    // last case passes both lookups and fails at the link request with EINVAL.
    const Case cases[] = {
        {"imx219", "rp1-cfe-csi2_ch0", "Entity not found: imx219\nInvalid source entity name: imx219\n"},
        {"csi2", "pisp", "Entity not found: pisp\nInvalid sink entity name: pisp\n"},
        // No data link from the bridge's pad 4 exists.
        {"tc358743", "csi2", "Failed to setup link: Invalid argument\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed([&] { EXPECT_FALSE(controller.setupLink(c.source, c.sink, 1)); }), c.message) << c.source;
}

TEST_F(MediaControllerTest, PadFormatIsSetThroughTheSubdeviceAfterTheMediaDeviceIsClosed)
{
    openWithTopology();
    // Closing the media device first shows that setFormat opens the subdevice node by itself and
    // needs only the cached topology.
    controller.closeDevice();

    const std::string out = printed([&] { EXPECT_TRUE(controller.setFormat("csi2", 4, "UYVY8_1X16", 1920, 1080)); });
    EXPECT_EQ(out, "Set format on subdev: /dev/v4l-subdev1\nFormat set successfully for entity csi2 pad 4\n");
    // Only pad 4 holds the format. Its code, field and colorspace are what setFormat is expected
    // to fill in for UYVY8_1X16 at 1920x1080.
    const auto formats = sysIo.subdevState(BridgeRig::CSI2_SUBDEV).formats;
    ASSERT_EQ(formats.count(4), 1u);
    EXPECT_EQ(formats.at(4).width, 1920u);
    EXPECT_EQ(formats.at(4).height, 1080u);
    EXPECT_EQ(formats.at(4).code, 0x200fu);
    EXPECT_EQ(formats.at(4).field, static_cast<uint32_t>(V4L2_FIELD_NONE));
    EXPECT_EQ(formats.at(4).colorspace, static_cast<uint32_t>(V4L2_COLORSPACE_SMPTE170M));
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(MediaControllerTest, PadFormatFailuresSayWhy)
{
    openWithTopology();
    struct Case {
        const char* name;
        const char* entity;
        int pad;
        std::function<void()> arrange;
        std::string message;
    };
    // Pads count from 0, so pad 7, equal to csi2's pad count, is already out of range, as is -1.
    // An entity without a subdevice still reaches the set step, with an empty path.
    const Case cases[] = {
        {"unknown entity", "imx219", 0, {}, "Entity not found: imx219\nInvalid entity name: imx219\n"},
        {"pad equal to the count", "csi2", 7, {}, "Invalid entity or pad index\n"},
        {"negative pad", "csi2", -1, {}, "Invalid entity or pad index\n"},
        {"no sub-device", "rp1-cfe-csi2_ch0", 0, {},
         "No associated subdevice found for entity ID: " + std::to_string(rig.channel0Id) +
             "\nSet format on subdev: \n"},
        {"node cannot be opened", "csi2", 0, [&] { sysIo.failOpen(BridgeRig::CSI2_SUBDEV, EACCES); },
         "Set format on subdev: /dev/v4l-subdev1\nFailed to open subdevice: /dev/v4l-subdev1 Permission denied\n"},
        {"request refused", "tc358743", 0,
         [&] { sysIo.failRequest(BridgeRig::BRIDGE_SUBDEV, VIDIOC_SUBDEV_S_FMT, EINVAL); },
         "Set format on subdev: /dev/v4l-subdev0\nFailed to set format: Invalid argument\n"},
    };
    for (const auto& c : cases) {
        // A failure that arrange sets stays for the later cases. The open failure and the request
        // failure target different nodes, so neither one changes the other's result.
        if (c.arrange)
            c.arrange();
        EXPECT_EQ(printed([&] { EXPECT_FALSE(controller.setFormat(c.entity, c.pad, "UYVY8_1X16", 1920, 1080)); }),
                  c.message)
            << c.name;
    }
    // No case got far enough to store a format on csi2.
    EXPECT_TRUE(sysIo.subdevState(BridgeRig::CSI2_SUBDEV).formats.empty());
    controller.closeDevice();
    // Failed opens and refused requests must also have released every handle.
    EXPECT_TRUE(sysIo.unreleased().empty());
}
