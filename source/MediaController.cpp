/*
 * Talks to a Linux media-controller device through the SysIo layer. fetchDevices probes the
 * numbered media nodes and maps each model to its path, and openDevice keeps one descriptor in
 * m_fd. getTopology copies that device's entities, pads, links and interfaces into the member
 * tables. findEntityId, getSubdevPath, getVideoDeviceFromName and setFormat's checks read only
 * those tables, so getTopology must succeed on the open device before them, and again after the
 * graph changes. Device nodes are resolved through the sysfs link named by an interface's major
 * and minor numbers, and failures are printed and returned as false or an empty string.
 */
#include "MediaController.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace {

// The media nodes probed are the prefix followed by 0 through 63; a number that cannot be opened
// is skipped, not taken as the end of the list.
constexpr int MEDIA_NODE_COUNT = 64;
// setupLink joins pad 4 of the source entity to pad 0 of the sink entity, whichever entities they
// are.
constexpr uint32_t LINK_SOURCE_PAD = 4;
constexpr uint32_t LINK_SINK_PAD = 0;
// The graph can change between the two topology requests (a device bound or unbound); a read
// that keeps racing such changes gives up after this many tries.
constexpr int MAX_TOPOLOGY_READS = 4;

// The kernel's fixed-size name fields need not end in a NUL; strnlen stops at N, so a full array
// of N characters gives a string of length N without reading past the array.
template <size_t N>
std::string fixedString(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

} // namespace

MediaController::MediaController(platform::SysIo& sysIo) : m_sysIo(sysIo) {}

MediaController::~MediaController()
{
    closeDevice();
}

std::map<std::string, std::string> MediaController::fetchDevices()
{
    std::map<std::string, std::string> devices;
    for (int n = 0; n < MEDIA_NODE_COUNT; ++n) {
        const std::string path = m_sysIo.roots().mediaPrefix + std::to_string(n);
        // A node that is absent or cannot be opened is skipped without a message.
        const int fd = m_sysIo.open(path, O_RDWR);
        if (fd < 0)
            continue;
        media_device_info info = {};
        // Two devices of the same model share one entry, and the higher-numbered node wins because
        // it is written last.
        if (m_sysIo.ioctl(fd, MEDIA_IOC_DEVICE_INFO, &info) == 0)
            devices[fixedString(info.model)] = path;
        m_sysIo.close(fd);
    }
    return devices;
}

std::string MediaController::getDevicePath(const std::string& model)
{
    // Every call probes all nodes anew; an unknown model gives an empty path.
    const auto devices = fetchDevices();
    const auto found = devices.find(model);
    return found == devices.end() ? std::string() : found->second;
}

