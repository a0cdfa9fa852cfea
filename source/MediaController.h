#pragma once

#include "platform/SysIo.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The media-controller graph of the camera front end: finds the media device by model, reads its
// entities, pads, links and interfaces, resolves device nodes through sysfs, enables a link and
// sets pad formats on sub-devices. Used by one thread at a time.
class MediaController {
public:
    struct EntityInfo {
        uint32_t id = 0;
        std::string name;
        std::vector<media_v2_pad> pads;
    };
    struct LinkInfo {
        uint32_t id = 0;
        uint32_t source_id = 0;
        uint32_t sink_id = 0;
        uint32_t flags = 0;
    };
    struct InterfaceInfo {
        uint32_t id = 0;
        uint32_t intf_type = 0;
        uint32_t flags = 0;
        uint32_t major = 0;
        uint32_t minor = 0;
    };

    explicit MediaController(platform::SysIo& sysIo = platform::SysIo::system());
    MediaController(const MediaController&) = delete;
    MediaController& operator=(const MediaController&) = delete;
    ~MediaController();

    std::map<std::string, std::string> fetchDevices();
    std::string getDevicePath(const std::string& model);
    bool openDevice(const std::string& path);
    void closeDevice();
    bool getTopology();
    bool findEntityId(const std::string& name, uint32_t& id);
    std::string getSubdevPath(uint32_t entityId);
    std::string getSubdeviceFromName(const std::string& name);
    // The capture node of a video entity of this graph, so that it belongs to the same device as
    // the entities set up through it.
    std::string getVideoDeviceFromName(const std::string& name);
    bool setupLink(const std::string& source, const std::string& sink, int flags);
    bool setFormat(const std::string& entity, int pad, const std::string& format, int width, int height);

    const std::map<uint32_t, EntityInfo>& entities() const { return m_idToEntity; }
    const std::vector<LinkInfo>& links() const { return m_links; }
    const std::vector<InterfaceInfo>& interfaces() const { return m_interfaces; }

private:
    std::string getDeviceNodePath(uint32_t entityId, uint32_t interfaceType, const char* missingMessage);
    std::string readDeviceNodeLink(const InterfaceInfo& interface);

    platform::SysIo& m_sysIo;
    int m_fd = -1;
    std::map<uint32_t, EntityInfo> m_idToEntity;
    std::vector<LinkInfo> m_links;
    std::vector<InterfaceInfo> m_interfaces;
};
