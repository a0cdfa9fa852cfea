/*
 * Stands in for udev with handles that are the addresses of heap objects it owns, kept in maps by
 * address, so any handle it did not issue or has already released is counted in m_badHandles. A
 * context must exist before a monitor can be made from it. Each monitor gets a nonblocking pipe:
 * announce queues a message and writes one byte, so the read end polls readable, and receiveDevice
 * pops the message and reads one byte back. Devices from the present list serve enumeration and
 * lookup by sysPath. Every device handle handed out stays owned here until releaseDevice erases
 * it.
 */
#include "support/FakeUdev.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Finds the owned object for a handle, or counts a bad handle and returns null. The cast gives the
// null return the same pointer type as the found one, which auto needs.
template <typename Handle, typename Map>
auto* lookUp(Map& map, Handle* handle, int& badHandles)
{
    const auto found = map.find(handle);
    if (found == map.end()) {
        ++badHandles;
        return static_cast<decltype(found->second.get())>(nullptr);
    }
    return found->second.get();
}

} // namespace

FakeUdev::~FakeUdev()
{
    // Only monitors not yet released are still in the map, so no pipe is closed twice.
    for (auto& [handle, monitor] : m_monitors) {
        ::close(monitor->readFd);
        ::close(monitor->writeFd);
    }
}

FakeUdev::Device FakeUdev::keyboard(const std::string& sysPath, const std::string& devnode)
{
    Device device;
    device.sysPath = sysPath;
    device.devnode = devnode;
    device.properties = {{"ID_INPUT", "1"}, {"ID_INPUT_KEY", "1"}, {"ID_INPUT_KEYBOARD", "1"}};
    return device;
}

int FakeUdev::monitorDescriptor() const
{
    // With no monitor, or with two or more, there is no single descriptor to report, so the answer
    // is -1.
    return m_monitors.size() == 1 ? m_monitors.begin()->second->readFd : -1;
}

void FakeUdev::addPresent(Device device)
{
    m_present.push_back(std::move(device));
}

void FakeUdev::removePresent(const std::string& sysPath)
{
    // Removes every entry with that sysPath, duplicates included.
    std::erase_if(m_present, [&](const Device& device) { return device.sysPath == sysPath; });
}

void FakeUdev::announce(std::optional<std::string> action, Device device)
{
    // The kernel drops what no receiving monitor asked for.
    for (auto& [handle, monitor] : m_monitors) {
        if (!monitor->receiving)
            continue;
        // An empty filter list takes every subsystem.
        if (!monitor->subsystems.empty() &&
            std::find(monitor->subsystems.begin(), monitor->subsystems.end(), device.subsystem) ==
                monitor->subsystems.end())
            continue;
        monitor->queue.push_back({action, device});
        // One byte per queued message keeps the bytes in the pipe equal to the queue length. A
        // failed write, such as on a full nonblocking pipe, is counted as a bad handle.
        const char byte = 1;
        if (::write(monitor->writeFd, &byte, 1) != 1)
            ++m_badHandles;
    }
}

platform::UdevContext* FakeUdev::newContext()
{
    if (contextFails)
        return nullptr;
    // The int is never read. Only its unique heap address matters, as the handle.
    auto context = std::make_unique<int>(0);
    auto* handle = reinterpret_cast<platform::UdevContext*>(context.get());
    m_contexts[handle] = std::move(context);
    return handle;
}

void FakeUdev::releaseContext(platform::UdevContext* context)
{
    if (m_contexts.erase(context) == 0)
        ++m_badHandles;
}

platform::UdevMonitor* FakeUdev::newMonitorFromNetlink(platform::UdevContext* context, const char* name)
{
    if (lookUp(m_contexts, context, m_badHandles) == nullptr || monitorFails)
        return nullptr;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return nullptr;
    auto monitor = std::make_unique<Monitor>();
    monitor->readFd = fds[0];
    monitor->writeFd = fds[1];
    auto* handle = reinterpret_cast<platform::UdevMonitor*>(monitor.get());
    m_monitors[handle] = std::move(monitor);
    // These record the most recent monitor for the tests, so the subsystems and receiving flag are
    // reset to describe only the new one.
    netlinkName = name;
    monitorSubsystems.clear();
    receiving = false;
    return handle;
}

