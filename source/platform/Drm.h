#pragma once

#include "platform/UniqueFd.h"

#include <string>
#include <vector>

namespace platform::drm {

// A mode of a kernel connector, in pixels.
struct ConnectorMode {
    int hdisplay = 0;
    int vdisplay = 0;
};

struct Connector {
    // Type name and type index, as the kernel names connectors ("HDMI-A-1").
    std::string fullName;
    bool connected = false;
    // In the kernel's order; the first is the connector's default mode.
    std::vector<ConnectorMode> modes;
};

// Opens a DRM card for reading and writing, close-on-exec; invalid when it cannot be opened.
UniqueFd openCard(const std::string& devicePath);

// False when the descriptor is not a mode-setting device or its connectors cannot be read.
bool readConnectors(int cardFd, std::vector<Connector>& connectors);

// The first connected connector with the given full name; null when there is none.
const Connector* findConnected(const std::vector<Connector>& connectors, const std::string& fullName);

// Names of the connected connectors that have modes, in the kernel's order, on the first card
// that has any; SDL2's KMSDRM driver makes one display of each, in the same order. False when no
// card has one.
bool connectedConnectorNames(std::vector<std::string>& names);

} // namespace platform::drm
