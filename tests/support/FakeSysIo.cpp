/*
 * Imitates the system calls used on video device nodes: V4L2 capture nodes, subdevices and
 * media-controller nodes, each existing only as a table entry keyed by path, plus a temporary
 * sysfs tree of device-number links. open hands out real eventfd descriptors tied to a path, and
 * ioctl sends each request to videoRequest, subdevRequest or mediaRequest depending on which table
 * holds that path. Capture buffers are real memfds, so mmap and exported descriptors give real
 * memory, and each buffer's users count tracks mappings and exports. One mutex guards every table.
 * The m_changed condition variable wakes a waiting dequeue whenever queueing, streaming, frame
 * delivery, injected failures or closes change.
 */
#include "support/FakeSysIo.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace {

// Object ids carry their kind in the top byte and a serial number in the lower bits.
constexpr uint32_t PAD_TYPE = 1u << 24;
constexpr uint32_t LINK_TYPE = 2u << 24;
constexpr uint32_t INTERFACE_TYPE = 3u << 24;
// Buffer offsets for mmap, as the driver hands them out in QUERYBUF.
constexpr int BUFFER_OFFSET_SHIFT = 20;
// A fake that hangs would hang its test: a DQBUF gives up after this long.
constexpr auto DEQUEUE_SAFETY_LIMIT = std::chrono::seconds(10);

// Only the sysfs character-device root is moved into the temporary tree; the other roots keep
// their defaults.
platform::DeviceRoots fakeRoots(const TempDir& tree)
{
    platform::DeviceRoots roots;
    roots.sysDevChar = (tree.path() / "sys" / "dev" / "char").string() + "/";
    return roots;
}

template <size_t N>
void copyName(uint8_t (&target)[N], const std::string& source)
{
    // The target is zeroed first and at most N-1 bytes are copied, so the name always ends in a
    // zero byte: a 20-character name in a 16-byte field keeps 15 characters.
    std::memset(target, 0, N);
    std::memcpy(target, source.data(), std::min(source.size(), N - 1));
}

template <size_t N>
void copyName(char (&target)[N], const std::string& source)
{
    std::memset(target, 0, N);
    std::memcpy(target, source.data(), std::min(source.size(), N - 1));
}

