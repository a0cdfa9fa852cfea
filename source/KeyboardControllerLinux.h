#pragma once

#include "KeyboardController.h"

#include <linux/input.h>

#include <cstdint>
#include <vector>

// Maps Linux evdev records, the keyboard path when the system runs headless.
class KeyboardControllerLinux : public KeyboardController {
public:
    KeyboardControllerLinux(Registry& registry, EventBus& eventBus);

    void update(const input_event& event);

private:
    bool publishNavigation(uint16_t code, bool shift) const;

    // Left shift only, followed from its own press and release records.
    bool m_isShiftPressed = false;
    std::vector<uint16_t> m_editKeys;
    std::vector<uint16_t> m_mediaKeys;
};
