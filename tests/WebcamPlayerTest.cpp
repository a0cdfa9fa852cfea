// ctest-labels: threads
#include "WebcamPlayer.h"

#include "support/ByteRamp.h"
#include "support/CapturedOutput.h"
#include "support/FakeSysIo.h"
#include "support/SurfacelessGl.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What this binary asked GL to do with each texture's storage: glTexImage2D specifies it (the
// sizes are kept), glTexSubImage2D overwrites it. Both are passed on to the driver as they are.
struct TextureCalls {
    // One width and height pair per glTexImage2D call on the texture, in call order, so a test can
    // see each time storage was made and at what size.
    std::vector<std::pair<int, int>> specified;
    // Count of glTexSubImage2D calls, which write into storage already made without changing its
    // size.
    int overwritten = 0;
};

// Guards s_textureCalls, since the interposed GL entry points and the test's readers can run on
// different threads.
std::mutex s_textureCallsMutex;
// Keyed by texture name; operator[] creates an empty record the first time a name is seen, so
// asking about a texture never touched yields no calls rather than an error.
std::map<GLuint, TextureCalls> s_textureCalls;

// The caller must hold s_textureCallsMutex. The texture is found by asking GL what is bound to the
// target, so the record goes to whatever texture was bound at the moment of the call.
TextureCalls& callsOfBoundTexture(GLenum target)
{
    GLint bound = 0;
    // Only GL_TEXTURE_2D is looked up; for any other target bound stays 0 and the call is filed
    // under texture name 0.
    if (target == GL_TEXTURE_2D)
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    return s_textureCalls[static_cast<GLuint>(bound)];
}

// Called before a case starts counting, so records from earlier cases, which may have used the
// same texture names, do not add to its totals.
void forgetTextureCalls()
{
    std::lock_guard<std::mutex> lock(s_textureCallsMutex);
    s_textureCalls.clear();
}

// Returns a copy taken under the lock, so the caller can go on reading it while later GL calls
// keep recording.
TextureCalls textureCalls(GLuint texture)
{
    std::lock_guard<std::mutex> lock(s_textureCallsMutex);
    return s_textureCalls[texture];
}

} // namespace

// Defined in the test binary so that calls bound to this symbol land here first; the call is
// recorded and then handed on unchanged.
extern "C" GL_APICALL void GL_APIENTRY glTexImage2D(GLenum target, GLint level, GLint internalformat, GLsizei width,
                                                   GLsizei height, GLint border, GLenum format, GLenum type,
                                                   const void* pixels)
{
    // RTLD_NEXT finds the next definition of the symbol after this object in lookup order; the
    // function-local static resolves it once, on the first call, and C++ makes that initialisation
    // happen on one thread only.
    static const auto driver = reinterpret_cast<PFNGLTEXIMAGE2DPROC>(dlsym(RTLD_NEXT, "glTexImage2D"));
    {
        // The lock covers only the bookkeeping, not the driver call, so a slow upload does not
        // hold up readers of the records.
        std::lock_guard<std::mutex> lock(s_textureCallsMutex);
        callsOfBoundTexture(target).specified.emplace_back(width, height);
    }
    driver(target, level, internalformat, width, height, border, format, type, pixels);
}

// The same interposition as glTexImage2D, counting overwrites instead of recording sizes.
extern "C" GL_APICALL void GL_APIENTRY glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset,
                                                      GLsizei width, GLsizei height, GLenum format, GLenum type,
                                                      const void* pixels)
{
    static const auto driver = reinterpret_cast<PFNGLTEXSUBIMAGE2DPROC>(dlsym(RTLD_NEXT, "glTexSubImage2D"));
    {
        std::lock_guard<std::mutex> lock(s_textureCallsMutex);
        ++callsOfBoundTexture(target).overwritten;
    }
    driver(target, level, xoffset, yoffset, width, height, format, type, pixels);
}

namespace {

// Mesa's software driver keeps state for the process (its rasterizer threads' records); kept
// loaded until exit, those leftovers are told apart, and suppressed, by library.
const bool s_mesaKeptLoaded = [] {
    // The results are not checked: a library that is not found is simply not kept, and the lambda
    // yields true either way.
    dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    return true;
}();

// Path under which each test registers its fake video node with FakeSysIo.
constexpr const char* CAMERA = "/dev/video0";
// The mode that every test picture and every probe position in this file is built for.
constexpr uint32_t WIDTH = 1920;
constexpr uint32_t HEIGHT = 1080;
// Long enough for a loaded machine under the thread checker; only a hung worker reaches it.
constexpr auto BOUND = 30s;

// One colour as a luma sample plus the two chroma samples shared by a horizontal pair of pixels.
struct Yuv {
    uint8_t y, u, v;
};

// BT.601 limited-range values of four colours, one per quadrant of the test picture.
constexpr Yuv RED = {81, 90, 240};
constexpr Yuv GREEN = {145, 54, 34};
constexpr Yuv BLUE = {41, 240, 110};
constexpr Yuv WHITE = {235, 128, 128};

// Splits the picture in four at half width and half height; for example x 960, y 539 is right and
// top, so GREEN, while x 960, y 540 falls to WHITE.
Yuv quadrant(uint32_t x, uint32_t y)
{
    const bool left = x < WIDTH / 2;
    const bool top = y < HEIGHT / 2;
    return top ? (left ? RED : GREEN) : (left ? BLUE : WHITE);
}

// A 4:2:2 picture, top row first, with each line padded to pitch bytes by 0xEE.
std::vector<uint8_t> picture(uint32_t fourcc, uint32_t pitch)
{
    // Filling every byte first leaves the tail of each line, from WIDTH * 2 up to pitch, as
    // padding without a second loop; with pitch 3904 that is 64 bytes per line.
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * HEIGHT, 0xEE);
    for (uint32_t row = 0; row < HEIGHT; ++row) {
        uint8_t* line = bytes.data() + static_cast<size_t>(row) * pitch;
        // Steps two pixels at a time because a 4:2:2 pair shares one U and one V; the pair takes
        // its colour from its left pixel, and since WIDTH / 2 is even no pair straddles a
        // quadrant.
        for (uint32_t x = 0; x < WIDTH; x += 2) {
            const Yuv c = quadrant(x, row);
            // Each pixel pair is four bytes, so pixel x starts at byte x * 2 of its line.
            uint8_t* texel = line + x * 2;
            // UYVY puts chroma first, U Y V Y; any other fourcc gets the YUYV order Y U Y V.
            if (fourcc == V4L2_PIX_FMT_UYVY) {
                texel[0] = c.u, texel[1] = c.y, texel[2] = c.v, texel[3] = c.y;
            } else {
                texel[0] = c.y, texel[1] = c.u, texel[2] = c.y, texel[3] = c.v;
            }
        }
    }
    return bytes;
}