// A path ending in a separator has no filename, so its parent is used instead: "a/b/" and "a/b"
// both become "a/b".
std::filesystem::path directoryPath(const std::string& path)
{
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

// Only single-plane video capture counts; other buffer types are rejected with EINVAL by the
// callers.
bool isCaptureType(uint32_t type)
{
    return type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

} // namespace

uint32_t FakeSysIo::MediaGraph::addEntity(const std::string& name, uint32_t padCount)
{
    media_v2_entity entity = {};
    // Entities, pads, interfaces and links all draw from one serial counter, so no two objects
    // share an id, whatever their kind.
    entity.id = m_nextSerial++;
    copyName(entity.name, name);
    entities.push_back(entity);
    for (uint32_t index = 0; index < padCount; ++index) {
        media_v2_pad pad = {};
        pad.id = PAD_TYPE | m_nextSerial++;
        pad.entity_id = entity.id;
        // Pad 0 is the sink and every later pad is a source. For example, an entity with serial n
        // and 2 pads gets pads n+1 (sink, index 0) and n+2 (source, index 1).
        pad.flags = index == 0 ? MEDIA_PAD_FL_SINK : MEDIA_PAD_FL_SOURCE;
        pad.index = index;
        pads.push_back(pad);
    }
    return entity.id;
}

uint32_t FakeSysIo::MediaGraph::addInterface(uint32_t type, uint32_t major, uint32_t minor)
{
    media_v2_interface interface = {};
    interface.id = INTERFACE_TYPE | m_nextSerial++;
    interface.intf_type = type;
    interface.devnode.major = major;
    interface.devnode.minor = minor;
    interfaces.push_back(interface);
    return interface.id;
}

void FakeSysIo::MediaGraph::addInterfaceLink(uint32_t interfaceId, uint32_t entityId)
{
    media_v2_link link = {};
    link.id = LINK_TYPE | m_nextSerial++;
    link.source_id = interfaceId;
    link.sink_id = entityId;
    // Interface links are always enabled and immutable, so MEDIA_IOC_SETUP_LINK, which matches
    // only data links, never changes them.
    link.flags = MEDIA_LNK_FL_INTERFACE_LINK | MEDIA_LNK_FL_ENABLED | MEDIA_LNK_FL_IMMUTABLE;
    links.push_back(link);
}

void FakeSysIo::MediaGraph::addDataLink(uint32_t sourceEntity, uint32_t sourcePad, uint32_t sinkEntity,
                                        uint32_t sinkPad)
{
    media_v2_link link = {};
    link.id = LINK_TYPE | m_nextSerial++;
    // padId gives 0 for an unknown entity or index, and the link is then stored with that 0 end.
    link.source_id = padId(sourceEntity, sourcePad);
    link.sink_id = padId(sinkEntity, sinkPad);
    link.flags = MEDIA_LNK_FL_DATA_LINK;
    links.push_back(link);
}

// Scans every pad, so the first pad that matches both the entity and the index wins; 0 means no
// pad was found.
uint32_t FakeSysIo::MediaGraph::padId(uint32_t entityId, uint32_t index) const
{
    for (const auto& pad : pads)
        if (pad.entity_id == entityId && pad.index == index)
            return pad.id;
    return 0;
}

FakeSysIo::FakeSysIo() : platform::SysIo(fakeRoots(tree))
{
    // The folder must exist before addSysfsLink can create its symlinks in it.
    std::filesystem::create_directories(roots().sysDevChar);
}

// Releases the real resources still held when the test ends: mappings, exported and open
// descriptors, and buffer memfds.
FakeSysIo::~FakeSysIo()
{
    for (const auto& [address, mapping] : m_mappings)
        ::munmap(address, mapping.length);
    for (const auto& [fd, exported] : m_exported)
        ::close(fd);
    for (const auto& [fd, path] : m_openFds)
        ::close(fd);
    for (auto& [path, device] : m_videos)
        for (auto& buffer : device.buffers)
            ::close(buffer.memfd);
}

void FakeSysIo::addVideoNode(const std::string& path, VideoNode node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_videos[path].node = std::move(node);
}

void FakeSysIo::addSubdev(const std::string& path, Subdev subdev)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the description is replaced; any state already recorded for the path is kept.
    m_subdevs[path].subdev = subdev;
}

void FakeSysIo::addMediaDevice(const std::string& path, MediaGraph graph)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_media[path] = std::move(graph);
}

void FakeSysIo::addSysfsLink(uint32_t major, uint32_t minor, const std::string& target)
{
    // The link is named major:minor inside the sysfs char folder, pointing at the given target.
    std::filesystem::create_symlink(target, roots().sysDevChar + std::to_string(major) + ":" + std::to_string(minor));
}

void FakeSysIo::failOpen(const std::string& path, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An open failure for a path takes precedence over the path being known, so even a path that
    // was never added fails with this error.
    m_openFailures[path] = error;
}

void FakeSysIo::failRequest(const std::string& path, unsigned long request, int error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requestFailures[{path, request}] = error;
    }
    // Notified after the lock is released, so a dequeue blocked on this path can pick up an
    // injected VIDIOC_DQBUF failure.
    m_changed.notify_all();
}

void FakeSysIo::clearFailure(const std::string& path, unsigned long request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing is notified, because removing a failure cannot let a waiting dequeue finish.
    m_requestFailures.erase({path, request});
}

void FakeSysIo::setDeliverFrames(const std::string& path, bool deliver)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_videos.at(path).node.deliverFrames = deliver;
    }
    // Turning delivery on can let a dequeue with a queued buffer go ahead, so waiters are woken.
    m_changed.notify_all();
}

void FakeSysIo::setFrame(const std::string& path, std::vector<uint8_t> frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_videos.at(path).node.frame = std::move(frame);
}

