#pragma once

#include "platform/SysIo.h"
#include "support/TempDir.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A device table in place of the kernel. It answers the requests the capture code makes the way
// the kernel does in the cases that matter: the two-pass topology call (counts, then arrays,
// ENOSPC when an array is too small), interface links beside data links, sysfs links as real
// symbolic links in a temporary tree, the vb2 buffer rules (DQBUF fails when not streaming,
// STREAMOFF wakes a waiting DQBUF, buffers in use cannot be freed), and errno injection per
// request. Every descriptor it hands out is a real one, so nothing can collide with the process's
// own, and the audit lists whatever was not released.
// Holds the temporary sysfs tree, which must exist before the SysIo base is given its roots.
struct FakeSysIoTree {
    TempDir tree;
};

class FakeSysIo : private FakeSysIoTree, public platform::SysIo {
public:
    // Stands for mmap in failRequest.
    static constexpr unsigned long MMAP_REQUEST = 0;

    struct Mode {
        uint32_t pixelformat = V4L2_PIX_FMT_YUYV;
        uint32_t width = 1920;
        uint32_t height = 1080;
        uint32_t intervalNum = 1;
        uint32_t intervalDen = 60;
    };

    struct VideoNode {
        std::string driver = "uvcvideo";
        std::string card = "Fake Camera";
        std::string busInfo = "usb-0000:01:00.0-1";
        uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
        uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        std::vector<Mode> modes;
        // Sizes that ENUM_FRAMESIZES reports as stepwise for this pixel format.
        std::set<uint32_t> stepwiseFormats;
        // What S_FMT answers when the driver does not take the request as it is.
        std::optional<uint32_t> forcedPixelformat;
        std::optional<uint32_t> forcedWidth;
        std::optional<uint32_t> forcedHeight;
        uint32_t linePadding = 0;
        uint32_t buffersGranted = 1;
        // Written into a buffer each time the device fills it.
        std::vector<uint8_t> frame;
        // When not empty, written in turn in place of frame: fill n gets frames[n % size].
        std::vector<std::vector<uint8_t>> frames;
        // Writes the number of the frame (from 0) as a 32-bit value over its first bytes.
        bool stampFrameNumber = false;
        // While false the device fills no buffer, so DQBUF waits.
        bool deliverFrames = true;
    };

    struct Subdev {
        uint32_t padCount = 1;
        uint32_t maxEdidBlocks = 2;
        bool hasSignal = true;
        v4l2_dv_timings detected = {};
    };

    // A media graph with the kernel's id scheme: the object type in the top byte.
    struct MediaGraph {
        std::string model = "rp1-cfe";
        uint64_t version = 1;
        std::vector<media_v2_entity> entities;
        std::vector<media_v2_interface> interfaces;
        std::vector<media_v2_pad> pads;
        std::vector<media_v2_link> links;
        // Runs after each topology request, for graphs that change while they are read.
        std::function<void(MediaGraph&)> afterTopologyRequest;

        uint32_t addEntity(const std::string& name, uint32_t padCount);
        uint32_t addInterface(uint32_t type, uint32_t major, uint32_t minor);
        void addInterfaceLink(uint32_t interfaceId, uint32_t entityId);
        void addDataLink(uint32_t sourceEntity, uint32_t sourcePad, uint32_t sinkEntity, uint32_t sinkPad);
        uint32_t padId(uint32_t entityId, uint32_t index) const;

    private:
        uint32_t m_nextSerial = 1;
    };

    // State the tests look at afterwards.
    struct VideoState {
        bool streaming = false;
        uint32_t buffersAllocated = 0;
        std::vector<uint32_t> requestedBufferCounts;
        std::optional<v4l2_pix_format> format;
        std::optional<v4l2_fract> timePerFrame;
        int opens = 0;
        int framesDelivered = 0;
    };
    struct SubdevState {
        std::vector<uint32_t> edidBlocksSent;
        std::vector<uint8_t> edid;
        std::optional<v4l2_dv_timings> applied;
        std::map<uint32_t, v4l2_mbus_framefmt> formats;
    };

    FakeSysIo();
    ~FakeSysIo() override;

    void addVideoNode(const std::string& path, VideoNode node);
    void addSubdev(const std::string& path, Subdev subdev);
    void addMediaDevice(const std::string& path, MediaGraph graph);
    // A sysfs link "major:minor" pointing at target, in the temporary sysfs tree.
    void addSysfsLink(uint32_t major, uint32_t minor, const std::string& target);
    void failOpen(const std::string& path, int error);
    void failRequest(const std::string& path, unsigned long request, int error);
    void clearFailure(const std::string& path, unsigned long request);
    void setDeliverFrames(const std::string& path, bool deliver);
    void setFrame(const std::string& path, std::vector<uint8_t> frame);
    bool failListing = false;

    VideoState videoState(const std::string& path) const;
    SubdevState subdevState(const std::string& path) const;
    std::vector<media_v2_link> mediaLinks(const std::string& path) const;
    // True while a DQBUF on that node waits for a buffer.
    bool isWaitingInDequeue(const std::string& path) const;
    // The DQBUFs on that node that nothing woke, which gave up after the fake's safety limit.
    int dequeuesGivenUp(const std::string& path) const;
    std::vector<unsigned> sleeps() const;
    // Descriptors, mappings and exported buffers not released, one line each.
    std::vector<std::string> unreleased() const;

    int open(const std::string& path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    void* mmap(size_t length, int protection, int flags, int fd, off_t offset) override;
    int munmap(void* address, size_t length) override;
    bool listDirectory(const std::string& path, std::vector<std::string>& names) override;
    void sleepMs(unsigned milliseconds) override;

private:
    struct Buffer {
        int memfd = -1;
        uint32_t length = 0;
        bool queued = false;
        int users = 0;
    };
    struct VideoDevice {
        VideoNode node;
        VideoState state;
        std::vector<Buffer> buffers;
        int waiters = 0;
        int givenUp = 0;
    };
    struct SubdevDevice {
        Subdev subdev;
        SubdevState state;
    };
    struct Mapping {
        std::string path;
        uint32_t bufferIndex = 0;
        size_t length = 0;
    };
    struct Exported {
        std::string path;
        uint32_t bufferIndex = 0;
    };

    int fail(int error) const;
    int injected(const std::string& path, unsigned long request) const;
    int videoRequest(std::unique_lock<std::mutex>& lock, const std::string& path, VideoDevice& device,
                     unsigned long request, void* argument);
    int subdevRequest(SubdevDevice& device, unsigned long request, void* argument);
    int mediaRequest(MediaGraph& graph, unsigned long request, void* argument);
    int dequeue(std::unique_lock<std::mutex>& lock, const std::string& path, VideoDevice& device, v4l2_buffer& buffer);
    void freeBuffers(VideoDevice& device);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, VideoDevice> m_videos;
    std::map<std::string, SubdevDevice> m_subdevs;
    std::map<std::string, MediaGraph> m_media;
    std::map<std::string, int> m_openFailures;
    std::map<std::pair<std::string, unsigned long>, int> m_requestFailures;
    std::map<int, std::string> m_openFds;
    std::map<void*, Mapping> m_mappings;
    std::map<int, Exported> m_exported;
    std::vector<unsigned> m_sleeps;
};
