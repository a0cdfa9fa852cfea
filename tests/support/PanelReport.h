#pragma once

#include <array>
#include <cstdint>
#include <vector>

// One button entry of a control-panel report: the event type and the button id.
struct PanelEntry {
    uint8_t type;
    int8_t id;
};

// A 25-byte report: the entries (the rest NO_EVENT), the fn byte and the four analog values.
std::vector<uint8_t> panelReport(const std::vector<PanelEntry>& entries, uint8_t fn = 0,
                                 std::array<uint16_t, 4> analog = {0, 0, 0, 0});