FakeSysIo::VideoState FakeSysIo::videoState(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videos.at(path).state;
}

FakeSysIo::SubdevState FakeSysIo::subdevState(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subdevs.at(path).state;
}

std::vector<media_v2_link> FakeSysIo::mediaLinks(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_media.at(path).links;
}

bool FakeSysIo::isWaitingInDequeue(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lets a test wait until a reader is blocked inside DQBUF before it stops streaming or injects
    // a failure.
    return m_videos.at(path).waiters > 0;
}

int FakeSysIo::dequeuesGivenUp(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts dequeues that ran out the ten-second safety limit and returned ETIME.
    return m_videos.at(path).givenUp;
}

std::vector<unsigned> FakeSysIo::sleeps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sleeps;
}

// One line per resource still held: descriptors that are open, buffers that are mapped, and
// exported buffer descriptors. An empty result means everything was given back.
std::vector<std::string> FakeSysIo::unreleased() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> lines;
    for (const auto& [fd, path] : m_openFds)
        lines.push_back("open descriptor " + std::to_string(fd) + " of " + path);
    for (const auto& [address, mapping] : m_mappings)
        lines.push_back("mapping of buffer " + std::to_string(mapping.bufferIndex) + " of " + mapping.path);
    for (const auto& [fd, exported] : m_exported)
        lines.push_back("exported descriptor " + std::to_string(fd) + " of buffer " +
                        std::to_string(exported.bufferIndex) + " of " + exported.path);
    return lines;
}

// Follows the system-call convention of setting errno and returning -1.
int FakeSysIo::fail(int error) const
{
    errno = error;
    return -1;
}

// 0 means no failure is injected for this pair of path and request.
int FakeSysIo::injected(const std::string& path, unsigned long request) const
{
    const auto found = m_requestFailures.find({path, request});
    return found == m_requestFailures.end() ? 0 : found->second;
}

int FakeSysIo::open(const std::string& path, int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto failure = m_openFailures.find(path); failure != m_openFailures.end())
        return fail(failure->second);
    const bool known = m_videos.count(path) || m_subdevs.count(path) || m_media.count(path);
    if (!known)
        return fail(ENOENT);
    // A real eventfd is used only to get a unique descriptor number that ::close accepts; it never
    // carries data.
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    m_openFds[fd] = path;
    // Only opens of capture nodes are counted in their state.
    if (auto video = m_videos.find(path); video != m_videos.end())
        ++video->second.state.opens;
    return fd;
}

int FakeSysIo::close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Closing a device descriptor stops streaming and returns the buffers, as a real driver
        // does when its file is released. The buffers stay allocated, and mappings and exports
        // stay valid.
        if (const auto open = m_openFds.find(fd); open != m_openFds.end()) {
            // Like a vb2 driver releasing its file: streaming stops, the buffers come back.
            if (auto video = m_videos.find(open->second); video != m_videos.end()) {
                video->second.state.streaming = false;
                for (auto& buffer : video->second.buffers)
                    buffer.queued = false;
            }
            m_openFds.erase(open);
        } else if (const auto exported = m_exported.find(fd); exported != m_exported.end()) {
            auto& buffers = m_videos.at(exported->second.path).buffers;
            if (exported->second.bufferIndex < buffers.size())
                --buffers[exported->second.bufferIndex].users;
            m_exported.erase(exported);
        } else {
            return fail(EBADF);
        }
        ::close(fd);
    }
    // Wakes any dequeue, so one blocked on the closed stream sees streaming off and returns
    // EINVAL.
    m_changed.notify_all();
    return 0;
}

int FakeSysIo::ioctl(int fd, unsigned long request, void* argument)
{
    // A unique_lock, rather than a lock_guard, so that dequeue can release the mutex while it
    // waits.
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto open = m_openFds.find(fd);
    if (open == m_openFds.end())
        return fail(EBADF);
    const std::string path = open->second;
    // Injected failures are checked before any other check on the request.
    if (const int error = injected(path, request))
        return fail(error);
    if (auto video = m_videos.find(path); video != m_videos.end())
        return videoRequest(lock, path, video->second, request, argument);
    if (auto subdev = m_subdevs.find(path); subdev != m_subdevs.end())
        return subdevRequest(subdev->second, request, argument);
    // open admits only paths found in one of the three tables, so a path that is neither video nor
    // subdevice is in m_media.
    return mediaRequest(m_media.at(path), request, argument);
}