int FakeUdev::filterMonitorBySubsystem(platform::UdevMonitor* monitor, const char* subsystem)
{
    Monitor* found = monitorFor(monitor);
    if (found == nullptr)
        return -EINVAL;
    found->subsystems.emplace_back(subsystem);
    // Copies the whole list after each filter, so with filters "input" then "video4linux" the copy
    // holds both.
    monitorSubsystems = found->subsystems;
    return 0;
}

int FakeUdev::enableReceiving(platform::UdevMonitor* monitor)
{
    Monitor* found = monitorFor(monitor);
    if (found == nullptr)
        return -EINVAL;
    found->receiving = true;
    receiving = true;
    return 0;
}

int FakeUdev::monitorFd(platform::UdevMonitor* monitor)
{
    const Monitor* found = monitorFor(monitor);
    return found == nullptr ? -EINVAL : found->readFd;
}

platform::UdevDevice* FakeUdev::receiveDevice(platform::UdevMonitor* monitor)
{
    Monitor* found = monitorFor(monitor);
    // An empty queue returns null without touching the pipe, so the byte count stays in step with
    // the queue.
    if (found == nullptr || found->queue.empty())
        return nullptr;
    char byte;
    if (::read(found->readFd, &byte, 1) != 1)
        ++m_badHandles;
    Message message = std::move(found->queue.front());
    found->queue.pop_front();
    // The caller receives a new handle that lives until releaseDevice.
    return hand({std::move(message.device), std::move(message.action)});
}

void FakeUdev::releaseMonitor(platform::UdevMonitor* monitor)
{
    // Finds the entry directly rather than through monitorFor, because the iterator is needed to
    // erase it.
    const auto found = m_monitors.find(monitor);
    if (found == m_monitors.end()) {
        ++m_badHandles;
        return;
    }
    ::close(found->second->readFd);
    ::close(found->second->writeFd);
    m_monitors.erase(found);
}

std::vector<std::string> FakeUdev::enumerateSubsystem(platform::UdevContext* context, const char* subsystem)
{
    std::vector<std::string> sysPaths;
    if (lookUp(m_contexts, context, m_badHandles) == nullptr)
        return sysPaths;
    // The request is recorded even when no present device matches.
    enumeratedSubsystems.emplace_back(subsystem);
    for (const Device& device : m_present) {
        if (device.subsystem == subsystem)
            sysPaths.push_back(device.sysPath);
    }
    return sysPaths;
}

platform::UdevDevice* FakeUdev::deviceFromSysPath(platform::UdevContext* context, const char* sysPath)
{
    if (lookUp(m_contexts, context, m_badHandles) == nullptr)
        return nullptr;
    const auto device =
        std::find_if(m_present.begin(), m_present.end(), [&](const Device& d) { return d.sysPath == sysPath; });
    if (device == m_present.end())
        return nullptr;
    // A device looked up by path carries no action, so deviceAction answers null for it.
    return hand({*device, std::nullopt});
}

const char* FakeUdev::deviceProperty(platform::UdevDevice* device, const char* key)
{
    const Handle* found = deviceFor(device);
    if (found == nullptr)
        return nullptr;
    const auto property = found->device.properties.find(key);
    // The returned pointer points into the handle's own map, so it stays valid until that handle
    // is released.
    return property == found->device.properties.end() ? nullptr : property->second.c_str();
}

const char* FakeUdev::deviceNode(platform::UdevDevice* device)
{
    const Handle* found = deviceFor(device);
    return found == nullptr || !found->device.devnode ? nullptr : found->device.devnode->c_str();
}

const char* FakeUdev::deviceAction(platform::UdevDevice* device)
{
    const Handle* found = deviceFor(device);
    return found == nullptr || !found->action ? nullptr : found->action->c_str();
}

void FakeUdev::releaseDevice(platform::UdevDevice* device)
{
    if (m_devices.erase(device) == 0)
        ++m_badHandles;
}

FakeUdev::Monitor* FakeUdev::monitorFor(platform::UdevMonitor* monitor)
{
    return lookUp(m_monitors, monitor, m_badHandles);
}

FakeUdev::Handle* FakeUdev::deviceFor(platform::UdevDevice* device)
{
    return lookUp(m_devices, device, m_badHandles);
}

platform::UdevDevice* FakeUdev::hand(Handle handle)
{
    // The unique_ptr keeps the Handle at a fixed address while the map grows, so the returned
    // handle stays valid.
    auto owned = std::make_unique<Handle>(std::move(handle));
    auto* result = reinterpret_cast<platform::UdevDevice*>(owned.get());
    m_devices[result] = std::move(owned);
    return result;
}
