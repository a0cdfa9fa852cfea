/*
 * Tests the Udev wrapper against the running system through libudev. It enumerates the mem
 * subsystem, looks up the null device's node and properties, and opens a netlink monitor whose
 * descriptor must not block. Devices and monitors are released before the context they came from.
 */
#include "platform/Udev.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <string>

namespace {

// The memory devices exist on every Linux system with sysfs, whatever hardware it has.
constexpr const char* NULL_DEVICE = "/sys/devices/virtual/mem/null";

} // namespace

TEST(Udev, DevicesAreReadFromSysfsThroughLibudev)
{
    platform::Udev& udev = platform::Udev::system();
    platform::UdevContext* context = udev.newContext();
    ASSERT_NE(context, nullptr);

    // Enumeration yields sys paths. An unknown subsystem gives an empty list rather than an error.
    const std::vector<std::string> memory = udev.enumerateSubsystem(context, "mem");
    EXPECT_NE(std::find(memory.begin(), memory.end(), NULL_DEVICE), memory.end());
    EXPECT_TRUE(udev.enumerateSubsystem(context, "no-such-subsystem").empty());

    platform::UdevDevice* device = udev.deviceFromSysPath(context, NULL_DEVICE);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(udev.deviceNode(device), nullptr);
    EXPECT_STREQ(udev.deviceNode(device), "/dev/null");
    ASSERT_NE(udev.deviceProperty(device, "SUBSYSTEM"), nullptr);
    EXPECT_STREQ(udev.deviceProperty(device, "SUBSYSTEM"), "mem");
    // A property the device lacks reads as nullptr.
    EXPECT_EQ(udev.deviceProperty(device, "ID_INPUT_KEYBOARD"), nullptr);
    // Only a monitor's messages carry an action.
    EXPECT_EQ(udev.deviceAction(device), nullptr);
    udev.releaseDevice(device);

    TempDir dir;
    // A plain temp directory is not a device under sysfs, so no device is made from it.
    EXPECT_EQ(udev.deviceFromSysPath(context, dir.path().c_str()), nullptr);
    udev.releaseContext(context);
}

TEST(Udev, MonitorIsAPollableDescriptorThatNeverBlocks)
{
    platform::Udev& udev = platform::Udev::system();
    platform::UdevContext* context = udev.newContext();
    ASSERT_NE(context, nullptr);
    platform::UdevMonitor* monitor = udev.newMonitorFromNetlink(context, "udev");
    // A null monitor skips the test; GTEST_SKIP returns at once, so the context is released first.
    if (monitor == nullptr) {
        udev.releaseContext(context);
        GTEST_SKIP() << "no netlink socket can be made here";
    }
    EXPECT_EQ(udev.filterMonitorBySubsystem(monitor, "input"), 0);
    // The result is kept so that receiving is checked only when enabling succeeded.
    const int enabled = udev.enableReceiving(monitor);
    const int fd = udev.monitorFd(monitor);
    ASSERT_GE(fd, 0);
    // O_NONBLOCK is checked whether or not enabling succeeded.
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    if (enabled == 0) {
        // Nothing is plugged in during the test: the call returns at once with no message.
        EXPECT_EQ(udev.receiveDevice(monitor), nullptr);
    }
    udev.releaseMonitor(monitor);
    udev.releaseContext(context);
}