int FakeSysIo::videoRequest(std::unique_lock<std::mutex>& lock, const std::string& path, VideoDevice& device,
                            unsigned long request, void* argument)
{
    VideoNode& node = device.node;
    VideoState& state = device.state;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto& cap = *static_cast<v4l2_capability*>(argument);
        cap = {};
        copyName(cap.driver, node.driver);
        copyName(cap.card, node.card);
        copyName(cap.bus_info, node.busInfo);
        cap.capabilities = node.capabilities;
        cap.device_caps = node.deviceCaps;
        return 0;
    }
    // Lists each pixel format once, in the order it first appears among the modes; an index past
    // the end gives EINVAL, which ends the enumeration.
    case VIDIOC_ENUM_FMT: {
        auto& desc = *static_cast<v4l2_fmtdesc*>(argument);
        if (!isCaptureType(desc.type))
            return fail(EINVAL);
        std::vector<uint32_t> formats;
        for (const auto& mode : node.modes)
            if (std::find(formats.begin(), formats.end(), mode.pixelformat) == formats.end())
                formats.push_back(mode.pixelformat);
        if (desc.index >= formats.size())
            return fail(EINVAL);
        desc.pixelformat = formats[desc.index];
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto& size = *static_cast<v4l2_frmsizeenum*>(argument);
        // A format listed as stepwise reports a single range, 16 to 1920 wide and 16 to 1080 high
        // in steps of 16, at index 0 only.
        if (node.stepwiseFormats.count(size.pixel_format)) {
            if (size.index > 0)
                return fail(EINVAL);
            size.type = V4L2_FRMSIZE_TYPE_STEPWISE;
            size.stepwise = {16, 1920, 16, 16, 1080, 16};
            return 0;
        }
        // Each distinct size of the format is listed once, in mode order.
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        for (const auto& mode : node.modes) {
            const std::pair<uint32_t, uint32_t> entry{mode.width, mode.height};
            if (mode.pixelformat == size.pixel_format && std::find(sizes.begin(), sizes.end(), entry) == sizes.end())
                sizes.push_back(entry);
        }
        if (size.index >= sizes.size())
            return fail(EINVAL);
        size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size.discrete.width = sizes[size.index].first;
        size.discrete.height = sizes[size.index].second;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto& interval = *static_cast<v4l2_frmivalenum*>(argument);
        uint32_t index = 0;
        for (const auto& mode : node.modes) {
            if (mode.pixelformat != interval.pixel_format || mode.width != interval.width ||
                mode.height != interval.height)
                continue;
            // index counts only the modes that match format and size, so two modes of the same
            // size give intervals 0 and 1.
            if (index++ == interval.index) {
                interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
                interval.discrete.numerator = mode.intervalNum;
                interval.discrete.denominator = mode.intervalDen;
                return 0;
            }
        }
        return fail(EINVAL);
    }
    case VIDIOC_S_FMT: {
        auto& format = *static_cast<v4l2_format*>(argument);
        if (!isCaptureType(format.type))
            return fail(EINVAL);
        // The format is fixed while streaming or while buffers exist; REQBUFS with a count of 0
        // must free them first.
        if (state.streaming || !device.buffers.empty())
            return fail(EBUSY);
        v4l2_pix_format& pix = format.fmt.pix;
        // Forced values take the place of what was asked for, which lets a test check that the
        // caller reads back the format it actually got.
        pix.pixelformat = node.forcedPixelformat.value_or(pix.pixelformat);
        pix.width = node.forcedWidth.value_or(pix.width);
        pix.height = node.forcedHeight.value_or(pix.height);
        if (pix.field == V4L2_FIELD_ANY)
            pix.field = V4L2_FIELD_NONE;
        // Two bytes per pixel plus padding: 1280x720 with no padding gives a bytesperline of 2560
        // and a sizeimage of 1843200.
        pix.bytesperline = pix.width * 2 + node.linePadding;
        pix.sizeimage = pix.bytesperline * pix.height;
        pix.colorspace = V4L2_COLORSPACE_SRGB;
        state.format = pix;
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto& parm = *static_cast<v4l2_streamparm*>(argument);
        if (!isCaptureType(parm.type))
            return fail(EINVAL);
        parm.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        // Both requests report per-frame timing as supported. G_PARM returns the last value set,
        // or 1/30 if none has been set.
        if (request == VIDIOC_S_PARM)
            state.timePerFrame = parm.parm.capture.timeperframe;
        else
            parm.parm.capture.timeperframe = state.timePerFrame.value_or(v4l2_fract{1, 30});
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto& req = *static_cast<v4l2_requestbuffers*>(argument);
        if (!isCaptureType(req.type) || req.memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        // The count asked for is recorded before the busy checks, so rejected requests show up in
        // the state too.
        state.requestedBufferCounts.push_back(req.count);
        if (state.streaming)
            return fail(EBUSY);
        // A buffer still mapped or exported blocks reallocation.
        for (const auto& buffer : device.buffers)
            if (buffer.users > 0)
                return fail(EBUSY);
        freeBuffers(device);
        // A count of 0 only frees the buffers, as in V4L2.
        if (req.count == 0)
            return 0;
        // Without a format set, each buffer is sized for 1920x1080 at 2 bytes per pixel: 4147200
        // bytes.
        const uint32_t length = state.format ? state.format->sizeimage : 1920 * 2 * 1080;
        // The node grants buffersGranted buffers whatever count was asked for, and the granted
        // number is written back into req.count.
        for (uint32_t i = 0; i < node.buffersGranted; ++i) {
            Buffer buffer;
            buffer.memfd = ::memfd_create("fake-v4l2-buffer", MFD_CLOEXEC);
            buffer.length = length;
            if (buffer.memfd < 0 || ::ftruncate(buffer.memfd, length) != 0)
                return fail(ENOMEM);
            device.buffers.push_back(buffer);
        }
        state.buffersAllocated = static_cast<uint32_t>(device.buffers.size());
        req.count = state.buffersAllocated;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        if (!isCaptureType(buffer.type) || buffer.memory != V4L2_MEMORY_MMAP || buffer.index >= device.buffers.size())
            return fail(EINVAL);
        buffer.length = device.buffers[buffer.index].length;
        // The offset encodes the buffer index, which mmap decodes again: index 3 gives offset
        // 3145728.
        buffer.m.offset = buffer.index << BUFFER_OFFSET_SHIFT;
        buffer.flags = device.buffers[buffer.index].queued ? V4L2_BUF_FLAG_QUEUED : 0;
        return 0;
    }
    case VIDIOC_EXPBUF: {
        auto& exp = *static_cast<v4l2_exportbuffer*>(argument);
        if (!isCaptureType(exp.type) || exp.index >= device.buffers.size() || exp.plane != 0)
            return fail(EINVAL);
        // The export is a duplicate of the buffer's memfd, so it stays valid after the buffers are
        // freed.
        const int fd = ::fcntl(device.buffers[exp.index].memfd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // The buffer stays in use until close receives this descriptor.
        ++device.buffers[exp.index].users;
        m_exported[fd] = {path, exp.index};
        exp.fd = fd;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto& buffer = *static_cast<v4l2_buffer*>(argument);
        // Queuing a buffer that is already queued is rejected.
        if (!isCaptureType(buffer.type) || buffer.memory != V4L2_MEMORY_MMAP || buffer.index >= device.buffers.size() ||
            device.buffers[buffer.index].queued)
            return fail(EINVAL);
        device.buffers[buffer.index].queued = true;
        // A newly queued buffer may be what a blocked dequeue is waiting for.
        m_changed.notify_all();
        return 0;
    }
    case VIDIOC_DQBUF:
        return dequeue(lock, path, device, *static_cast<v4l2_buffer*>(argument));
    case VIDIOC_STREAMON:
        // Streaming cannot start before buffers have been allocated.
        if (!isCaptureType(*static_cast<int*>(argument)) || device.buffers.empty())
            return fail(EINVAL);
        state.streaming = true;
        m_changed.notify_all();
        return 0;
    case VIDIOC_STREAMOFF:
        if (!isCaptureType(*static_cast<int*>(argument)))
            return fail(EINVAL);
        state.streaming = false;
        // Stopping the stream takes back every queued buffer, so the next start needs fresh QBUF
        // calls.
        for (auto& buffer : device.buffers)
            buffer.queued = false;
        m_changed.notify_all();
        return 0;
    default:
        return fail(ENOTTY);
    }
}

