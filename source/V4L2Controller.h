#pragma once

#include "platform/SysIo.h"

#include <cstddef>
#include <string>
#include <vector>

// The EDID of the HDMI-to-CSI-2 bridge: 1920x1080 at 30 Hz only, the one signal the set-up
// accepts. A base block and one CEA-861 extension block.
extern const std::vector<unsigned char> edid_1080p30;

// The bridge's V4L2 sub-device: EDID and DV timings. Used by one thread at a time.
class V4L2Controller {
public:
    static constexpr size_t MAX_EDID_SIZE = 256;
    static constexpr size_t EDID_BLOCK_SIZE = 128;

    explicit V4L2Controller(platform::SysIo& sysIo = platform::SysIo::system());
    V4L2Controller(const V4L2Controller&) = delete;
    V4L2Controller& operator=(const V4L2Controller&) = delete;
    ~V4L2Controller();

    bool openDevice(const std::string& path);
    void closeDevice();
    bool setEdid(const std::vector<unsigned char>& edid);
    bool setEdid(const std::string& file);
    v4l2_dv_timings queryDvTimings();
    bool setDvTimings();
    void printDvTimings(const v4l2_dv_timings& timings);

    bool isOpen() const { return fd >= 0; }

private:
    platform::SysIo& m_sysIo;
    int fd = -1;
};