FakeSysIo::VideoNode usbCamera()
{
    FakeSysIo::VideoNode node;
    // Only the last two modes match 1920x1080 YUYV; the MJPEG and 720p entries are there to be
    // passed over, and of the 30 and 60 frames per second pair the player is expected to pick 60.
    node.modes = {{V4L2_PIX_FMT_MJPEG, 1920, 1080, 1, 60},
                  {V4L2_PIX_FMT_YUYV, 1280, 720, 1, 60},
                  {V4L2_PIX_FMT_YUYV, 1920, 1080, 1, 30},
                  {V4L2_PIX_FMT_YUYV, 1920, 1080, 1, 60}};
    return node;
}

// Reaches into the player for what the tests must see: its queue and its descriptor.
class ProbePlayer : public WebcamPlayer {
public:
    using WebcamPlayer::WebcamPlayer;
    // popFrame hands the frame over to the test, so it leaves the queue just as if the player had
    // taken it.
    bool takeFrame(VideoFrame& frame) { return m_videoQueue.popFrame(frame); }
    size_t queued() { return m_videoQueue.size(); }
    int descriptor() const { return m_fd; }
    const v4l2_format& format() const { return m_fmt; }
    // What the frames are uploaded into where they are not imported.
    GLuint inputTexture() const
    {
        // The copy path uploads into its own texture; the other capture types upload into the
        // first of the YUV textures when their frames are not imported.
        return m_captureType == CT_WEBCAM_NON_ZERO ? m_nonZeroCopyTextureId : m_yuvTextures[0];
    }
};

class WebcamPlayerTest : public ::testing::Test {
protected:
    // Every test in this fixture reads textures back, which needs the shared surfaceless GL
    // context current on the test thread; error() is printed to say why it is not.
    void SetUp() override
    {
        ASSERT_TRUE(s_mesaKeptLoaded);
        ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
    }

    // Plays until the first frame is queued, then presents it.
    void presentFirstFrame(ProbePlayer& player)
    {
        // update is called only once isFrameReady reports a queued frame, so the texture read
        // afterwards holds a captured picture and not an empty one.
        player.play();
        ASSERT_TRUE(waitUntil([&] { return player.isFrameReady(); }, BOUND));
        player.update();
    }

    void expectQuadrants(GLuint texture)
    {
        struct Probe {
            int x, y;
            Rgba colour;
            const char* name;
        };
        // GL counts rows from the bottom: the top of the picture is at high y.
        const Probe probes[] = {
            {480, 810, {255, 0, 0, 255}, "top left red"},
            {1440, 810, {0, 255, 0, 255}, "top right green"},
            {480, 270, {0, 0, 255, 255}, "bottom left blue"},
            {1440, 270, {255, 255, 255, 255}, "bottom right white"},
            {1, 1078, {255, 0, 0, 255}, "top left corner"},
            {1918, 1, {255, 255, 255, 255}, "bottom right corner"},
        };
        // Probe 480, 810 is GL row 810, which is picture row 1079 - 810 = 269, in the top half and
        // left of 960, so red; the corner probes sit one pixel in from the edges, where a line
        // shifted by a wrong pitch would show first.
        for (const auto& p : probes) {
            // The tolerance of 4 passed to near absorbs rounding in the YUV to RGB conversion.
            const Rgba actual = texturePixel(texture, p.x, p.y);
            EXPECT_TRUE(near(actual, p.colour, 4)) << p.name << ": " << toString(actual);
        }
    }

    // gtest builds a new fixture for each test, so this is fresh per test; tests that loop over
    // cases make their own FakeSysIo per case so that no failure or count carries over.
    FakeSysIo sysIo;
};

} // namespace

