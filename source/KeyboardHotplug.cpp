#include "KeyboardHotplug.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int POLL_TIMEOUT_MS = 16;

} // namespace

KeyboardHotplug::KeyboardHotplug() : KeyboardHotplug(platform::Udev::system())
{
}

KeyboardHotplug::KeyboardHotplug(platform::Udev& udevLayer) : m_udevLayer(udevLayer)
{
}

KeyboardHotplug::~KeyboardHotplug()
{
    stop();
}

bool KeyboardHotplug::start()
{
    // A start without a stop between would leave the first context, monitor and keyboards open.
    stop();
    udev = m_udevLayer.newContext();
    if (udev == nullptr) {
        std::fputs("Failed to create udev\n", stderr);
        return false;
    }
    mon = m_udevLayer.newMonitorFromNetlink(udev, "udev");
    if (mon == nullptr) {
        std::fputs("Failed to create udev monitor\n", stderr);
        m_udevLayer.releaseContext(udev);
        udev = nullptr;
        return false;
    }
    m_udevLayer.filterMonitorBySubsystem(mon, "input");
    m_udevLayer.enableReceiving(mon);
    poll_fds.push_back({m_udevLayer.monitorFd(mon), POLLIN, 0});
    scanExistingKeyboards();
    return true;
}

void KeyboardHotplug::stop()
{
    for (const auto& [fd, path] : device_fds)
        ::close(fd);
    device_fds.clear();
    poll_fds.clear();
    m_partialRecords.clear();
    if (mon != nullptr) {
        m_udevLayer.releaseMonitor(mon);
        mon = nullptr;
    }
    if (udev != nullptr) {
        m_udevLayer.releaseContext(udev);
        udev = nullptr;
    }
}

std::vector<input_event> KeyboardHotplug::getAllEvents()
{
    std::vector<input_event> events;
    const int ready = ::poll(poll_fds.data(), poll_fds.size(), POLL_TIMEOUT_MS);
    if (ready < 0) {
        // An interrupt asking for the end of the run lands here as often as not; no failure.
        if (errno != EINTR)
            std::perror("poll");
        return events;
    }
    if (ready == 0)
        return events;
    if (poll_fds[0].revents & POLLIN)
        handleUdevEvent();
    // Reading a keyboard can close it and so shift the entries behind it: the keyboards to read
    // are taken first, after the monitor has had its say (a keyboard it just closed is not read).
    std::vector<int> readable;
    for (size_t i = 1; i < poll_fds.size(); ++i) {
        if (poll_fds[i].revents != 0)
            readable.push_back(poll_fds[i].fd);
    }
    for (int fd : readable) {
        input_event ev;
        while (readInputEvent(fd, ev))
            events.push_back(ev);
    }
    return events;
}

void KeyboardHotplug::scanExistingKeyboards()
{
    for (const std::string& sysPath : m_udevLayer.enumerateSubsystem(udev, "input")) {
        platform::UdevDevice* device = m_udevLayer.deviceFromSysPath(udev, sysPath.c_str());
        if (device == nullptr)
            continue;
        if (isKeyboardDevice(device))
            openKeyboardDevice(m_udevLayer.deviceNode(device));
        m_udevLayer.releaseDevice(device);
    }
}

bool KeyboardHotplug::isKeyboardDevice(platform::UdevDevice* device)
{
    const char* node = m_udevLayer.deviceNode(device);
    if (node == nullptr || std::strstr(node, "event") == nullptr)
        return false;
    const char* keyboard = m_udevLayer.deviceProperty(device, "ID_INPUT_KEYBOARD");
    return keyboard != nullptr && std::strcmp(keyboard, "1") == 0;
}

void KeyboardHotplug::openKeyboardDevice(const char* path)
{
    // The monitor also announces a keyboard that the scan at start found; a second descriptor
    // would hand every key over twice.
    const auto open = std::find_if(device_fds.begin(), device_fds.end(),
                                   [path](const auto& entry) { return entry.second == path; });
    if (open != device_fds.end())
        return;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "Failed to open keyboard device %s: %s\n", path, std::strerror(errno));
        return;
    }
    device_fds[fd] = path;
    m_partialRecords[fd] = PartialRecord{};
    poll_fds.push_back({fd, POLLIN, 0});
    std::printf("Opened keyboard: %s\n", path);
}

void KeyboardHotplug::closeKeyboardDevice(int fd)
{
    const auto device = device_fds.find(fd);
    if (device == device_fds.end())
        return;
    ::close(fd);
    std::printf("Closed keyboard: %s\n", device->second.c_str());
    device_fds.erase(device);
    m_partialRecords.erase(fd);
    const auto entry = std::find_if(poll_fds.begin(), poll_fds.end(), [fd](const pollfd& p) { return p.fd == fd; });
    if (entry != poll_fds.end())
        poll_fds.erase(entry);
}

void KeyboardHotplug::handleUdevEvent()
{
    platform::UdevDevice* device = m_udevLayer.receiveDevice(mon);
    if (device == nullptr)
        return;
    const char* action = m_udevLayer.deviceAction(device);
    const char* node = m_udevLayer.deviceNode(device);
    if (action == nullptr || node == nullptr) {
        m_udevLayer.releaseDevice(device);
        return;
    }
    if (std::strcmp(action, "add") == 0) {
        if (isKeyboardDevice(device))
            openKeyboardDevice(node);
    } else if (std::strcmp(action, "remove") == 0) {
        const auto open = std::find_if(device_fds.begin(), device_fds.end(),
                                       [node](const auto& entry) { return entry.second == node; });
        if (open != device_fds.end())
            closeKeyboardDevice(open->first);
    }
    m_udevLayer.releaseDevice(device);
}

bool KeyboardHotplug::readInputEvent(int fd, input_event& ev)
{
    PartialRecord& partial = m_partialRecords[fd];
    // A record can arrive in pieces (a FIFO in place of the node does that): each read asks only
    // for the rest of it, and what came is kept for the next pass, so the record after it still
    // starts where it should.
    while (partial.size < partial.bytes.size()) {
        const ssize_t count = ::read(fd, partial.bytes.data() + partial.size, partial.bytes.size() - partial.size);
        if (count == 0) {
            std::fprintf(stderr, "EOF on fd %d\n", fd);
            closeKeyboardDevice(fd);
            return false;
        }
        if (count < 0) {
            if (errno == EAGAIN)
                return false;
            std::fprintf(stderr, "Error reading input event: %s\n", std::strerror(errno));
            closeKeyboardDevice(fd);
            return false;
        }
        partial.size += static_cast<size_t>(count);
    }
    std::memcpy(&ev, partial.bytes.data(), sizeof(ev));
    partial.size = 0;
    return true;
}
