#pragma once

#include <string>
#include <vector>

namespace platform {

// libudev's objects, seen from above this layer only as handles.
struct UdevContext;
struct UdevMonitor;
struct UdevDevice;

// The libudev calls that keyboard discovery and hot-plug make. Every handle returned non-null is
// given back through the matching release call. Tests put a fake device table in its place.
class Udev {
public:
    Udev() = default;
    Udev(const Udev&) = delete;
    Udev& operator=(const Udev&) = delete;
    virtual ~Udev() = default;

    // The real libudev.
    static Udev& system();

    // Null when libudev cannot start.
    virtual UdevContext* newContext();
    virtual void releaseContext(UdevContext* context);

    // Null when the netlink socket cannot be made.
    virtual UdevMonitor* newMonitorFromNetlink(UdevContext* context, const char* name);
    // Any device type of the subsystem. Returns 0 or a negative errno, as libudev does.
    virtual int filterMonitorBySubsystem(UdevMonitor* monitor, const char* subsystem);
    virtual int enableReceiving(UdevMonitor* monitor);
    // A descriptor to poll for messages.
    virtual int monitorFd(UdevMonitor* monitor);
    // The next message, or null when none is waiting: the monitor never blocks.
    virtual UdevDevice* receiveDevice(UdevMonitor* monitor);
    virtual void releaseMonitor(UdevMonitor* monitor);

    // The sys paths of the devices of a subsystem; empty when they cannot be listed.
    virtual std::vector<std::string> enumerateSubsystem(UdevContext* context, const char* subsystem);
    // Null when no device is there.
    virtual UdevDevice* deviceFromSysPath(UdevContext* context, const char* sysPath);
    // Each is null when the device has none; valid until the device is released.
    virtual const char* deviceProperty(UdevDevice* device, const char* key);
    virtual const char* deviceNode(UdevDevice* device);
    virtual const char* deviceAction(UdevDevice* device);
    virtual void releaseDevice(UdevDevice* device);
};

} // namespace platform