TEST(CameraModes, TheClosestRateToSixtyAmongExactYuyvModesWinsTheEarliestOnATie)
{
    struct Case {
        const char* name;
        std::vector<CameraMode> modes;
        std::vector<uint32_t> expectedDenominators;
    };
    // filterModes is asked for 1920x1080 YUYV at 60; only modes with that exact size and fourcc
    // are candidates.
    const CameraMode yuyv30 = {V4L2_PIX_FMT_YUYV, 1920, 1080, 1, 30};
    const CameraMode yuyv50 = {V4L2_PIX_FMT_YUYV, 1920, 1080, 1, 50};
    const CameraMode yuyv60 = {V4L2_PIX_FMT_YUYV, 1920, 1080, 1, 60};
    // An interval of 2/120 is still 60 frames per second, the rate being den over num, so it ties
    // with yuyv60 and both are kept, in the order they are listed.
    const CameraMode yuyv60b = {V4L2_PIX_FMT_YUYV, 1920, 1080, 2, 120};
    const CameraMode mjpeg60 = {V4L2_PIX_FMT_MJPEG, 1920, 1080, 1, 60};
    const CameraMode small60 = {V4L2_PIX_FMT_YUYV, 1280, 720, 1, 60};
    // 30 and 50 keeps only 50, whose gap to 60 is 10 against 30; MJPEG only, another size only or
    // an empty list leaves nothing.
    const Case cases[] = {
        {"30 and 60", {yuyv30, yuyv60}, {60}},
        {"30 and 50", {yuyv30, yuyv50}, {50}},
        {"MJPEG only", {mjpeg60}, {}},
        {"other size only", {small60}, {}},
        {"two at 60, listing order", {yuyv60b, mjpeg60, yuyv60}, {120, 60}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<CameraMode> chosen;
        // filterModes prints its reasoning, so the call is wrapped to keep that output out of the
        // test log.
        captured([&] { chosen = filterModes(c.modes, 1920, 1080, V4L2_PIX_FMT_YUYV, 60.0f); });
        std::vector<uint32_t> denominators;
        for (const auto& m : chosen)
            denominators.push_back(m.interval_den);
        EXPECT_EQ(denominators, c.expectedDenominators) << c.name;
    }

    // The log names the request, each candidate, the smallest gap, then each mode's gap: 30 is 30
    // away from 60 and 60 is 0 away.
    const Output output = captured([&] { filterModes({yuyv30, yuyv60}, 1920, 1080, V4L2_PIX_FMT_YUYV, 60.0f); });
    EXPECT_EQ(output.out, "Requested: 1920x1080, 1448695129, 60.000000\n"
                          "Found: 1920x1080, 1448695129, 30.000000\n"
                          "Found: 1920x1080, 1448695129, 60.000000\n"
                          "Min diff: 0.000000\n"
                          "Diff: 30.000000\n"
                          "Diff: 0.000000\n");
}

TEST(CameraModes, EnumerationListsDiscreteModesAndStopsAtErrors)
{
    FakeSysIo sysIo;
    FakeSysIo::VideoNode node = usbCamera();
    // The fake lists this NV12 mode, but the next line makes NV12 stepwise, so it must not reach
    // the result.
    node.modes.push_back({V4L2_PIX_FMT_NV12, 640, 480, 1, 30});
    node.stepwiseFormats = {V4L2_PIX_FMT_NV12};
    sysIo.addVideoNode(CAMERA, node);
    const int fd = sysIo.open(CAMERA, 0);
    ASSERT_GE(fd, 0);

    // Modes come back in the node's order: MJPEG first, then 720p, then the two 1080p YUYV rates.
    const auto modes = listCameraModes(sysIo, fd);
    ASSERT_EQ(modes.size(), 4u) << "the stepwise format contributes nothing";
    EXPECT_EQ(modes[0].pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(modes[1].width, 1280u);
    EXPECT_EQ(modes[2].interval_den, 30u);
    EXPECT_EQ(modes[3].interval_den, 60u);
    EXPECT_EQ(modes[3].interval_num, 1u);

    struct Case {
        unsigned long request;
        const char* message;
        size_t modes;
    };
    const Case cases[] = {
        {VIDIOC_ENUM_FMT, "VIDIOC_ENUM_FMT failed\n", 0},
        {VIDIOC_ENUM_FRAMESIZES, "VIDIOC_ENUM_FRAMESIZES failed\n", 0},
        {VIDIOC_ENUM_FRAMEINTERVALS, "VIDIOC_ENUM_FRAMEINTERVALS failed\n", 0},
    };
    // Each case fails one enumeration request with EIO; any failure yields an empty list rather
    // than the modes found before it, and clearing the failure means the next case fails only its
    // own request.
    for (const auto& c : cases) {
        sysIo.failRequest(CAMERA, c.request, EIO);
        std::vector<CameraMode> listed;
        const Output output = captured([&] { listed = listCameraModes(sysIo, fd); });
        EXPECT_NE(output.out.find(c.message), std::string::npos) << c.message;
        EXPECT_EQ(listed.size(), c.modes) << c.message;
        sysIo.clearFailure(CAMERA, c.request);
    }
    sysIo.close(fd);
}

TEST_F(WebcamPlayerTest, AUsbFrameOfKnownColoursArrivesAsThoseColoursHonouringTheLinePitch)
{
    FakeSysIo::VideoNode node = usbCamera();
    // 64 padding bytes make bytesperline 3904 instead of 3840; a player stepping by 3840 would
    // start each row 64 bytes further back than the one before, and the quadrant probes would miss
    // their colours.
    node.linePadding = 64;
    node.frame = picture(V4L2_PIX_FMT_YUYV, WIDTH * 2 + 64);
    sysIo.addVideoNode(CAMERA, node);
    ProbePlayer player(sysIo);
    player.setPort(0);
    ASSERT_TRUE(player.openFile(CAMERA, nullptr));
    Output output = captured([&] { presentFirstFrame(player); });

    EXPECT_NE(output.out.find("Set format to 1920x1080 4cc YUYV\n"), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("Set framerate to 1/60 (60.00 FPS)\n"), std::string::npos) << output.out;
    // bytesperline is what the driver answered, which the player keeps and must use to find each
    // line.
    EXPECT_EQ(player.format().fmt.pix.bytesperline, WIDTH * 2 + 64);
    expectQuadrants(player.texture());

    // Another slot of the same port uses the running player as it is.
    ASSERT_TRUE(player.openFile(CAMERA, nullptr));
    EXPECT_TRUE(player.isPlaying());
    // opens stays 1: the second openFile did not open the node again.
    EXPECT_EQ(sysIo.videoState(CAMERA).opens, 1);

    captured([&] { player.close(); });
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.descriptor(), -1);
    // A buffer request of 1 at start and of 0 at close; a count of 0 asks V4L2 to free the
    // buffers.
    EXPECT_EQ(sysIo.videoState(CAMERA).requestedBufferCounts, (std::vector<uint32_t>{1, 0}));
    // unreleased lists what the fake handed out without getting it back; empty means the player
    // gave back everything it took.
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(WebcamPlayerTest, ZeroCopyPathsShowTheBridgeAndUsbFramesInTheirChannelOrders)
{
    struct Case {
        CaptureType type;
        uint32_t fourcc;
        const char* name;
    };
    const Case cases[] = {
        {CT_CSI, V4L2_PIX_FMT_UYVY, "bridge UYVY"},
        {CT_WEBCAM, V4L2_PIX_FMT_YUYV, "USB YUYV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A FakeSysIo per case, so the second case starts with no open node or counts left over
        // from the first.
        FakeSysIo caseSysIo;
        FakeSysIo::VideoNode node = usbCamera();
        node.frame = picture(c.fourcc, WIDTH * 2);
        caseSysIo.addVideoNode(CAMERA, node);
        ProbePlayer player(caseSysIo);
        // CT_CSI is fed UYVY and CT_WEBCAM YUYV; each must still give the same four colours from
        // its own channel order.
        player.setCaptureType(c.type);
        player.openFile(CAMERA, nullptr);
        const Output output = captured([&] { presentFirstFrame(player); });
        // The log must not report a failed EGL image creation, so the picture checked is the one
        // that went through the zero-copy import.
        EXPECT_EQ(output.out.find("eglCreateImageKHR failed"), std::string::npos) << output.out;
        expectQuadrants(player.texture());
        captured([&] { player.close(); });
        EXPECT_TRUE(caseSysIo.unreleased().empty());
    }
}

TEST_F(WebcamPlayerTest, BridgeFormatChecksSayWhatTheDriverAnswered)
{
    struct Case {
        const char* name;
        std::function<void(FakeSysIo::VideoNode&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"720p", [](FakeSysIo::VideoNode& n) { n.forcedWidth = 1280, n.forcedHeight = 720; },
         "Warning: driver is sending image at 1280x720\n"},
        {"other pixel format", [](FakeSysIo::VideoNode& n) { n.forcedPixelformat = V4L2_PIX_FMT_YUYV; },
         "Libv4l2 didn't accept the suggested pixel format. Can't proceed!\nCurrent format fourcc:  YUYV\n"},
        {"accepted", [](FakeSysIo::VideoNode&) {},
         "Device accepted fourcc:  UYVY\nDevice accepted resolution:  1920x1080\n"},
    };
    for (const auto& c : cases) {
        FakeSysIo caseSysIo;
        // A default node rather than usbCamera, so the fake answers the bridge's request as asked
        // unless a case forces something else.
        FakeSysIo::VideoNode node;
        // forcedWidth, forcedHeight and forcedPixelformat make the fake answer with another size
        // or fourcc than the one asked for.
        c.change(node);
        caseSysIo.addVideoNode(CAMERA, node);
        ProbePlayer player(caseSysIo);
        player.setCaptureType(CT_CSI);
        player.openFile(CAMERA, nullptr);
        const Output output = captured([&] {
            player.play();
            // The wait ends on whichever comes first, the worker giving up on a refused format or
            // a first frame; its result is not checked because only the printed answer matters
            // here.
            waitUntil([&] { return !player.isPlaying() || player.isFrameReady(); }, BOUND);
            player.close();
        });
        EXPECT_NE(output.out.find(c.message), std::string::npos) << c.name << "\n" << output.out;
        EXPECT_TRUE(caseSysIo.unreleased().empty()) << c.name;
    }
}

TEST_F(WebcamPlayerTest, AWorkerThatFailsReleasesTheDeviceAndClearsItsRunningFlag)
{
    struct Case {
        const char* name;
        CaptureType type;
        std::function<void(FakeSysIo&, FakeSysIo::VideoNode&)> arrange;
        std::string out;
        std::string err;
    };
    // Captures the request and error by value and builds an arrange step that makes that one
    // request fail.
    auto failing = [](unsigned long request, int error) {
        return [=](FakeSysIo& s, FakeSysIo::VideoNode&) { s.failRequest(CAMERA, request, error); };
    };
    // The cases follow setup in order, from opening through mode choice, format, rate, buffers and
    // mapping to stream on. An empty out or err means nothing is expected on that stream: find of
    // an empty string returns 0, so it always matches.
    const Case cases[] = {
        {"node missing", CT_WEBCAM_NON_ZERO, [](FakeSysIo& s, FakeSysIo::VideoNode&) { s.failOpen(CAMERA, ENOENT); },
         "Error opening video device.\n", ""},
        {"MJPEG only", CT_WEBCAM_NON_ZERO,
         [](FakeSysIo&, FakeSysIo::VideoNode& n) { n.modes = {{V4L2_PIX_FMT_MJPEG, 1920, 1080, 1, 30}}; },
         "Number of filtered formats: 0\nCould not find suitable capture mode.\n", ""},
        {"bridge format refused", CT_CSI, failing(VIDIOC_S_FMT, EBUSY), "", "VIDIOC_S_FMT: Device or resource busy\n"},
        {"mode refused", CT_WEBCAM_NON_ZERO, failing(VIDIOC_S_FMT, EINVAL),
         "Failed to set pixel format and resolution.\n", ""},
        {"no stream parameters", CT_WEBCAM_NON_ZERO, failing(VIDIOC_G_PARM, ENOTTY),
         "Failed to get stream parameters.\n", ""},
        {"frame rate refused", CT_WEBCAM_NON_ZERO, failing(VIDIOC_S_PARM, EINVAL), "Failed to set framerate.\n", ""},
        {"no buffers", CT_WEBCAM_NON_ZERO, [](FakeSysIo&, FakeSysIo::VideoNode& n) { n.buffersGranted = 0; },
         "Error requesting buffers.\n", ""},
        {"buffer query fails", CT_WEBCAM_NON_ZERO, failing(VIDIOC_QUERYBUF, EINVAL), "Error querying buffers.\n", ""},
        {"mapping fails", CT_WEBCAM_NON_ZERO, failing(FakeSysIo::MMAP_REQUEST, ENOMEM), "",
         "mmap dmabuf: Cannot allocate memory\n"},
        {"export fails after the mapping", CT_CSI, failing(VIDIOC_EXPBUF, ENOTTY), "Error exporting buffers.\n", ""},
        {"queueing fails", CT_WEBCAM_NON_ZERO, failing(VIDIOC_QBUF, EIO), "Error queueing buffer.\n", ""},
        {"stream refused", CT_CSI, failing(VIDIOC_STREAMON, EIO), "", "VIDIOC_STREAMON: Input/output error\n"},
    };
    for (const auto& c : cases) {
        FakeSysIo caseSysIo;
        FakeSysIo::VideoNode node = usbCamera();
        c.arrange(caseSysIo, node);
        caseSysIo.addVideoNode(CAMERA, node);
        ProbePlayer player(caseSysIo);
        player.setCaptureType(c.type);
        player.openFile(CAMERA, nullptr);
        bool stopped = false;
        const Output output = captured([&] {
            player.play();
            // Waits only for the running flag: the worker must clear it itself after a failure,
            // not leave that to close.
            stopped = waitUntil([&] { return !player.isPlaying(); }, BOUND);
        });
        EXPECT_TRUE(stopped) << c.name << ": the running flag stays set";
        // The descriptor is -1 before close is called, so the failing worker gave the device up
        // itself.
        EXPECT_EQ(player.descriptor(), -1) << c.name;
        EXPECT_NE(output.out.find(c.out), std::string::npos) << c.name << "\n" << output.out;
        EXPECT_NE(output.err.find(c.err), std::string::npos) << c.name << "\n" << output.err;
        EXPECT_EQ(output.out.find("Camera streaming turned ON"), std::string::npos) << c.name;
        EXPECT_TRUE(caseSysIo.unreleased().empty()) << c.name;
        // buffersAllocated 0 means buffers requested before the failure were freed again.
        EXPECT_EQ(caseSysIo.videoState(CAMERA).buffersAllocated, 0u) << c.name;
        // close runs on another thread so that a close stuck on the failed worker shows up as a
        // wait that does not end within BOUND.
        const auto closed = std::async(std::launch::async, [&] { player.close(); });
        EXPECT_EQ(closed.wait_for(BOUND), std::future_status::ready) << c.name;
    }
}

TEST_F(WebcamPlayerTest, CloseWhileTheDequeueWaitsReturnsPromptly)
{
    FakeSysIo::VideoNode node = usbCamera();
    // With deliverFrames off, the fake's dequeue waits for a frame that never comes, so the worker
    // stays inside it.
    node.deliverFrames = false;
    sysIo.addVideoNode(CAMERA, node);
    ProbePlayer player(sysIo);
    player.openFile(CAMERA, nullptr);
    testing::internal::CaptureStdout();
    player.play();
    // Waiting until the fake reports the worker inside the dequeue makes close below meet the
    // blocking call, not a worker still setting up.
    EXPECT_TRUE(waitUntil([&] { return sysIo.isWaitingInDequeue(CAMERA); }, BOUND));

    // close runs on its own thread so that, if it blocked, the wait below would report it after
    // BOUND.
    auto closed = std::async(std::launch::async, [&] { player.close(); });
    EXPECT_EQ(closed.wait_for(BOUND), std::future_status::ready);
    closed.wait();
    const std::string out = testing::internal::GetCapturedStdout();
    // A close that did not wake the dequeue ends only when the fake gives it up.
    EXPECT_EQ(sysIo.dequeuesGivenUp(CAMERA), 0) << "the close waited the dequeue out";
    EXPECT_NE(out.find("Camera streaming turned OFF\n"), std::string::npos) << out;
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.descriptor(), -1);
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(WebcamPlayerTest, AnUnpluggedCameraEndsTheWorkerAndALaterStartCapturesAgain)
{
    FakeSysIo::VideoNode node = usbCamera();
    node.frame = picture(V4L2_PIX_FMT_YUYV, WIDTH * 2);
    sysIo.addVideoNode(CAMERA, node);
    ProbePlayer player(sysIo);
    player.openFile(CAMERA, nullptr);
    testing::internal::CaptureStdout();
    player.play();
    EXPECT_TRUE(waitUntil([&] { return player.isFrameReady(); }, BOUND));

    // ENODEV on dequeue is how an unplugged device answers; the worker must end and release the
    // device without any call from the test.
    sysIo.failRequest(CAMERA, VIDIOC_DQBUF, ENODEV);
    EXPECT_TRUE(waitUntil([&] { return !player.isPlaying(); }, BOUND));
    EXPECT_TRUE(waitUntil([&] { return player.descriptor() == -1; }, BOUND));
    EXPECT_TRUE(sysIo.unreleased().empty());
    // Frames of the released buffer are gone with it.
    EXPECT_FALSE(player.isFrameReady());
    // update is called with nothing queued, which must be allowed after the worker has ended.
    player.update();

    // Clearing the failure stands for the camera coming back; play opens the node again, which
    // makes opens 2.
    sysIo.clearFailure(CAMERA, VIDIOC_DQBUF);
    player.play();
    EXPECT_TRUE(waitUntil([&] { return player.isFrameReady(); }, BOUND));
    EXPECT_TRUE(player.isPlaying());
    player.close();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error dequeueing buffer.\n"), std::string::npos);
    EXPECT_EQ(sysIo.videoState(CAMERA).opens, 2);
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(WebcamPlayerTest, EachQueuedUsbFrameKeepsItsOwnPixelsWhileTheWorkerGoesOn)
{
    FakeSysIo::VideoNode node = usbCamera();
    // With stampFrameNumber the fake writes the capture number into the first four bytes of each
    // frame, which is where the checks below read it.
    node.stampFrameNumber = true;
    sysIo.addVideoNode(CAMERA, node);
    ProbePlayer player(sysIo);
    player.openFile(CAMERA, nullptr);
    // One slot per queue place, so the loop below takes exactly a full queue.
    std::vector<VideoFrame> taken(ThreadableQueue<VideoFrame>::CAPACITY);
    bool filled = false;
    bool tookAll = true;
    bool capturedOn = false;
    // Checked after the capture of the worker's lines ends, so that a failure is seen.
    const Output output = captured([&] {
        player.play();
        filled = waitUntil([&] { return player.queued() == ThreadableQueue<VideoFrame>::CAPACITY; }, BOUND);
        // takeFrame comes before the && so every frame is taken even after a take has failed.
        for (auto& frame : taken)
            tookAll = player.takeFrame(frame) && tookAll;
        // The worker captures on into the copies that are still free.
        capturedOn = filled && waitUntil([&] { return sysIo.videoState(CAMERA).framesDelivered >= 10; }, BOUND);
        player.close();
    });
    ASSERT_TRUE(filled) << output.out;
    ASSERT_TRUE(tookAll);
    EXPECT_TRUE(capturedOn) << output.out;

    for (uint32_t i = 0; i < taken.size(); ++i) {
        ASSERT_NE(taken[i].buffer, nullptr);
        ASSERT_GE(taken[i].buffer->pixels.size(), sizeof(uint32_t));
        uint32_t stamp = 0;
        // The stamp is read with memcpy since the pixel bytes need not be aligned for a uint32_t.
        std::memcpy(&stamp, taken[i].buffer->pixels.data(), sizeof(stamp));
        // Frame i must still hold stamp i; a later capture written into its copy would have
        // replaced it.
        EXPECT_EQ(stamp, i) << "frame " << i << " was overwritten";
        // Every pair of taken frames must hold different buffers, so no two queued frames share
        // one copy.
        for (uint32_t j = 0; j < i; ++j)
            EXPECT_NE(taken[i].buffer, taken[j].buffer);
    }
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(WebcamPlayerTest, APassShowsTheNewestOfTheQueuedCapturesAndGivesTheOthersBackAtOnce)
{
    // Capture n is a grey of luma 16 + 20 (n % 10), so each one in the queue looks different.
    constexpr uint32_t LEVELS = 10;
    // Capture 3 is luma 76; capture 13 wraps round to the same level as capture 3.
    const auto greyOf = [](uint32_t capture) { return static_cast<uint8_t>(16 + 20 * (capture % LEVELS)); };
    FakeSysIo::VideoNode node = usbCamera();
    for (uint32_t level = 0; level < LEVELS; ++level) {
        // YUYV bytes alternate luma and chroma, so even bytes get the grey and odd bytes 128, the
        // neutral chroma.
        std::vector<uint8_t> frame(static_cast<size_t>(WIDTH) * 2 * HEIGHT);
        for (size_t i = 0; i < frame.size(); i += 2) {
            frame[i] = greyOf(level);
            frame[i + 1] = 128;
        }
        node.frames.push_back(std::move(frame));
    }
    sysIo.addVideoNode(CAMERA, node);
    ProbePlayer player(sysIo);
    player.openFile(CAMERA, nullptr);
    const auto expectGrey = [&](uint32_t capture) {
        // Limited-range luma 16 to 235 maps to 0 to 255: capture 3's 76 gives (76 - 16) * 255 /
        // 219 = 69.9, rounded to 70.
        const int level = static_cast<int>(std::lround((greyOf(capture) - 16) * 255.0 / 219.0));
        const Rgba grey = {static_cast<uint8_t>(level), static_cast<uint8_t>(level), static_cast<uint8_t>(level), 255};
        // 960, 540 is the centre of the picture, away from any edge.
        const Rgba actual = texturePixel(player.texture(), 960, 540);
        EXPECT_TRUE(near(actual, grey, 4)) << "capture " << capture << " expected, got " << toString(actual);
    };
    constexpr uint32_t QUEUED = ThreadableQueue<VideoFrame>::CAPACITY;
    bool firstBatch = false;
    bool secondBatch = false;
    const Output output = captured([&] {
        player.play();
        // Captures 0 to 7 wait in the queue; the worker holds capture 8 until there is room.
        firstBatch = waitUntil([&] { return player.queued() == QUEUED; }, BOUND);
        // One update must show the newest queued capture, QUEUED - 1, and give back every older
        // one at once.
        player.update();
        // Seven copies came back with the one shown: captures 9 to 16 find copies to go into.
        secondBatch = firstBatch && waitUntil(
                                        [&] {
                                            // A full queue again with at least 2 * QUEUED + 1
                                            // deliveries means the held capture and the next
                                            // QUEUED - 1 went in and one more is held, so the
                                            // newest queued is now 2 * QUEUED - 1.
                                            return player.queued() == QUEUED &&
                                                   sysIo.videoState(CAMERA).framesDelivered >= static_cast<int>(2 * QUEUED + 1);
                                        },
                                        BOUND);
    });
    ASSERT_TRUE(firstBatch) << output.out;
    expectGrey(QUEUED - 1);
    EXPECT_TRUE(secondBatch) << "the older captures' copies were not given back";
    player.update();
    expectGrey(2 * QUEUED - 1);
    captured([&] { player.close(); });
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(WebcamPlayerTest, UploadedFramesKeepTheirTextureStorageWhichOnlyANewSizeRemakes)
{
    struct Mode {
        uint32_t width, height, linePadding;
    };
    struct Case {
        CaptureType type;
        const char* name;
        // The modes the camera comes back in, one after the other, on the same player.
        std::vector<Mode> modes;
        // The sizes glTexImage2D is expected to get over the whole case, in order; widths are half
        // the mode's because two YUYV pixels fill one four-byte texel.
        std::vector<std::pair<int, int>> storage;
    };
    // For USB copy, 1280x720 with and then without padding keeps the same 640x720 texels, so the
    // third mode makes no new storage; for the bridge only the padding changes, so 960x1080 is
    // made once.
    const Case cases[] = {
        {CT_WEBCAM_NON_ZERO, "USB copy", {{1920, 1080, 0}, {1280, 720, 64}, {1280, 720, 0}}, {{960, 1080}, {640, 720}}},
        {CT_WEBCAM, "USB without dma-buf import", {{1920, 1080, 64}, {1280, 720, 0}}, {{960, 1080}, {640, 720}}},
        {CT_CSI, "bridge without dma-buf import", {{1920, 1080, 0}, {1920, 1080, 128}}, {{960, 1080}}},
    };
    constexpr int FRAMES_PER_MODE = 4;
    constexpr size_t PATTERNS = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysIo caseSysIo;
        ProbePlayer player(caseSysIo);
        player.setCaptureType(c.type);
        // Taken before any frame and compared after each mode, to show the player keeps the same
        // texture name throughout.
        const GLuint texture = player.inputTexture();
        // Cleared after the player is built, so only the calls made while frames are shown are
        // counted.
        forgetTextureCalls();
        int presented = 0;
        for (const Mode& mode : c.modes) {
            SCOPED_TRACE(testing::Message() << mode.width << "x" << mode.height << " + " << mode.linePadding);
            // For example 1280 wide with 64 padding gives pitch 2624 and rowBytes 2560.
            const size_t pitch = mode.width * 2 + mode.linePadding;
            const size_t rowBytes = mode.width * 2;
            FakeSysIo::VideoNode node = usbCamera();
            node.forcedWidth = mode.width;
            node.forcedHeight = mode.height;
            node.linePadding = mode.linePadding;
            node.stampFrameNumber = true;
            // Delivery starts off and is turned on for one frame at a time below.
            node.deliverFrames = false;
            // Three byte ramps per mode, each given a different second argument from its index and
            // the padding, so modes that differ only in padding still carry different bytes.
            for (size_t p = 0; p < PATTERNS; ++p)
                node.frames.push_back(byteRamp(pitch * mode.height, static_cast<int>(p + mode.linePadding)));
            // A camera re-plugged in another mode: the same node answers with the new format.
            caseSysIo.addVideoNode(CAMERA, node);
            // Opened again on the same player; each mode is closed before the next one is opened.
            ASSERT_TRUE(player.openFile(CAMERA, nullptr));
            uint32_t previous = 0;
            const Output output = captured([&] {
                player.play();
                for (int f = 0; f < FRAMES_PER_MODE; ++f) {
                    // The device fills its buffer only between passes, so none is read half written.
                    const int before = caseSysIo.videoState(CAMERA).framesDelivered;
                    caseSysIo.setDeliverFrames(CAMERA, true);
                    const bool arrived = waitUntil(
                        [&] { return caseSysIo.videoState(CAMERA).framesDelivered > before && player.isFrameReady(); },
                        BOUND);
                    caseSysIo.setDeliverFrames(CAMERA, false);
                    ASSERT_TRUE(arrived) << "frame " << f;
                    player.update();
                    ++presented;
                    // Half the width in texels, four bytes each, reads back rowBytes per row with
                    // no padding.
                    const std::vector<uint8_t> texels =
                        textureTexels(texture, 0, 0, static_cast<int>(mode.width / 2), static_cast<int>(mode.height));
                    uint32_t stamp = 0;
                    std::memcpy(&stamp, texels.data(), sizeof stamp);
                    if (f > 0) {
                        // Captures must grow from frame to frame, so no pass shows an older or
                        // repeated picture.
                        EXPECT_GT(stamp, previous) << "frame " << f << " shows no newer capture";
                    }
                    previous = stamp;
                    std::vector<uint8_t> expected;
                    // The test takes pattern stamp % PATTERNS as the frame behind capture stamp.
                    const std::vector<uint8_t>& shown = node.frames[stamp % PATTERNS];
                    // The expected texels are the pattern's rows with the pitch padding cut off,
                    // which is what a correct upload must leave.
                    for (uint32_t row = 0; row < mode.height; ++row)
                        expected.insert(expected.end(), shown.begin() + static_cast<ptrdiff_t>(row * pitch),
                                        shown.begin() + static_cast<ptrdiff_t>(row * pitch + rowBytes));
                    // The first four bytes are the stamp the fake wrote over the pattern.
                    std::memcpy(expected.data(), &stamp, sizeof stamp);
                    EXPECT_TRUE(texels == expected) << "frame " << f << " (capture " << stamp << ") differs";
                }
                player.close();
            });
            EXPECT_TRUE(caseSysIo.unreleased().empty()) << output.out;
            EXPECT_EQ(player.inputTexture(), texture);
        }
        const TextureCalls calls = textureCalls(texture);
        EXPECT_EQ(calls.specified, c.storage);
        // Each presented frame either makes storage or overwrites it, so overwrites are
        // presentations less storage calls: USB copy presents 12 frames with 2 storage calls, so
        // 10 overwrites.
        EXPECT_EQ(calls.overwritten, presented - static_cast<int>(c.storage.size()));
    }
}

TEST_F(WebcamPlayerTest, AShortUsbFrameIsRefusedInsteadOfReadPastItsEnd)
{
    FakeSysIo::VideoNode node = usbCamera();
    std::vector<uint8_t> frame = picture(V4L2_PIX_FMT_YUYV, WIDTH * 2);
    // Half of what a 1920x1080 YUYV frame at pitch 3840 needs: 4147200 bytes cut to 2073600, the
    // size the message reports.
    frame.resize(frame.size() / 2);
    node.frame = frame;
    sysIo.addVideoNode(CAMERA, node);
    ProbePlayer player(sysIo);
    player.openFile(CAMERA, nullptr);
    const Output output = captured([&] {
        presentFirstFrame(player);
        player.close();
    });
    // The player compares the frame against width, height and pitch before reading it, and prints
    // the size it got.
    EXPECT_NE(output.out.find("Capture frame does not match its format: 1920x1080, pitch 3840, 2073600 bytes\n"),
              std::string::npos)
        << output.out;
    EXPECT_TRUE(sysIo.unreleased().empty());
}

TEST_F(WebcamPlayerTest, OpeningTellsWhetherTheDeviceOpensAndTheWorkerTakesItsDescriptor)
{
    ProbePlayer missing(sysIo);
    EXPECT_FALSE(missing.openFile(CAMERA, nullptr));
    // An empty path is refused as well.
    EXPECT_FALSE(missing.openFile("", nullptr));
    EXPECT_EQ(missing.descriptor(), -1);

    FakeSysIo::VideoNode node = usbCamera();
    node.frame = picture(V4L2_PIX_FMT_YUYV, WIDTH * 2);
    sysIo.addVideoNode(CAMERA, node);
    ProbePlayer opened(sysIo);
    EXPECT_TRUE(opened.openFile(CAMERA, nullptr));
    // A second open before play still returns true.
    EXPECT_TRUE(opened.openFile(CAMERA, nullptr)) << "opened again before a start";
    testing::internal::CaptureStdout();
    opened.play();
    EXPECT_TRUE(waitUntil([&] { return opened.isFrameReady(); }, BOUND));
    opened.close();
    testing::internal::GetCapturedStdout();
    // The fake counts two opens across the two openFile calls and the start.
    EXPECT_EQ(sysIo.videoState(CAMERA).opens, 2);
    EXPECT_TRUE(sysIo.unreleased().empty());

    ProbePlayer neverStarted(sysIo);
    EXPECT_TRUE(neverStarted.openFile(CAMERA, nullptr));
    // close after openFile but without play must still give the device back.
    neverStarted.close();
    EXPECT_TRUE(sysIo.unreleased().empty()) << "a player closed before its start releases the device";
}

TEST_F(WebcamPlayerTest, CloseOnANeverStartedPlayerIsHarmlessAlsoTwice)
{
    ProbePlayer player(sysIo);
    // A second close with nothing open must do nothing.
    player.close();
    player.close();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.descriptor(), -1);
    // Defaults before any open: a 1920x1080 framebuffer, the copy capture type and port -1 until
    // setPort.
    EXPECT_EQ(player.framebufferWidth(), 1920);
    EXPECT_EQ(player.framebufferHeight(), 1080);
    EXPECT_EQ(player.captureType(), CT_WEBCAM_NON_ZERO);
    EXPECT_EQ(player.getPort(), -1);
}
