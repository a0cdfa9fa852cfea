#pragma once

#include "platform/Udev.h"

#include <linux/input.h>
#include <poll.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The keyboards of headless mode: found through udev, followed through the udev monitor while
// they are plugged in and out, and read from their evdev nodes once per main-loop pass.
class KeyboardHotplug {
public:
    KeyboardHotplug();
    // Another udev layer (a fake in tests); it must outlive this object.
    explicit KeyboardHotplug(platform::Udev& udevLayer);
    KeyboardHotplug(const KeyboardHotplug&) = delete;
    KeyboardHotplug& operator=(const KeyboardHotplug&) = delete;
    ~KeyboardHotplug();

    bool start();
    void stop();
    // Waits up to 16 ms for input; returns every record pending, keyboard by keyboard.
    std::vector<input_event> getAllEvents();

    // The monitor's descriptor first, then the keyboards in opening order.
    const std::vector<pollfd>& pollFds() const { return poll_fds; }
    const std::map<int, std::string>& deviceFds() const { return device_fds; }

private:
    // The bytes of a record that a node has delivered only in part so far.
    struct PartialRecord {
        std::array<uint8_t, sizeof(input_event)> bytes{};
        size_t size = 0;
    };

    void scanExistingKeyboards();
    bool isKeyboardDevice(platform::UdevDevice* device);
    void openKeyboardDevice(const char* path);
    void closeKeyboardDevice(int fd);
    void handleUdevEvent();
    bool readInputEvent(int fd, input_event& ev);

    platform::Udev& m_udevLayer;
    platform::UdevContext* udev = nullptr;
    platform::UdevMonitor* mon = nullptr;
    std::vector<pollfd> poll_fds;
    std::map<int, std::string> device_fds;
    std::map<int, PartialRecord> m_partialRecords;
};
