/*
 * Each method passes straight to the libudev call of the same purpose and returns its result. The
 * handle types are opaque structs that are never defined: a handle is the libudev pointer itself,
 * cast to and from it by the helpers below. system() gives one function-local instance, made on
 * first use.
 */
#include "platform/Udev.h"

#include <libudev.h>

namespace platform {

namespace {

// Only pointers pass through these casts, and no handle type is ever dereferenced, so the opaque
// structs need no definition.
udev* real(UdevContext* context)
{
    return reinterpret_cast<udev*>(context);
}

udev_monitor* real(UdevMonitor* monitor)
{
    return reinterpret_cast<udev_monitor*>(monitor);
}

udev_device* real(UdevDevice* device)
{
    return reinterpret_cast<udev_device*>(device);
}

UdevDevice* handle(udev_device* device)
{
    return reinterpret_cast<UdevDevice*>(device);
}

} // namespace

Udev& Udev::system()
{
    static Udev instance;
    return instance;
}

UdevContext* Udev::newContext()
{
    // libudev returns null when it cannot start, and that null is passed through unchanged.
    return reinterpret_cast<UdevContext*>(udev_new());
}

void Udev::releaseContext(UdevContext* context)
{
    udev_unref(real(context));
}

UdevMonitor* Udev::newMonitorFromNetlink(UdevContext* context, const char* name)
{
    return reinterpret_cast<UdevMonitor*>(udev_monitor_new_from_netlink(real(context), name));
}

int Udev::filterMonitorBySubsystem(UdevMonitor* monitor, const char* subsystem)
{
    // A null devtype matches every device type within the subsystem.
    return udev_monitor_filter_add_match_subsystem_devtype(real(monitor), subsystem, nullptr);
}

int Udev::enableReceiving(UdevMonitor* monitor)
{
    return udev_monitor_enable_receiving(real(monitor));
}

int Udev::monitorFd(UdevMonitor* monitor)
{
    return udev_monitor_get_fd(real(monitor));
}

UdevDevice* Udev::receiveDevice(UdevMonitor* monitor)
{
    return handle(udev_monitor_receive_device(real(monitor)));
}

void Udev::releaseMonitor(UdevMonitor* monitor)
{
    udev_monitor_unref(real(monitor));
}

std::vector<std::string> Udev::enumerateSubsystem(UdevContext* context, const char* subsystem)
{
    std::vector<std::string> sysPaths;
    udev_enumerate* enumerate = udev_enumerate_new(real(context));
    // An enumerate that cannot be made gives the same empty list as a failed scan.
    if (enumerate == nullptr)
        return sysPaths;
    if (udev_enumerate_add_match_subsystem(enumerate, subsystem) >= 0 && udev_enumerate_scan_devices(enumerate) >= 0) {
        udev_list_entry* entry = nullptr;
        // The names belong to the enumerate, so they are copied into strings before it is
        // unreferenced.
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
            sysPaths.emplace_back(udev_list_entry_get_name(entry));
    }
    udev_enumerate_unref(enumerate);
    return sysPaths;
}

UdevDevice* Udev::deviceFromSysPath(UdevContext* context, const char* sysPath)
{
    return handle(udev_device_new_from_syspath(real(context), sysPath));
}

const char* Udev::deviceProperty(UdevDevice* device, const char* key)
{
    // The string belongs to the device and is valid until releaseDevice.
    return udev_device_get_property_value(real(device), key);
}

const char* Udev::deviceNode(UdevDevice* device)
{
    return udev_device_get_devnode(real(device));
}

const char* Udev::deviceAction(UdevDevice* device)
{
    return udev_device_get_action(real(device));
}

void Udev::releaseDevice(UdevDevice* device)
{
    // Drops the reference taken by receiveDevice or deviceFromSysPath.
    udev_device_unref(real(device));
}

} // namespace platform
