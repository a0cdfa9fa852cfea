#pragma once

#include "EventBus.h"

#include <string>
#include <vector>

// Subscribes to the control-input events and the system events and keeps each one, in arrival
// order, as a short text: "Edit 3", "Bank 3", "Slot 18 trigger", "Slot 18 select",
// "NavigationEnter", "Up 0", "Down 1", "KeyDown".
class InputEventRecorder {
public:
    explicit InputEventRecorder(EventBus& bus);

    std::vector<std::string> take();

    std::vector<std::string> events;
};
