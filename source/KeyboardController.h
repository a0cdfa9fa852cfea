#pragma once

#include "EventBus.h"
#include "Registry.h"

#include <algorithm>
#include <vector>

// A keyboard standing in for the control panel: the same input events reach the bus from keys.
class KeyboardController {
public:
    KeyboardController(Registry& registry, EventBus& eventBus);
    KeyboardController(const KeyboardController&) = delete;
    KeyboardController& operator=(const KeyboardController&) = delete;
    virtual ~KeyboardController() = 0;

protected:
    // Index of the key in its table, or -1.
    template <typename Key>
    static int indexOf(const std::vector<Key>& keys, Key key)
    {
        const auto found = std::find(keys.begin(), keys.end(), key);
        return found == keys.end() ? -1 : static_cast<int>(found - keys.begin());
    }
    // Edit button `index`: with shift it switches to that bank, else it selects that edit mode.
    void publishEditButton(int index, bool shift) const;
    // Media button `index` of the focused bank: with shift it only selects the slot.
    void publishMediaButton(int index, bool shift) const;

    Registry& m_registry;
    EventBus& m_eventBus;
};