bool MediaController::openDevice(const std::string& path)
{
    // Any device already open is closed first, so the controller holds at most one descriptor, and
    // after a failed open m_fd stays -1.
    closeDevice();
    m_fd = m_sysIo.open(path, O_RDWR);
    if (m_fd < 0) {
        std::printf("Failed to open media device: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

void MediaController::closeDevice()
{
    if (m_fd >= 0)
        m_sysIo.close(m_fd);
    // Resetting to -1 makes a second call, and the destructor's call, do nothing.
    m_fd = -1;
}

bool MediaController::getTopology()
{
    // The graph is read in two steps: the first request, with no arrays, returns the counts and
    // the topology version, and the second fills arrays sized from those counts.
    for (int attempt = 0; attempt < MAX_TOPOLOGY_READS; ++attempt) {
        media_v2_topology topology = {};
        if (m_sysIo.ioctl(m_fd, MEDIA_IOC_G_TOPOLOGY, &topology) < 0) {
            std::printf("Failed to get topology: %s\n", std::strerror(errno));
            return false;
        }
        // The first answer's version is kept so that a change between the two requests is caught
        // below.
        const uint64_t version = topology.topology_version;
        std::vector<media_v2_entity> entities(topology.num_entities);
        std::vector<media_v2_interface> interfaces(topology.num_interfaces);
        std::vector<media_v2_pad> pads(topology.num_pads);
        std::vector<media_v2_link> links(topology.num_links);
        topology.ptr_entities = reinterpret_cast<uintptr_t>(entities.data());
        topology.ptr_interfaces = reinterpret_cast<uintptr_t>(interfaces.data());
        topology.ptr_pads = reinterpret_cast<uintptr_t>(pads.data());
        topology.ptr_links = reinterpret_cast<uintptr_t>(links.data());
        if (m_sysIo.ioctl(m_fd, MEDIA_IOC_G_TOPOLOGY, &topology) < 0) {
            // The graph grew between the two requests.
            if (errno == ENOSPC)
                continue;
            std::printf("Failed to get topology: %s\n", std::strerror(errno));
            return false;
        }
        if (topology.topology_version != version)
            continue;
        // The second answer's counts are the ones that describe what was written.
        entities.resize(std::min<size_t>(entities.size(), topology.num_entities));
        interfaces.resize(std::min<size_t>(interfaces.size(), topology.num_interfaces));
        pads.resize(std::min<size_t>(pads.size(), topology.num_pads));
        links.resize(std::min<size_t>(links.size(), topology.num_links));

        // The tables are replaced only once a consistent read is in hand; every failure returns
        // earlier and leaves the previous tables as they were.
        m_idToEntity.clear();
        m_links.clear();
        m_interfaces.clear();
        for (const auto& entity : entities) {
            EntityInfo info{entity.id, fixedString(entity.name), {}};
            // Each entity's pads are gathered by scanning every pad, in the order the kernel
            // listed them; setFormat checks its pad index against this per-entity list.
            for (const auto& pad : pads)
                if (pad.entity_id == entity.id)
                    info.pads.push_back(pad);
            m_idToEntity[entity.id] = std::move(info);
        }
        for (const auto& link : links)
            m_links.push_back({link.id, link.source_id, link.sink_id, link.flags});
        for (const auto& interface : interfaces)
            m_interfaces.push_back({interface.id, interface.intf_type, interface.flags, interface.devnode.major,
                                    interface.devnode.minor});
        return true;
    }
    // Every try raced a change of the graph; the failure is printed with EAGAIN's text.
    std::printf("Failed to get topology: %s\n", std::strerror(EAGAIN));
    return false;
}

bool MediaController::findEntityId(const std::string& name, uint32_t& id)
{
    // Matching is by prefix in ascending id order: a name that begins several entity names picks
    // the one with the lowest id, and an empty name matches the first entity if there is one.
    for (const auto& [entityId, entity] : m_idToEntity) {
        if (entity.name.compare(0, name.size(), name) == 0) {
            id = entityId;
            return true;
        }
    }
    std::printf("Entity not found: %s\n", name.c_str());
    return false;
}

std::string MediaController::getSubdevPath(uint32_t entityId)
{
    return getDeviceNodePath(entityId, MEDIA_INTF_T_V4L_SUBDEV, "No associated subdevice found for entity ID: ");
}

std::string MediaController::getDeviceNodePath(uint32_t entityId, uint32_t interfaceType, const char* missingMessage)
{
    // An interface link runs from the interface, its source, to the entity, its sink; only the
    // entity's first such link is looked at.
    const auto link = std::find_if(m_links.begin(), m_links.end(), [entityId](const LinkInfo& l) {
        return l.sink_id == entityId && (l.flags & MEDIA_LNK_FL_INTERFACE_LINK) != 0;
    });
    if (link == m_links.end()) {
        std::printf("No interface found for entity ID: %u\n", entityId);
        return {};
    }
    const uint32_t interfaceId = link->source_id;
    // The interface must also be of the type asked for; when the first interface link leads to
    // another type, the caller's missing message is printed.
    const auto interface = std::find_if(m_interfaces.begin(), m_interfaces.end(), [&](const InterfaceInfo& i) {
        return i.id == interfaceId && i.intf_type == interfaceType;
    });
    if (interface == m_interfaces.end()) {
        std::printf("%s%u\n", missingMessage, entityId);
        return {};
    }
    const std::string target = readDeviceNodeLink(*interface);
    // Only the link target's last component is kept and placed under the dev root: a target ending
    // in /v4l-subdev2 gives the dev root followed by /v4l-subdev2. A target with no slash,
    // including the empty one a failed read returns, is refused.
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos) {
        std::printf("Symlink points to an invalid device path: %s\n", target.c_str());
        return {};
    }
    return m_sysIo.roots().dev + "/" + target.substr(slash + 1);
}

std::string MediaController::readDeviceNodeLink(const InterfaceInfo& interface)
{
    // The sysfs path is the char-device root followed by major:minor, for example 81:3 for major
    // 81 and minor 3.
    const std::string link =
        m_sysIo.roots().sysDevChar + std::to_string(interface.major) + ":" + std::to_string(interface.minor);
    // A failed read is printed and becomes an empty target, which getDeviceNodePath then refuses.
    try {
        return m_sysIo.readLink(link);
    } catch (const std::filesystem::filesystem_error& error) {
        std::ostringstream code;
        code << error.code();
        std::printf("Filesystem error: %s\nError code: %s\n", error.what(), code.str().c_str());
    } catch (const std::exception& error) {
        std::printf("Unexpected error: %s\n", error.what());
    }
    return {};
}

std::string MediaController::getSubdeviceFromName(const std::string& name)
{
    uint32_t id = 0;
    if (!findEntityId(name, id)) {
        std::printf("Invalid entity name: %s\n", name.c_str());
        return {};
    }
    return getSubdevPath(id);
}

std::string MediaController::getVideoDeviceFromName(const std::string& name)
{
    uint32_t id = 0;
    if (!findEntityId(name, id)) {
        std::printf("Invalid entity name: %s\n", name.c_str());
        return {};
    }
    return getDeviceNodePath(id, MEDIA_INTF_T_V4L_VIDEO, "No associated video device found for entity ID: ");
}

// Both entities are resolved by name prefix from the last topology read, and the link between the
// fixed pads is enabled on the open device.
bool MediaController::setupLink(const std::string& source, const std::string& sink, int)
{
    uint32_t sourceId = 0;
    uint32_t sinkId = 0;
    if (!findEntityId(source, sourceId)) {
        std::printf("Invalid source entity name: %s\n", source.c_str());
        return false;
    }
    if (!findEntityId(sink, sinkId)) {
        std::printf("Invalid sink entity name: %s\n", sink.c_str());
        return false;
    }
    media_link_desc link = {};
    link.source.entity = sourceId;
    link.source.index = LINK_SOURCE_PAD;
    link.sink.entity = sinkId;
    link.sink.index = LINK_SINK_PAD;
    link.flags = MEDIA_LNK_FL_ENABLED;
    if (m_sysIo.ioctl(m_fd, MEDIA_IOC_SETUP_LINK, &link) < 0) {
        std::printf("Failed to setup link: %s\n", std::strerror(errno));
        return false;
    }
    std::printf("Link setup successful.\n");
    return true;
}

bool MediaController::setFormat(const std::string& entity, int pad, const std::string&, int width, int height)
{
    uint32_t id = 0;
    if (!findEntityId(entity, id)) {
        std::printf("Invalid entity name: %s\n", entity.c_str());
        return false;
    }
    const auto found = m_idToEntity.find(id);
    // A negative pad is refused before the cast, and any other pad must index the pads read for
    // this entity.
    if (found == m_idToEntity.end() || pad < 0 || static_cast<size_t>(pad) >= found->second.pads.size()) {
        std::printf("Invalid entity or pad index\n");
        return false;
    }
    // The active configuration is set to UYVY8 on a 1x16 bus, progressive, SMPTE 170M colour, at
    // the width and height given.
    v4l2_subdev_format format = {};
    format.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    format.pad = static_cast<uint32_t>(pad);
    format.format.width = static_cast<uint32_t>(width);
    format.format.height = static_cast<uint32_t>(height);
    format.format.code = MEDIA_BUS_FMT_UYVY8_1X16;
    format.format.field = V4L2_FIELD_NONE;
    format.format.colorspace = V4L2_COLORSPACE_SMPTE170M;

    // The path is printed before it is checked, so an empty one shows as an empty name.
    const std::string path = getSubdevPath(id);
    std::printf("Set format on subdev: %s\n", path.c_str());
    if (path.empty())
        return false;
    const int fd = m_sysIo.open(path, O_RDWR);
    if (fd < 0) {
        std::printf("Failed to open subdevice: %s %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const int result = m_sysIo.ioctl(fd, VIDIOC_SUBDEV_S_FMT, &format);
    // errno is saved before close, which may overwrite it, so the message reports the ioctl's own
    // error.
    const int error = errno;
    m_sysIo.close(fd);
    if (result < 0) {
        std::printf("Failed to set format: %s\n", std::strerror(error));
        return false;
    }
    std::printf("Format set successfully for entity %s pad %d\n", entity.c_str(), pad);
    return true;
}
