/*
 * Reads the connectors of DRM cards through libdrm and names them the way the kernel does.
 * readConnectors fills a list with every connector on one card, including its name, connection
 * state and mode sizes. findConnected picks a connector from that list by name, and
 * connectedConnectorNames walks the cards in number order to find the first one with connected
 * connectors that have modes.
 */
#include "platform/Drm.h"

#include <fcntl.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

namespace platform::drm {

namespace {

constexpr int MAX_CARDS = 16;

std::string connectorFullName(const drmModeConnector& connector)
{
    const char* typeName = drmModeGetConnectorTypeName(connector.connector_type);
    // A null type name becomes "Unknown"; the type index is then appended, as in HDMI-A-1.
    return std::string(typeName ? typeName : "Unknown") + "-" + std::to_string(connector.connector_type_id);
}

} // namespace

UniqueFd openCard(const std::string& devicePath)
{
    return UniqueFd(::open(devicePath.c_str(), O_RDWR | O_CLOEXEC));
}

bool readConnectors(int cardFd, std::vector<Connector>& connectors)
{
    connectors.clear();
    drmModeRes* resources = drmModeGetResources(cardFd);
    if (resources == nullptr)
        return false;
    for (int i = 0; i < resources->count_connectors; ++i) {
        drmModeConnector* connector = drmModeGetConnector(cardFd, resources->connectors[i]);
        if (connector == nullptr) {
            // A connector that cannot be read fails the whole card, and the list is cleared so
            // that a caller never sees a partial one.
            drmModeFreeResources(resources);
            connectors.clear();
            return false;
        }
        Connector entry;
        entry.fullName = connectorFullName(*connector);
        entry.connected = connector->connection == DRM_MODE_CONNECTED;
        for (int m = 0; m < connector->count_modes; ++m)
            entry.modes.push_back({connector->modes[m].hdisplay, connector->modes[m].vdisplay});
        connectors.push_back(std::move(entry));
        drmModeFreeConnector(connector);
    }
    drmModeFreeResources(resources);
    return true;
}

const Connector* findConnected(const std::vector<Connector>& connectors, const std::string& fullName)
{
    for (const Connector& connector : connectors)
        if (connector.connected && connector.fullName == fullName)
            return &connector;
    return nullptr;
}

bool connectedConnectorNames(std::vector<std::string>& names)
{
    names.clear();
    // Skips cards that do not open or cannot report connectors, and leaves out connectors without
    // modes. The first card with any matching connector ends the scan.
    for (int card = 0; card < MAX_CARDS; ++card) {
        const UniqueFd fd = openCard("/dev/dri/card" + std::to_string(card));
        std::vector<Connector> connectors;
        if (!fd.valid() || !readConnectors(fd.get(), connectors))
            continue;
        for (const Connector& connector : connectors)
            if (connector.connected && !connector.modes.empty())
                names.push_back(connector.fullName);
        if (!names.empty())
            return true;
    }
    return false;
}

} // namespace platform::drm
