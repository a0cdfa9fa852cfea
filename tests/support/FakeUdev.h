#pragma once

#include "platform/Udev.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A udev device table for tests. The devices present are what the enumeration lists; messages
// announced while a monitor receives are queued for it, and each one makes the monitor's
// descriptor (the read end of a real pipe) readable until it is received, as a netlink socket
// is. Every handle is checked and counted, so a test can see what was never released.
class FakeUdev : public platform::Udev {
public:
    struct Device {
        std::string sysPath;
        std::string subsystem = "input";
        // Nothing: the device has no node (the input device above its event node, for one).
        std::optional<std::string> devnode;
        std::map<std::string, std::string> properties;
    };

    FakeUdev() = default;
    ~FakeUdev() override;

    // An evdev keyboard, as udev's input rules mark one.
    static Device keyboard(const std::string& sysPath, const std::string& devnode);

    void addPresent(Device device);
    void removePresent(const std::string& sysPath);
    // Nothing for the action: a message without one.
    void announce(std::optional<std::string> action, Device device);

    bool contextFails = false;
    bool monitorFails = false;

    int liveContexts() const { return static_cast<int>(m_contexts.size()); }
    int liveMonitors() const { return static_cast<int>(m_monitors.size()); }
    int liveDevices() const { return static_cast<int>(m_devices.size()); }
    // The descriptor of the live monitor, -1 when there is none.
    int monitorDescriptor() const;
    // Calls made with a handle this fake did not hand out, or had taken back.
    int badHandles() const { return m_badHandles; }
    // What the last monitor was made from and filtered on, and whether it receives.
    std::string netlinkName;
    std::vector<std::string> monitorSubsystems;
    bool receiving = false;
    std::vector<std::string> enumeratedSubsystems;

    platform::UdevContext* newContext() override;
    void releaseContext(platform::UdevContext* context) override;
    platform::UdevMonitor* newMonitorFromNetlink(platform::UdevContext* context, const char* name) override;
    int filterMonitorBySubsystem(platform::UdevMonitor* monitor, const char* subsystem) override;
    int enableReceiving(platform::UdevMonitor* monitor) override;
    int monitorFd(platform::UdevMonitor* monitor) override;
    platform::UdevDevice* receiveDevice(platform::UdevMonitor* monitor) override;
    void releaseMonitor(platform::UdevMonitor* monitor) override;
    std::vector<std::string> enumerateSubsystem(platform::UdevContext* context, const char* subsystem) override;
    platform::UdevDevice* deviceFromSysPath(platform::UdevContext* context, const char* sysPath) override;
    const char* deviceProperty(platform::UdevDevice* device, const char* key) override;
    const char* deviceNode(platform::UdevDevice* device) override;
    const char* deviceAction(platform::UdevDevice* device) override;
    void releaseDevice(platform::UdevDevice* device) override;

private:
    struct Message {
        std::optional<std::string> action;
        Device device;
    };
    struct Monitor {
        int readFd = -1;
        int writeFd = -1;
        std::vector<std::string> subsystems;
        bool receiving = false;
        std::deque<Message> queue;
    };
    struct Handle {
        Device device;
        std::optional<std::string> action;
    };

    Monitor* monitorFor(platform::UdevMonitor* monitor);
    Handle* deviceFor(platform::UdevDevice* device);
    platform::UdevDevice* hand(Handle handle);

    std::vector<Device> m_present;
    std::map<const void*, std::unique_ptr<int>> m_contexts;
    std::map<const void*, std::unique_ptr<Monitor>> m_monitors;
    std::map<const void*, std::unique_ptr<Handle>> m_devices;
    int m_badHandles = 0;
};