int FakeSysIo::dequeue(std::unique_lock<std::mutex>& lock, const std::string& path, VideoDevice& device,
                       v4l2_buffer& buffer)
{
    if (!isCaptureType(buffer.type) || buffer.memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    // A dequeue while not streaming fails at once instead of waiting.
    if (!device.state.streaming)
        return fail(EINVAL);
    auto filled = [&] {
        return std::find_if(device.buffers.begin(), device.buffers.end(), [](const Buffer& b) { return b.queued; });
    };
    // Counted while waiting, so isWaitingInDequeue can show a blocked reader.
    ++device.waiters;
    // The wait releases the mutex. It ends when streaming stops, when a VIDIOC_DQBUF failure is
    // injected, or when frames are being delivered and some buffer is queued. If none of these
    // happens within the safety limit, it times out.
    const bool woken = m_changed.wait_for(lock, DEQUEUE_SAFETY_LIMIT, [&] {
        return !device.state.streaming || injected(path, VIDIOC_DQBUF) != 0 ||
               (device.node.deliverFrames && filled() != device.buffers.end());
    });
    --device.waiters;
    if (!woken) {
        ++device.givenUp;
        return fail(ETIME);
    }
    // An injected failure wins over an available frame.
    if (const int error = injected(path, VIDIOC_DQBUF))
        return fail(error);
    // vb2 answers a dequeue that streaming-off interrupted with EINVAL.
    if (!device.state.streaming)
        return fail(EINVAL);
    // Once the earlier checks pass, the wake-up can only have come from a queued buffer, so this
    // finds one. It is the buffer with the lowest index.
    const auto next = filled();
    next->queued = false;
    const auto& frames = device.node.frames;
    // A list of frames is used in rotation by delivery count: with 3 frames, the fifth dequeue
    // (framesDelivered 4) gets frames[1]. Otherwise the single frame is used.
    const auto& frame = frames.empty() ? device.node.frame
                                       : frames[static_cast<size_t>(device.state.framesDelivered) % frames.size()];
    // A frame longer than the buffer is cut to the buffer's length, and bytesused reports the cut
    // size.
    const size_t bytes = std::min<size_t>(frame.size(), next->length);
    if (bytes > 0 && ::pwrite(next->memfd, frame.data(), bytes, 0) != static_cast<ssize_t>(bytes))
        return fail(EIO);
    const auto number = static_cast<uint32_t>(device.state.framesDelivered);
    // The frame number overwrites the first 4 bytes, so a test can tell which delivery a buffer
    // holds.
    if (device.node.stampFrameNumber && next->length >= sizeof(number) &&
        ::pwrite(next->memfd, &number, sizeof(number), 0) != static_cast<ssize_t>(sizeof(number)))
        return fail(EIO);
    buffer.index = static_cast<uint32_t>(next - device.buffers.begin());
    buffer.bytesused = static_cast<uint32_t>(bytes);
    buffer.flags = V4L2_BUF_FLAG_DONE;
    ++device.state.framesDelivered;
    return 0;
}

void FakeSysIo::freeBuffers(VideoDevice& device)
{
    // Mappings and exported descriptors have their own handles, so closing the memfds here leaves
    // them valid.
    for (auto& buffer : device.buffers)
        ::close(buffer.memfd);
    device.buffers.clear();
    device.state.buffersAllocated = 0;
}

int FakeSysIo::subdevRequest(SubdevDevice& device, unsigned long request, void* argument)
{
    switch (request) {
    case VIDIOC_S_EDID: {
        auto& edid = *static_cast<v4l2_edid*>(argument);
        // Only writes that start at block 0, on an existing pad, are accepted.
        if (edid.pad >= device.subdev.padCount || edid.start_block != 0)
            return fail(EINVAL);
        device.state.edidBlocksSent.push_back(edid.blocks);
        // Too many blocks: the number asked for is still recorded, the allowed maximum is written
        // back, and nothing is stored.
        if (edid.blocks > device.subdev.maxEdidBlocks) {
            edid.blocks = device.subdev.maxEdidBlocks;
            return fail(E2BIG);
        }
        // EDID blocks are 128 bytes each, so 2 blocks store 256 bytes.
        device.state.edid.assign(edid.edid, edid.edid + edid.blocks * 128);
        return 0;
    }
    case VIDIOC_QUERY_DV_TIMINGS:
        // Without a signal, detection fails with ENOLINK.
        if (!device.subdev.hasSignal)
            return fail(ENOLINK);
        *static_cast<v4l2_dv_timings*>(argument) = device.subdev.detected;
        return 0;
    case VIDIOC_S_DV_TIMINGS: {
        const auto& timings = *static_cast<v4l2_dv_timings*>(argument);
        // Timings with a zero width or height are refused with ERANGE; anything else is stored as
        // applied.
        if (timings.bt.width == 0 || timings.bt.height == 0)
            return fail(ERANGE);
        device.state.applied = timings;
        return 0;
    }
    case VIDIOC_SUBDEV_S_FMT: {
        auto& format = *static_cast<v4l2_subdev_format*>(argument);
        if (format.pad >= device.subdev.padCount ||
            (format.which != V4L2_SUBDEV_FORMAT_ACTIVE && format.which != V4L2_SUBDEV_FORMAT_TRY))
            return fail(EINVAL);
        // Try and active formats are both stored in the same slot for the pad.
        device.state.formats[format.pad] = format.format;
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

int FakeSysIo::mediaRequest(MediaGraph& graph, unsigned long request, void* argument)
{
    switch (request) {
    case MEDIA_IOC_DEVICE_INFO: {
        auto& info = *static_cast<media_device_info*>(argument);
        copyName(info.driver, "fake-media");
        copyName(info.model, graph.model);
        return 0;
    }
    // Answered in one pass. Each count is set to the real size, and an array is copied only if its
    // pointer is set and it has room. If any array was too small, the whole call fails with
    // ENOSPC, so the usual pattern is a call to learn the counts and then a second call with
    // arrays.
    case MEDIA_IOC_G_TOPOLOGY: {
        auto& topology = *static_cast<media_v2_topology*>(argument);
        bool tooSmall = false;
        // The kernel copies an array only when it is large enough, and always answers the counts.
        auto fill = [&tooSmall](const auto& items, uint32_t room, uint64_t pointer) {
            if (pointer != 0) {
                if (room < items.size())
                    tooSmall = true;
                else
                    std::memcpy(reinterpret_cast<void*>(pointer), items.data(), items.size() * sizeof(items[0]));
            }
            return static_cast<uint32_t>(items.size());
        };
        topology.topology_version = graph.version;
        topology.num_entities = fill(graph.entities, topology.num_entities, topology.ptr_entities);
        topology.num_interfaces = fill(graph.interfaces, topology.num_interfaces, topology.ptr_interfaces);
        topology.num_pads = fill(graph.pads, topology.num_pads, topology.ptr_pads);
        topology.num_links = fill(graph.links, topology.num_links, topology.ptr_links);
        // Runs after the answer has been filled in, so any change the hook makes shows only in a
        // later request.
        if (graph.afterTopologyRequest)
            graph.afterTopologyRequest(graph);
        return tooSmall ? fail(ENOSPC) : 0;
    }
    case MEDIA_IOC_SETUP_LINK: {
        const auto& desc = *static_cast<media_link_desc*>(argument);
        const uint32_t source = graph.padId(desc.source.entity, desc.source.index);
        const uint32_t sink = graph.padId(desc.sink.entity, desc.sink.index);
        for (auto& link : graph.links) {
            // Only data links can be set up, and only the enabled bit changes; the other flags are
            // kept.
            const bool dataLink = (link.flags & MEDIA_LNK_FL_LINK_TYPE) == MEDIA_LNK_FL_DATA_LINK;
            if (dataLink && source != 0 && link.source_id == source && link.sink_id == sink) {
                link.flags = (link.flags & ~MEDIA_LNK_FL_ENABLED) | (desc.flags & MEDIA_LNK_FL_ENABLED);
                return 0;
            }
        }
        return fail(EINVAL);
    }
    default:
        return fail(ENOTTY);
    }
}

// Maps the real memfd of the buffer named by the offset, so writes made by dequeue show up in the
// mapping.
void* FakeSysIo::mmap(size_t length, int protection, int flags, int fd, off_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto open = m_openFds.find(fd);
    if (open == m_openFds.end()) {
        fail(EBADF);
        return MAP_FAILED;
    }
    const auto video = m_videos.find(open->second);
    if (video == m_videos.end()) {
        fail(ENODEV);
        return MAP_FAILED;
    }
    // MMAP_REQUEST is the request key that failRequest uses to make mmap fail.
    if (const int error = injected(open->second, MMAP_REQUEST)) {
        fail(error);
        return MAP_FAILED;
    }
    auto& buffers = video->second.buffers;
    // The offset must be an exact multiple of the shift: decoding and encoding it again must give
    // the same value, so 3145729 is rejected with EINVAL.
    const auto index = static_cast<uint32_t>(offset >> BUFFER_OFFSET_SHIFT);
    if (offset < 0 || (static_cast<off_t>(index) << BUFFER_OFFSET_SHIFT) != offset || index >= buffers.size() ||
        length > buffers[index].length) {
        fail(EINVAL);
        return MAP_FAILED;
    }
    // The mapping always starts at the start of the memfd. length may be less than the buffer but
    // not more.
    void* address = ::mmap(nullptr, length, protection, flags, buffers[index].memfd, 0);
    if (address == MAP_FAILED)
        return MAP_FAILED;
    // The buffer counts as in use until munmap, which blocks VIDIOC_REQBUFS.
    ++buffers[index].users;
    m_mappings[address] = {open->second, index, length};
    return address;
}

int FakeSysIo::munmap(void* address, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto mapping = m_mappings.find(address);
    // Only a mapping made here, with exactly the same length, can be unmapped.
    if (mapping == m_mappings.end() || mapping->second.length != length)
        return fail(EINVAL);
    ::munmap(address, length);
    auto& buffers = m_videos.at(mapping->second.path).buffers;
    if (mapping->second.bufferIndex < buffers.size())
        --buffers[mapping->second.bufferIndex].users;
    m_mappings.erase(mapping);
    return 0;
}

bool FakeSysIo::listDirectory(const std::string& path, std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::filesystem::path directory = directoryPath(path);
    // Only the device root is listed; any other folder, or failListing being set, gives ENOENT.
    if (failListing || directory != directoryPath(roots().dev)) {
        errno = ENOENT;
        return false;
    }
    // Returns the file names of the nodes whose parent is the folder listed, taken from all three
    // tables.
    auto addChildren = [&](const auto& table) {
        for (const auto& [nodePath, device] : table)
            if (std::filesystem::path(nodePath).parent_path() == directory)
                names.push_back(std::filesystem::path(nodePath).filename().string());
    };
    addChildren(m_videos);
    addChildren(m_subdevs);
    addChildren(m_media);
    return true;
}

void FakeSysIo::sleepMs(unsigned milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only recorded, never slept, so tests of code that waits run at full speed.
    m_sleeps.push_back(milliseconds);
}
