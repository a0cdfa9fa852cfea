// ctest-labels: threads
#include "TarselApplication.h"

#include "FileMoves.h"
#include "MediaCheck.h"
#include "platform/RegularFile.h"

#include "ili9341/ILI9341.h"

#include "support/DiskAudio.h"
#include "support/FakeHwio.h"
#include "support/FakeI2c.h"
#include "support/FakePortMidi.h"
#include "support/FakeSdl.h"
#include "support/FakeSysIo.h"
#include "support/FakeUdev.h"
#include "support/FifoNode.h"
#include "support/FileLease.h"
#include "support/InputEventRecorder.h"
#include "support/OffscreenSdl.h"
#include "support/OtherFileSystem.h"
#include "support/PanelReport.h"
#include "support/PanelRig.h"
#include "support/TempDir.h"
#include "support/TestClips.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Delivered at the start of every pass: the fake clock enqueues one on each read.
struct PassProbe {};

// The control panel's I2C bus, telling the test of each transfer as it happens.
class RecordingI2c : public FakeI2c {
public:
    int read(int fd, uint8_t* buffer, size_t count) override
    {
        if (onRead)
            onRead();
        return FakeI2c::read(fd, buffer, count);
    }
    int write(int fd, const uint8_t* buffer, size_t count) override
    {
        if (onWrite)
            onWrite();
        return FakeI2c::write(fd, buffer, count);
    }

    std::function<void()> onRead;
    std::function<void()> onWrite;
};

// Drives the real application loop on a fake clock. Each pass is observed through a queued probe,
// which is delivered in the pass's event step, after the time and kiosk steps.
template <typename SdlBackEnd>
class SpineFixture : public ::testing::Test {
protected:
    SpineFixture() : m_work(m_root.makeRuntimeTree()), m_cwd(m_work)
    {
        sdl.ticks = 1000;
        makeApp();
    }

    // A new application, which reads the settings file of the working directory as it is now.
    void makeApp()
    {
        app.reset();
        app = std::make_unique<TarselApplication>(sdl, sysIo, udev, portMidi, i2c, gpio, interruptRequest);
        sdl.onTicks = [this] {
            app->eventBus().enqueue(PassProbe{});
            // A loop whose clock stands still never reaches its next pass: end it as a failure.
            if (++m_tickReads > MAX_TICK_READS)
                app->eventBus().publish(SystemEvent(SystemEvent::Exit));
        };
        app->eventBus().subscribe<PassProbe>([this](const PassProbe&) { onProbe(); });
        app->eventBus().subscribe<MediaSlotEvent>([this](const MediaSlotEvent& e) { slotEvents.push_back(e); });
    }

    void onProbe()
    {
        const float now = app->registry().settings().currentTime;
        if (!passTimes.empty() && passTimes.back() == now && sdl.initCalls.size() == initCallsAtLastPass)
            return;
        passTimes.push_back(now);
        m_tickReads = 0;
        initCallsAtLastPass = sdl.initCalls.size();
        initCallsPerPass.push_back(initCallsAtLastPass);
        if (onPass)
            onPass(static_cast<int>(passTimes.size()));
        if (static_cast<int>(passTimes.size()) >= maxPasses)
            app->eventBus().publish(SystemEvent(SystemEvent::Exit));
    }

    // Passes until done holds at one, however many that takes: what it waits for (a shader check,
    // a thread, a device) takes the time a busy machine gives it. Only a hang meets the backstop.
    void passUntil(std::function<bool(int)> done)
    {
        maxPasses = std::numeric_limits<int>::max();
        const auto backstop = std::chrono::steady_clock::now() + HANG_BACKSTOP;
        onPass = [this, done = std::move(done), backstop](int pass) {
            if (done(pass) || std::chrono::steady_clock::now() > backstop)
                app->eventBus().publish(SystemEvent(SystemEvent::Exit));
        };
    }

    // Runs the application with what it prints on standard output dropped.
    bool execQuietly()
    {
        testing::internal::CaptureStdout();
        const bool result = app->exec();
        testing::internal::GetCapturedStdout();
        return result;
    }

    // Index (1-based) of each pass in which a start (a restart) had happened since the pass before.
    std::vector<int> passesWithNewStart() const
    {
        std::vector<int> passes;
        for (size_t i = 1; i < initCallsPerPass.size(); ++i)
            if (initCallsPerPass[i] != initCallsPerPass[i - 1])
                passes.push_back(static_cast<int>(i) + 1);
        return passes;
    }

    TempDir m_root;
    std::filesystem::path m_work;
    ScopedWorkingDirectory m_cwd;
    SdlBackEnd sdl;
    // An empty device table: the capture set-up finds nothing, whatever this machine has.
    FakeSysIo sysIo;
    // No keyboard unless a test adds one, whatever this machine has plugged in.
    FakeUdev udev;
    FakePortMidi portMidi;
    // The control panel's bus holds no panel unless a test adds one.
    RecordingI2c i2cFake;
    platform::HwioI2c i2c{i2cFake};
    HwioRecorder hardware;
    platform::HwioGpio gpio{std::make_unique<FakeGpioBackend>(hardware)};
    // What SIGINT or SIGTERM would set in the running program.
    std::atomic<bool> interruptRequest{false};
    std::unique_ptr<TarselApplication> app;
    std::vector<float> passTimes;
    std::vector<size_t> initCallsPerPass;
    size_t initCallsAtLastPass = 0;
    std::vector<MediaSlotEvent> slotEvents;
    std::function<void(int)> onPass;
    int maxPasses = 10;
    static constexpr int MAX_TICK_READS = 100000;
    int m_tickReads = 0;
};

class SpineTest : public SpineFixture<FakeSdl> {};

// Real windows and a real GLES context on Mesa, drawn offscreen, on displays the test names.
class VideoSpineTest : public SpineFixture<OffscreenSdl> {
protected:
    VideoSpineTest()
    {
        sdl.videoStarts = true;
        sdl.captureSwaps = true;
        // As if each swap waited for a 60 Hz vertical blank.
        sdl.ticksPerRead = 16;
    }

    static FakeDisplay display(const std::string& name, int width = 640, int height = 360)
    {
        FakeDisplay result;
        result.name = name;
        result.currentMode = platform::DisplayMode{width, height, 60.0f};
        result.modes = {{width, height, 60.0f}};
        return result;
    }

    // The swaps of the window in the last pass that swapped it.
    const SwapCapture* lastCapture(size_t windowIndex) const
    {
        if (windowIndex >= sdl.createdWindows.size())
            return nullptr;
        for (auto it = sdl.captures.rbegin(); it != sdl.captures.rend(); ++it)
            if (it->window == sdl.createdWindows[windowIndex])
                return &*it;
        return nullptr;
    }

    // "../shaders/generative/green.frag", a shader that paints its plane green, with the plane
    // programs beside it.
    void writeGreenShader()
    {
        writeFile(m_root / "shaders" / "generative" / "green.frag", "#version 300 es\n"
                                                                   "precision highp float;\n"
                                                                   "out vec4 fragColor;\n"
                                                                   "void main() { fragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n");
        std::filesystem::copy(std::filesystem::path(TARSEL_SOURCE_DIR) / "shaders", m_work / "shaders",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }

    // Long runs keep only the newest swaps.
    void dropOldCaptures()
    {
        if (sdl.captures.size() > 4)
            sdl.captures.erase(sdl.captures.begin());
    }

    // ImGui windows drawn in the frame before the probe.
    static bool overlayWindowDrawn(const char* name)
    {
        if (ImGui::GetCurrentContext() == nullptr)
            return false;
        const ImGuiWindow* window = ImGui::FindWindowByName(name);
        return window != nullptr && window->Active;
    }
};

// The pixels of an ImGui window's rectangle (top-down coordinates) in a capture.
int countPixelsInWindow(const SwapCapture& capture, const char* name, uint8_t r, uint8_t g, uint8_t b);

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

Rgba at(const SwapCapture& capture, int x, int y)
{
    const uint8_t* p = capture.pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
}

int countPixelsInWindow(const SwapCapture& capture, const char* name, uint8_t r, uint8_t g, uint8_t b)
{
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr)
        return -1;
    int count = 0;
    for (int y = static_cast<int>(window->Pos.y); y < static_cast<int>(window->Pos.y + window->Size.y); ++y) {
        for (int x = static_cast<int>(window->Pos.x); x < static_cast<int>(window->Pos.x + window->Size.x); ++x) {
            if (x < 0 || y < 0 || x >= capture.width || y >= capture.height)
                continue;
            const uint8_t* p = capture.pixel(x, capture.height - 1 - y);
            count += p[0] == r && p[1] == g && p[2] == b;
        }
    }
    return count;
}

// The startup page's logo: a 320x240 PNG of the given colour function.
void writeLogo(const std::filesystem::path& work, const std::function<Color(int, int)>& colour)
{
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const Color c = colour(x, y);
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    ASSERT_NE(stbi_write_png((work / "media" / "splash-screen.png").c_str(), 320, 240, 3, rgb.data(), 320 * 3), 0);
}

Color logoPattern(int x, int y)
{
    return Color(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 9);
}

bool canvasHoldsLogo(const StbRenderer& canvas)
{
    const Image& image = canvas.image();
    if (image.width != 320 || image.height != 240)
        return false;
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 11) {
            const Color c = logoPattern(x, y);
            const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * 320 + x) * 3];
            if (p[0] != c.r || p[1] != c.g || p[2] != c.b)
                return false;
        }
    return true;
}

// Runs an action for every SDL log message while it lives.
class SdlLogHook {
public:
    explicit SdlLogHook(std::function<void(const std::string&)> action) : m_action(std::move(action))
    {
        SDL_LogGetOutputFunction(&m_previous, &m_previousUserdata);
        SDL_LogSetOutputFunction(forward, this);
    }
    SdlLogHook(const SdlLogHook&) = delete;
    SdlLogHook& operator=(const SdlLogHook&) = delete;
    ~SdlLogHook() { SDL_LogSetOutputFunction(m_previous, m_previousUserdata); }

private:
    static void forward(void* userdata, int, SDL_LogPriority, const char* message)
    {
        static_cast<SdlLogHook*>(userdata)->m_action(message);
    }

    std::function<void(const std::string&)> m_action;
    SDL_LogOutputFunction m_previous = nullptr;
    void* m_previousUserdata = nullptr;
};

int countPixels(const SwapCapture& capture, Rgba colour)
{
    int count = 0;
    for (int y = 0; y < capture.height; ++y)
        for (int x = 0; x < capture.width; ++x)
            count += at(capture, x, y) == colour;
    return count;
}

} // namespace

TEST_F(SpineTest, HeadlessPassesAreSixteenMillisecondsApartWithOneSleepEach)
{
    maxPasses = 5;
    ASSERT_TRUE(app->exec());

    EXPECT_TRUE(app->isHeadless());
    ASSERT_EQ(passTimes.size(), 5u);
    for (size_t i = 1; i < passTimes.size(); ++i)
        EXPECT_NEAR(passTimes[i] - passTimes[i - 1], 0.016f, 1e-4f) << "pass " << i;
    EXPECT_NEAR(passTimes[0], 1.016f, 1e-4f);
    // One sleep until each pass is due, then the exit path's 10 ms.
    EXPECT_EQ(sdl.delays, (std::vector<uint32_t>{16, 16, 16, 16, 16, 10}));
}

TEST_F(SpineTest, APassStartedLateSleepsOnlyForWhatIsLeft)
{
    maxPasses = 3;
    onPass = [this](int pass) {
        if (pass == 1)
            sdl.ticks += 5;
        if (pass == 2)
            sdl.ticks += 40;
    };
    ASSERT_TRUE(app->exec());

    ASSERT_EQ(passTimes.size(), 3u);
    EXPECT_NEAR(passTimes[1] - passTimes[0], 0.016f, 1e-4f);
    EXPECT_NEAR(passTimes[2] - passTimes[1], 0.040f, 1e-4f);
    EXPECT_EQ(sdl.delays, (std::vector<uint32_t>{16, 11, 10}));
}

TEST_F(SpineTest, ThePanelsStartUpIsNotPartOfTheFirstTimeStep)
{
    // The panel comes up after this line; here it takes longer than an autosave interval.
    SdlLogHook slowPanel([this](const std::string& message) {
        if (message == "Using ILI9341 IPS LCD display!")
            sdl.ticks += 6000;
    });
    app->registry().settings().volume = 7;
    maxPasses = 3;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_EQ(passTimes.size(), 3u);
    EXPECT_NEAR(passTimes[0], 7.016f, 1e-4f) << "a whole paced step after the panel is ready";
    EXPECT_EQ(out.find("Successfully saved registry!"), std::string::npos) << "no autosave check within 48 ms";
    EXPECT_FALSE(std::filesystem::exists("tarsel-registry.json"));
}

TEST_F(SpineTest, EveryPassDrawsTheMenuAndEveryStartShowsTheStartupPage)
{
    writeLogo(m_work, logoPattern);
    makeApp();
    std::vector<std::string> texts;
    app->stbRenderer().setTextRecorder(
        [&](const std::string& text, glm::ivec2, const BDF::TextStyle&) { texts.push_back(text); });
    std::vector<bool> logoShown;
    maxPasses = 6;
    onPass = [&](int pass) {
        // Between passes the canvas holds what the last pass handed to the LCD thread.
        logoShown.push_back(canvasHoldsLogo(app->stbRenderer()));
        if (pass == 2)
            app->eventBus().publish(EditModeEvent(5));
        if (pass == 4)
            app->eventBus().publish(SystemEvent(SystemEvent::Restart));
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    // Pass 2 opens the performance page, drawn by pass 3; the restart in pass 4 brings the logo back.
    ASSERT_EQ(logoShown.size(), 6u);
    EXPECT_FALSE(logoShown[0]) << "nothing is drawn before the first pass";
    EXPECT_TRUE(logoShown[1]);
    EXPECT_TRUE(logoShown[2]);
    EXPECT_FALSE(logoShown[3]);
    EXPECT_TRUE(logoShown[5]);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Performance menu disabled"), texts.end());
    EXPECT_NE(out.find("editButtonId: 5\n"), std::string::npos);
}

TEST_F(SpineTest, VideoThenHeadlessStartIsTriedAndTheExitPathShutsSdlDown)
{
    maxPasses = 2;
    ASSERT_TRUE(app->exec());

    ASSERT_EQ(sdl.initCalls.size(), 2u);
    EXPECT_EQ(sdl.initCalls[0], platform::Sdl::INIT_VIDEO | platform::Sdl::INIT_AUDIO | platform::Sdl::INIT_GAMEPAD);
    EXPECT_EQ(sdl.initCalls[1], platform::Sdl::INIT_GAMEPAD);
    EXPECT_TRUE(app->registry().settings().isHdmiOutputReady);
    EXPECT_GE(sdl.quitCount, 1);
    EXPECT_EQ(sdl.delays.back(), 10u);
    EXPECT_FALSE(app->registry().settings().hdmiOutputs[0].connected);
    EXPECT_FALSE(app->registry().settings().hdmiOutputs[1].connected);
}

TEST_F(SpineTest, NoSdlStartAtAllFailsExec)
{
    sdl.headlessStarts = false;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("Error: SDL_Init(): fake SDL error\n"), std::string::npos);
    EXPECT_TRUE(passTimes.empty());
}

TEST_F(SpineTest, AutoPlaySlotsAreQueuedAndDeliveredInTheFirstPass)
{
    struct Case {
        std::vector<int> slots;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{-1, -1}, {}},
        {{5, -1}, {5}},
        {{5, 5}, {5, 5}},
        {{0, -3, 127, 300}, {0, 127, 300}},
    };
    for (const auto& c : cases) {
        FakeSdl caseSdl;
        FakeSysIo caseSysIo;
        FakeUdev caseUdev;
        TarselApplication caseApp(caseSdl, caseSysIo, caseUdev, portMidi, i2c, gpio, interruptRequest);
        caseApp.registry().settings().hdmiAutoPlaySlots = c.slots;
        std::vector<int> delivered;
        int pass = 0;
        caseSdl.onTicks = [&] { caseApp.eventBus().enqueue(PassProbe{}); };
        caseApp.eventBus().subscribe<PassProbe>([&](const PassProbe&) {
            if (++pass >= 3)
                caseApp.eventBus().publish(SystemEvent(SystemEvent::Exit));
        });
        caseApp.eventBus().subscribe<MediaSlotEvent>([&](const MediaSlotEvent& e) {
            EXPECT_TRUE(e.triggerPlayback);
            EXPECT_LE(pass, 1) << "auto-play must arrive in the first pass";
            delivered.push_back(e.slotId);
        });
        ASSERT_TRUE(caseApp.exec());
        EXPECT_EQ(delivered, c.expected);
    }
}

TEST_F(SpineTest, KioskRestartsAtTheFirstCheckAfterResetTimeWithoutAKey)
{
    Settings& settings = app->registry().settings();
    settings.kiosk.enabled = true;
    settings.kiosk.resetTime = 60;
    sdl.ticksPerRead = 1000;
    maxPasses = 200;
    onPass = [this](int pass) {
        if (pass == 1)
            app->eventBus().publish(SystemEvent(SystemEvent::KeyDown));
    };
    ASSERT_TRUE(app->exec());

    // The key arrives in pass 1, after that pass's check; pass 2's check consumes it and the idle
    // time counts from there, one second a pass: 60 s are reached in the check of pass 62. The
    // restart clears the armed flag, so no key means no second restart.
    EXPECT_EQ(passesWithNewStart(), (std::vector<int>{62}));
}

TEST_F(SpineTest, KioskNeverRestartsWithoutAPanelKeySinceStart)
{
    Settings& settings = app->registry().settings();
    settings.kiosk.enabled = true;
    settings.kiosk.resetTime = 5;
    sdl.ticksPerRead = 1000;
    maxPasses = 30;
    ASSERT_TRUE(app->exec());
    EXPECT_TRUE(passesWithNewStart().empty());
}

TEST_F(SpineTest, DisabledKioskFreezesTheIdleTimer)
{
    Settings& settings = app->registry().settings();
    settings.kiosk.resetTime = 10;
    sdl.ticksPerRead = 1000;
    maxPasses = 60;
    onPass = [&](int pass) {
        if (pass == 1)
            app->eventBus().publish(SystemEvent(SystemEvent::KeyDown));
        if (pass == 30)
            settings.kiosk.enabled = true;
    };
    ASSERT_TRUE(app->exec());

    // Nothing counted while disabled: the first enabled check (pass 31) consumes the key and the
    // ten idle seconds end in the check of pass 41.
    EXPECT_EQ(passesWithNewStart(), (std::vector<int>{41}));
}

TEST_F(SpineTest, TimeStepNeverSpansTwoTickBasesAfterARestart)
{
    Settings& settings = app->registry().settings();
    settings.kiosk.enabled = true;
    settings.kiosk.resetTime = 10;
    sdl.ticksPerRead = 100;
    maxPasses = 40;
    onPass = [&](int pass) {
        if (pass == 3) {
            // SDL2 starts counting again from zero after a restart.
            sdl.ticks = 0;
            app->eventBus().publish(SystemEvent(SystemEvent::Restart));
            app->eventBus().publish(SystemEvent(SystemEvent::KeyDown));
        }
    };
    ASSERT_TRUE(app->exec());

    // A wrapped time step would count as years of idle time and restart at once; 10 s at 0.1 s a
    // pass take far longer than the 37 passes that follow.
    EXPECT_EQ(passesWithNewStart(), (std::vector<int>{4}));
    for (size_t i = 3; i < passTimes.size(); ++i)
        EXPECT_LT(passTimes[i], 10.0f);
}

TEST_F(SpineTest, RestartWhoseStartFailsGoesOnHeadless)
{
    maxPasses = 8;
    onPass = [&](int pass) {
        if (pass == 2) {
            sdl.headlessStarts = false;
            app->eventBus().publish(SystemEvent(SystemEvent::Restart));
        }
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE(app->isHeadless());
    EXPECT_EQ(passTimes.size(), 8u);
    for (size_t i = 3; i < passTimes.size(); ++i)
        EXPECT_NEAR(passTimes[i] - passTimes[i - 1], 0.016f, 1e-4f);
}

TEST_F(SpineTest, CaptureSetUpReportsAtStartAndALaterReportReplacesTheInputs)
{
    const Settings& settings = app->registry().settings();
    std::vector<CaptureDevice> devices(3);
    devices[2].label = "1920x1080/30Hz";
    bool reportSeen = false;
    bool replaced = false;
    passUntil([&](int) {
        if (reportSeen) {
            replaced = settings.hdmiInputs.size() == 3 && settings.hdmiInputs[2].label == "1920x1080/30Hz";
            return true;
        }
        if (settings.isHdmiInputReady) {
            reportSeen = true;
            [&] {
                ASSERT_EQ(settings.hdmiInputs.size(), 2u);
                EXPECT_EQ(settings.hdmiInputs[0].label, "Not connected");
                EXPECT_EQ(settings.hdmiInputs[1].label, "Not connected");
            }();
            app->eventBus().enqueue(HdmiCaptureInitEvent(devices));
            return false;
        }
        // The set-up runs on its own thread; give it real time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    });
    EXPECT_FALSE(settings.isHdmiInputReady);
    ASSERT_TRUE(app->exec());

    EXPECT_TRUE(reportSeen) << "the capture set-up never reported";
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(settings.isHdmiInputReady);
}

TEST_F(SpineTest, HeadlessPassesHandEveryKeyboardRecordToTheEvdevMapping)
{
    FifoNode keyboard(m_root / "event0");
    udev.addPresent(FakeUdev::keyboard("/sys/devices/virtual/input/input0/event0", keyboard.path()));
    InputEventRecorder recorder(app->eventBus());
    const auto key = [](uint16_t code, int32_t value) {
        input_event event = {};
        event.type = EV_KEY;
        event.code = code;
        event.value = value;
        return event;
    };
    // What each pass's probe finds: the events published since the probe before.
    std::vector<std::vector<std::string>> published;
    maxPasses = 6;
    onPass = [&](int pass) {
        published.push_back(recorder.take());
        if (pass == 1) {
            keyboard.connect();
            keyboard.write({key(KEY_LEFTSHIFT, 1), key(KEY_Q, 1), key(KEY_Q, 0), key(KEY_LEFTSHIFT, 0), key(KEY_DOWN, 1)});
        }
        // The restart closes the keyboard and opens it again; the writer stays.
        if (pass == 3)
            app->eventBus().publish(SystemEvent(SystemEvent::Restart));
        if (pass == 4)
            keyboard.write({key(KEY_ENTER, 1), key(KEY_ENTER, 2), key(KEY_ENTER, 0)});
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    const std::vector<std::vector<std::string>> expected = {
        {}, {"Slot 0 select", "NavigationDown"}, {}, {"Restart"}, {"NavigationEnter"}, {},
    };
    EXPECT_EQ(published, expected);
    const std::string opened = "Opened keyboard: " + keyboard.path() + "\n";
    const size_t first = out.find(opened);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(opened, first + opened.size()), std::string::npos) << "the restart opens the keyboard again";
    EXPECT_EQ(udev.liveMonitors(), 0) << "the exit path stops the hot-plug monitor";
    EXPECT_EQ(udev.liveContexts(), 0);
}

TEST_F(SpineTest, HeadlessPassesGoOnPacedWhenTheHotPlugMonitorCannotStart)
{
    udev.monitorFails = true;
    maxPasses = 6;
    onPass = [&](int pass) {
        if (pass == 2)
            app->eventBus().publish(SystemEvent(SystemEvent::Restart));
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(app->exec());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    // Tried at start and again by the restart, reported by the hot-plug alone each time.
    const std::string failure = "Failed to create udev monitor\n";
    const size_t first = err.find(failure);
    ASSERT_NE(first, std::string::npos) << err;
    const size_t second = err.find(failure, first + failure.size());
    EXPECT_NE(second, std::string::npos) << err;
    EXPECT_EQ(err.find(failure, second + failure.size()), std::string::npos) << err;
    ASSERT_EQ(passTimes.size(), 6u);
    // The restart's pass measures from the new start; the others are paced as ever.
    for (size_t i = 1; i < passTimes.size(); ++i) {
        if (i != 2) {
            EXPECT_NEAR(passTimes[i] - passTimes[i - 1], 0.016f, 1e-4f) << "pass " << i;
        }
    }
    EXPECT_EQ(udev.liveContexts(), 0);
}

TEST_F(SpineTest, MidiEventsAreLoggedWithTheEventBusCategory)
{
    app->eventBus().enqueue(MidiNoteEvent(1, 60, 100, true));
    app->eventBus().enqueue(MidiCCEvent(2, 7, 65));
    maxPasses = 1;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("[I][EventBus] Note Message channel=1 note=60 velocity=100 on=1\n"), std::string::npos);
    EXPECT_NE(out.find("[I][EventBus] CC Message channel=2 control=7 value=65\n"), std::string::npos);
}

TEST_F(SpineTest, MidiNotesTriggerSlotsOfTheFocusedBankWhileNoMidiReaderRuns)
{
    app->registry().inputMappings().focusedBank = 1;
    app->eventBus().enqueue(MidiNoteEvent(1, 63, 90, true));
    app->eventBus().enqueue(MidiNoteEvent(1, 59, 90, true));
    maxPasses = 3;
    ASSERT_TRUE(app->exec());

    ASSERT_EQ(slotEvents.size(), 1u);
    EXPECT_EQ(slotEvents[0].slotId, 19);
    EXPECT_TRUE(slotEvents[0].triggerPlayback);
    EXPECT_TRUE(portMidi.calls().empty()) << "PortMidi is never started";
}

TEST_F(SpineTest, WithoutAPanelTheSystemGoesOnAndConnectsAgainOnEveryRestart)
{
    maxPasses = 4;
    onPass = [&](int pass) {
        if (pass == 2)
            app->eventBus().publish(SystemEvent(SystemEvent::Restart));
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(passTimes.size(), 4u);
    const std::string lines[] = {
        "Failed to open Serial Connection, trying I2C...\n",
        "Failed to open I2C, using standard keyboard mode.\n",
        "Could not connect to Tarsel-Device on Serial or I2C.\n",
    };
    size_t from = 0;
    for (int start = 0; start < 2; ++start) {
        for (const auto& line : lines) {
            const size_t found = out.find(line, from);
            ASSERT_NE(found, std::string::npos) << "start " << start << ": " << line;
            from = found + line.size();
        }
    }
    EXPECT_EQ(out.find(lines[2], from), std::string::npos);
}

TEST_F(SpineTest, RegistryAutosaveRunsInThePassWithItsTimeStep)
{
    onPass = [this](int pass) {
        if (pass == 1) {
            app->registry().settings().volume = 7;
            sdl.ticks += 6000;
        }
        if (pass == 2) {
            EXPECT_FALSE(std::filesystem::exists("tarsel-registry.json")) << "the check comes after the events";
        }
    };
    maxPasses = 3;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_NE(out.find("Successfully saved registry!\n"), std::string::npos);
    EXPECT_NE(readFile(m_work / "tarsel-registry.json").find("\"volume\": 7,"), std::string::npos);
}

TEST_F(SpineTest, MidiControlChangeStepsTheMappedParameterByTheRelativeEncoderValue)
{
    Registry& registry = app->registry();
    MidiMapping& mapping = registry.midiMapping();
    AnimationTest& test = registry.animationTest();
    testing::internal::CaptureStdout();
    mapping.addLowQuality(1, 7, {test.intHandle.id(), 0});
    mapping.addLowQuality(1, 8, {test.floatHandle.id(), 0});
    mapping.addLowQuality(1, 9, {test.vec2Handle.id(), 1});
    mapping.addLowQuality(1, 10, {test.ivec2Handle.id(), 1});
    mapping.addLowQuality(1, 11, {99, 0});
    for (const auto& cc : {MidiCCEvent(1, 7, 66), MidiCCEvent(1, 7, 68), MidiCCEvent(1, 7, 61), MidiCCEvent(1, 7, 64),
                           MidiCCEvent(1, 7, 69), MidiCCEvent(1, 8, 65), MidiCCEvent(1, 9, 67),
                           MidiCCEvent(1, 10, 68), MidiCCEvent(1, 11, 66), MidiCCEvent(2, 7, 66),
                           MidiCCEvent(257, 7, 66)})
        app->eventBus().publish(cc);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(test.intHandle.get().value, 2 + 4 - 3 + 2) << "60..63 and 65..68 only; channel 257 is channel 1";
    EXPECT_FLOAT_EQ(test.floatHandle.get().value, 0.11f);
    // Vector parameters step their first component, whatever component was learnt.
    EXPECT_FLOAT_EQ(test.vec2Handle.get().value.x, 0.13f);
    EXPECT_FLOAT_EQ(test.vec2Handle.get().value.y, 0.2f);
    EXPECT_EQ(test.ivec2Handle.get().value, glm::ivec2(4, 1));
}

TEST_F(SpineTest, MidiLearnModeBuffersTheControlInsteadOfApplyingIt)
{
    Registry& registry = app->registry();
    AnimationTest& test = registry.animationTest();
    testing::internal::CaptureStdout();
    registry.midiMapping().addLowQuality(2, 9, {test.intHandle.id(), 0});
    app->eventBus().publish(MidiLearnEvent(true));
    app->eventBus().publish(MidiCCEvent(2, 9, 66));
    app->eventBus().publish(MidiLearnEvent(false));
    testing::internal::GetCapturedStdout();

    const MidiMapping::MidiLearnData& learnt = registry.midiMapping().getLastMidiInput();
    EXPECT_TRUE(learnt.isValid);
    EXPECT_EQ(learnt.channel, 2);
    EXPECT_EQ(learnt.note, 9);
    EXPECT_EQ(test.intHandle.get().value, 0);
}

TEST_F(SpineTest, VideoStartFailuresFallBackToHeadlessWithTheirMessages)
{
    const FakeDisplay hd{"HDMI-A-1", platform::DisplayMode{1920, 1080, 60.0f}, {{1920, 1080, 60.0f}}};
    const FakeDisplay noCurrentMode{"HDMI-A-2", std::nullopt, {{1920, 1080, 60.0f}}};
    const FakeDisplay noModes{"HDMI-A-2", platform::DisplayMode{1920, 1080, 60.0f}, {}};
    const FakeDisplay onlyUhd{"HDMI-A-1", platform::DisplayMode{3840, 2160, 60.0f}, {{3840, 2160, 60.0f}}};
    struct Case {
        const char* name;
        std::vector<FakeDisplay> displays;
        int windowsThatOpen;
        bool propertiesCreated;
        std::vector<std::string> messages;
        size_t windowRequests;
    };
    const Case cases[] = {
        {"no display", {}, 0, true, {"Found 0 display(s)", "Unable to create an SDL window!"}, 0},
        {"only modes wider than 1920", {onlyUhd}, 1, true, {"Unable to create an SDL window!"}, 0},
        {"no current mode ends the scan", {noCurrentMode, hd}, 1, true,
         {"Could not get default display mode!", "Unable to create an SDL window!"}, 0},
        {"no fullscreen modes ends the scan", {noModes, hd}, 1, true,
         {"No display modes found!", "Unable to create an SDL window!"}, 0},
        {"second window fails", {hd, hd}, 1, true, {"Error: SDL_CreateWindow(): fake SDL error\n"}, 2},
        {"no GL context", {hd, hd}, 2, true, {"Error: SDL_GL_CreateContext(): fake SDL error\n"}, 2},
        {"no property set", {hd}, 1, false, {"Unable to create properties: fake SDL error"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSdl caseSdl;
        caseSdl.videoStarts = true;
        caseSdl.displays = c.displays;
        caseSdl.windowsThatOpen = c.windowsThatOpen;
        caseSdl.propertiesCreated = c.propertiesCreated;
        TarselApplication caseApp(caseSdl, sysIo, udev, portMidi, i2c, gpio, interruptRequest);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(caseApp.initialize());
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

        for (const std::string& message : c.messages)
            EXPECT_NE(out.find(message), std::string::npos) << message << " in:\n" << out;
        EXPECT_NE(out.find("Running in headless mode!"), std::string::npos);
        EXPECT_TRUE(caseApp.isHeadless());
        EXPECT_EQ(caseSdl.windowRequests.size(), c.windowRequests);
        // Every window made before the failure is destroyed before the headless start.
        EXPECT_EQ(caseSdl.destroyedWindows, caseSdl.createdWindows);
        EXPECT_EQ(caseSdl.initCalls.size(), 2u);
        EXPECT_EQ(caseSdl.quitCount, 1);
        for (const ScreenOptions& output : caseApp.registry().settings().hdmiOutputs)
            EXPECT_FALSE(output.connected);
        caseApp.finalize();
    }
}

TEST_F(SpineTest, WindowsAreFullscreenAndSideBySide)
{
    sdl.videoStarts = true;
    sdl.displays = {{"HDMI-A-1", platform::DisplayMode{1280, 720, 60.0f}, {{1280, 720, 60.0f}}},
                    {"HDMI-A-2", platform::DisplayMode{1920, 1080, 60.0f}, {{1920, 1080, 60.0f}, {1920, 1200, 75.0f}}}};
    sdl.windowsThatOpen = 2;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->initialize());
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(sdl.windowRequests.size(), 2u);
    const auto number = [](const platform::PropertySet& set, const char* name) {
        return std::get<int64_t>(set.at(name));
    };
    for (const platform::PropertySet& request : sdl.windowRequests) {
        EXPECT_EQ(std::get<std::string>(request.at("SDL.window.create.title")), "Window");
        EXPECT_TRUE(std::get<bool>(request.at("SDL.window.create.fullscreen")));
        EXPECT_TRUE(std::get<bool>(request.at("SDL.window.create.opengl")));
        EXPECT_TRUE(std::get<bool>(request.at("SDL.window.create.wayland.create_egl_window")));
        EXPECT_EQ(number(request, "SDL.window.create.y"), 0);
    }
    EXPECT_EQ(number(sdl.windowRequests[0], "SDL.window.create.x"), 0);
    EXPECT_EQ(number(sdl.windowRequests[0], "SDL.window.create.width"), 1280);
    EXPECT_EQ(number(sdl.windowRequests[1], "SDL.window.create.x"), 1280);
    EXPECT_EQ(number(sdl.windowRequests[1], "SDL.window.create.width"), 1920);
    EXPECT_EQ(number(sdl.windowRequests[1], "SDL.window.create.height"), 1080);
    app->finalize();
}

TEST_F(VideoSpineTest, OutputTableFollowsTheDisplayNames)
{
    struct Expected {
        bool connected;
        int windowIndex;
        std::string name;
    };
    struct Case {
        const char* name;
        std::vector<FakeDisplay> displays;
        Expected outputs[2];
    };
    FakeDisplay slowHdmi2 = display("HDMI-A-2", 320, 200);
    slowHdmi2.modes = {{320, 200, 59.5f}};
    const Case cases[] = {
        {"only HDMI-A-2", {display("HDMI-A-2")}, {{false, 0, ""}, {true, 0, "640x360/60Hz"}}},
        {"DSI-1 before HDMI-A-1", {display("DSI-1"), display("HDMI-A-1")}, {{true, 1, "640x360/60Hz"}, {false, 0, ""}}},
        {"both, the second at 59.5 Hz", {display("HDMI-A-1"), slowHdmi2},
         {{true, 0, "640x360/60Hz"}, {true, 1, "320x200/60Hz"}}},
        {"another name only", {display("screen")}, {{false, 0, ""}, {false, 0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sdl.displays = c.displays;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(app->initialize());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Init GL Helper: 1\n"), std::string::npos) << out;
        EXPECT_FALSE(app->isHeadless());
        EXPECT_EQ(sdl.createdWindows.size(), c.displays.size());
        const auto& outputs = app->registry().settings().hdmiOutputs;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(outputs[i].connected, c.outputs[i].connected) << "output " << i;
            EXPECT_EQ(outputs[i].windowIndex, c.outputs[i].windowIndex) << "output " << i;
            EXPECT_EQ(outputs[i].name, c.outputs[i].name) << "output " << i;
            if (c.outputs[i].connected) {
                EXPECT_EQ(outputs[i].hdmiId, i);
            }
        }
        app->finalize();
        sdl.createdWindows.clear();
    }
}

TEST_F(VideoSpineTest, ConnectedOutputIsClearedToBlackAndSwappedEveryPass)
{
    sdl.displays = {display("DSI-1", 320, 240), display("HDMI-A-1", 320, 240)};
    maxPasses = 4;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(sdl.createdWindows.size(), 2u);
    // One swap a pass, and only of the output's window; the DSI window is never drawn.
    EXPECT_EQ(sdl.swappedWindows, std::vector<SDL_Window*>(sdl.swappedWindows.size(), sdl.createdWindows[1]));
    EXPECT_GE(sdl.swappedWindows.size(), 3u);
    EXPECT_EQ(sdl.swapIntervals, std::vector<int>{1});
    const SwapCapture* capture = lastCapture(1);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(countPixels(*capture, {0, 0, 0, 255}), capture->width * capture->height);
}

TEST_F(VideoSpineTest, OverlayIsDrawnOnWindowZeroWhileShowUiIsOn)
{
    sdl.displays = {display("HDMI-A-2")};
    Settings& settings = app->registry().settings();
    settings.showUI = true;
    bool drawnWhileOn = false;
    bool drawnWhileOff = true;
    maxPasses = 6;
    onPass = [&](int pass) {
        if (pass == 3) {
            drawnWhileOn = overlayWindowDrawn("Development");
            settings.showUI = false;
        }
        if (pass == 5)
            drawnWhileOff = overlayWindowDrawn("Development");
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE(drawnWhileOn);
    EXPECT_FALSE(drawnWhileOff);
    EXPECT_GT(settings.currentFps, 0.0f) << "the frame rate is measured with the overlay off too";
    // The captures of the passes with the overlay hold more than the black clear.
    ASSERT_GE(sdl.captures.size(), 5u);
    const SwapCapture& withOverlay = sdl.captures[1];
    EXPECT_LT(countPixels(withOverlay, {0, 0, 0, 255}), withOverlay.width * withOverlay.height);
    const SwapCapture& withoutOverlay = sdl.captures.back();
    EXPECT_EQ(countPixels(withoutOverlay, {0, 0, 0, 255}), withoutOverlay.width * withoutOverlay.height);
}

TEST_F(VideoSpineTest, NoOverlayWhenWindowZeroIsNotAnOutput)
{
    sdl.displays = {display("DSI-1"), display("HDMI-A-1")};
    app->registry().settings().showUI = true;
    maxPasses = 4;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    testing::internal::GetCapturedStdout();

    const SwapCapture* capture = lastCapture(1);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(countPixels(*capture, {0, 0, 0, 255}), capture->width * capture->height);
}

TEST_F(VideoSpineTest, PassesArePacedWhenNoOutputIsConnected)
{
    sdl.displays = {display("screen")};
    // Only the pacing sleeps move the clock.
    sdl.ticksPerRead = 0;
    maxPasses = 5;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    testing::internal::GetCapturedStdout();

    EXPECT_FALSE(app->isHeadless());
    EXPECT_TRUE(sdl.swappedWindows.empty());
    ASSERT_EQ(passTimes.size(), 5u);
    for (size_t i = 1; i < passTimes.size(); ++i)
        EXPECT_NEAR(passTimes[i] - passTimes[i - 1], 0.016f, 1e-4f) << "pass " << i;
    EXPECT_EQ(sdl.delays, (std::vector<uint32_t>{16, 16, 16, 16, 16, 10})) << "one sleep a pass";
}

TEST_F(VideoSpineTest, ARestartForgetsAnOutputWhoseDisplayVanished)
{
    sdl.displays = {display("HDMI-A-1"), display("HDMI-A-2", 800, 600)};
    Settings& settings = app->registry().settings();
    settings.hdmiOutputs[1].orientation = SR_Rotate_90;
    ScreenOptions second;
    maxPasses = 4;
    onPass = [&](int pass) {
        if (pass == 2) {
            second = settings.hdmiOutputs[1];
            sdl.displays = {display("HDMI-A-1")};
            app->eventBus().publish(SystemEvent(SystemEvent::Restart));
        }
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE(second.connected);
    EXPECT_EQ(second.windowIndex, 1);
    EXPECT_EQ(second.res, glm::ivec2(800, 600));
    // After the restart output 1 is empty again: no name (so no slot starts on it), no window.
    EXPECT_FALSE(app->isHeadless());
    const ScreenOptions& output = settings.hdmiOutputs[1];
    EXPECT_FALSE(output.connected);
    EXPECT_EQ(output.name, "");
    EXPECT_EQ(output.windowIndex, 0);
    EXPECT_EQ(output.res, ScreenOptions().res);
    EXPECT_EQ(output.orientation, SR_Rotate_90);
}

namespace {

constexpr int PANEL_BUS = 1;
constexpr int PANEL_ADDRESS = 0x08;

SDL_Event keyDown(SDL_Keycode key)
{
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    return event;
}

bool sameImage(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

} // namespace

TEST_F(VideoSpineTest, OnePassRunsItsStepsInOrderAndAnExitDuringInputSkipsTheRest)
{
    sdl.displays = {display("HDMI-A-1")};
    i2cFake.addDevice(PANEL_BUS, PANEL_ADDRESS);
    for (int n = 0; n < 100; ++n)
        i2cFake.queueRead(PANEL_BUS, PANEL_ADDRESS, panelReport({}));
    Settings& settings = app->registry().settings();
    settings.kiosk.enabled = true;
    settings.kiosk.resetTime = 5;

    // Each step of the recorded passes leaves a mark: the kiosk restart, the delivery of a queued
    // key, an SDL key turned into a menu event, the panel's report read, the state record written
    // back by the playback update and the output swapped. The settings file written by the
    // autosave and a new menu frame on the canvas are seen at the next mark.
    constexpr int RECORDED = 4;
    std::vector<std::string> steps[2];
    int recording = -1;
    bool registrySeen = false;
    Image canvas;
    bool exitOnInput = false;
    auto mark = [&](const std::string& step) {
        if (recording < 0)
            return;
        std::vector<std::string>& pass = steps[recording];
        if (!registrySeen && std::filesystem::exists(m_work / "tarsel-registry.json")) {
            registrySeen = true;
            pass.push_back("registry");
        }
        if (!sameImage(canvas, app->stbRenderer().image())) {
            canvas = app->stbRenderer().image();
            pass.push_back("menu");
        }
        pass.push_back(step);
    };
    app->eventBus().subscribe<SystemEvent>([&](const SystemEvent& event) {
        switch (event.type) {
        case SystemEvent::Restart:
            mark("kiosk");
            // Outside kiosk mode the autosave of this pass writes the file.
            settings.kiosk.enabled = false;
            break;
        case SystemEvent::KeyDown:
            mark("events");
            break;
        case SystemEvent::Exit:
            mark("exit");
            break;
        }
    });
    app->eventBus().subscribe<NavigationEvent>([&](const NavigationEvent&) {
        mark("input");
        if (exitOnInput)
            app->eventBus().publish(SystemEvent(SystemEvent::Exit));
    });
    i2cFake.onRead = [&] { mark("panel"); };
    i2cFake.onWrite = [&] { mark("playback"); };

    Image canvasBefore;
    Image canvasAfter;
    sdl.onSwap = [&](SDL_Window*) {
        mark("swap");
        const int pass = static_cast<int>(passTimes.size());
        if (pass == RECORDED - 1) {
            // The next pass is 6 s later: the kiosk timer and the autosave are both due.
            canvasBefore = app->stbRenderer().image();
            canvas = canvasBefore;
            sdl.ticks += 6000;
            app->eventBus().enqueue(SystemEvent(SystemEvent::KeyDown));
            sdl.pendingEvents.push_back(keyDown(SDLK_ESCAPE));
            recording = 0;
        }
        if (pass == RECORDED)
            canvasAfter = app->stbRenderer().image();
    };
    bool lcdShowsTheLastMenu = false;
    maxPasses = 100;
    onPass = [&](int pass) {
        if (pass == 1) {
            app->eventBus().publish(SystemEvent(SystemEvent::KeyDown));
            app->eventBus().publish(EditModeEvent(5));
        }
        if (pass == RECORDED + 1) {
            recording = -1;
            // What the LCD thread was handed last is the menu as the recorded pass drew it.
            lcdShowsTheLastMenu = waitUntil(
                [&] { return sameImage(app->ili9341Controller().getImageBuffer(), app->stbRenderer().image()); });
            sdl.pendingEvents.push_back(keyDown(SDLK_ESCAPE));
            exitOnInput = true;
            recording = 1;
        }
    };
    ASSERT_TRUE(execQuietly());

    EXPECT_EQ(steps[0], (std::vector<std::string>{"kiosk", "events", "input", "panel", "registry", "playback", "menu",
                                                  "swap"}));
    EXPECT_FALSE(sameImage(canvasBefore, canvasAfter)) << "the restart shows the startup page again";
    EXPECT_TRUE(lcdShowsTheLastMenu);
    // The loop ends at the check after input: no panel poll, update, menu or output follows.
    EXPECT_EQ(steps[1], (std::vector<std::string>{"input", "exit"}));
    EXPECT_EQ(passTimes.size(), static_cast<size_t>(RECORDED + 1));
    EXPECT_EQ(sdl.quitCount, 2) << "the restart and the exit path shut SDL down";
}

struct InterruptCase {
    const char* name;
    bool kiosk;
    // What the end of the run tells on standard output.
    const char* told;
    bool editWritten;
};

void PrintTo(const InterruptCase& c, std::ostream* out)
{
    *out << "kiosk " << c.name;
}

class InterruptSpineTest : public SpineFixture<FakeSdl>, public testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptSpineTest, EndsTheRunAfterThePassInProgressAndKeepsTheEditsSinceTheLastAutosave)
{
    const InterruptCase& c = GetParam();
    {
        Registry earlier(Registry::Options{.readAccessPoint = false, .startMediaWatcher = false});
        earlier.settings().kiosk.enabled = c.kiosk;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(earlier.save());
        testing::internal::GetCapturedStdout();
    }
    const std::string before = readFile(m_work / "tarsel-registry.json");
    makeApp();
    i2cFake.addDevice(PANEL_BUS, PANEL_ADDRESS);
    for (int n = 0; n < 20; ++n)
        i2cFake.queueRead(PANEL_BUS, PANEL_ADDRESS, panelReport({}));
    int panelPollsAfterInterrupt = 0;
    i2cFake.onRead = [&] { panelPollsAfterInterrupt += interruptRequest ? 1 : 0; };
    maxPasses = 10;
    onPass = [&](int pass) {
        if (pass == 2)
            app->registry().settings().fadeTime = 0.75f;
        if (pass == 3)
            interruptRequest = true;
    };
    PanelRig panel;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(passTimes.size(), 3u) << "no pass after the one the interrupt came in";
    EXPECT_GT(panelPollsAfterInterrupt, 0) << "the pass in progress goes on to poll the panel";
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    const std::string after = readFile(m_work / "tarsel-registry.json");
    if (c.editWritten) {
        EXPECT_NE(after.find("\"fadeTime\": 0.75,"), std::string::npos) << after;
    } else {
        EXPECT_EQ(after, before);
    }
    EXPECT_FALSE(std::filesystem::exists(m_work / "tarsel-registry.json.tmp"));
    EXPECT_EQ(sdl.quitCount, 1) << "the exit path shuts SDL down";
    const std::vector<uint8_t> wire = panel.recorder.spiBytes();
    ASSERT_GE(wire.size(), ILI9341_FRAME_BYTES);
    EXPECT_TRUE(std::all_of(wire.end() - ILI9341_FRAME_BYTES, wire.end(), [](uint8_t b) { return b == 0; }))
        << "the panel is blanked";
    const auto events = panel.recorder.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].kind, HwioEvent::SpiClose) << "and closed";
    EXPECT_EQ(events.back().kind, HwioEvent::ChipClose);
}

INSTANTIATE_TEST_SUITE_P(Kiosk, InterruptSpineTest,
                         testing::Values(InterruptCase{"Off", false, "Successfully saved registry!\n", true},
                                         // Kiosk mode never writes the file by itself.
                                         InterruptCase{"On", true,
                                                       "Kiosk mode enabled, skipped saving the registry.\n", false}),
                         [](const testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

namespace {

namespace fs = std::filesystem;

// The panel's steps from the slot's source to the move of its file into /loops, each taken once the
// menu is ready for it: the browser at the file, the file manager, Move, the folder, OK.
class MoveThroughTheMenus {
public:
    explicit MoveThroughTheMenus(TarselApplication& app) : m_app(app) {}

    // One step at most a pass; true once OK has been pressed.
    bool step()
    {
        struct Step {
            // The menu's depth and focus the step waits for; -1: any.
            int depth;
            int focus;
            std::function<void(EventBus&)> press;
        };
        using N = NavigationEvent;
        const auto navigate = [](N::Type type) { return [type](EventBus& bus) { bus.enqueue(N(type)); }; };
        static const std::vector<Step> steps = {
            {-1, -1, [](EventBus& bus) { bus.enqueue(EditModeEvent(0)); }},
            // Rows of the video root: "> New Folder", loops, a.mp4; the focus goes to the slot's source.
            {2, 2, navigate(N::NavigationEnter)},
            {3, -1, navigate(N::NavigationDown)},
            {3, 1, navigate(N::NavigationDown)},
            {3, 2, navigate(N::NavigationEnter)},
            {4, -1, navigate(N::NavigationDown)},
            {4, 1, [](EventBus& bus) { bus.enqueue(ValueChangeEvent(ValueChangeEvent::Up, 0)); }},
            {4, 1, navigate(N::NavigationDown)},
            {4, 2, navigate(N::NavigationEnter)},
        };
        if (m_next >= steps.size())
            return true;
        const Step& next = steps[m_next];
        const auto& path = m_app.menuSystem().currentMenuPath();
        if ((next.depth >= 0 && static_cast<int>(path.size()) != next.depth) ||
            (next.focus >= 0 && path.back().fIdx != next.focus))
            return false;
        next.press(m_app.eventBus());
        ++m_next;
        return false;
    }

private:
    TarselApplication& m_app;
    size_t m_next = 0;
};

// The menus of app set for a move of ../videos/a.mp4 to loops, the file of slot 0, which has the focus.
MenuSystem& readyToMoveA(TarselApplication& app, const OtherFileSystem& loops)
{
    MenuSystem& menu = app.menuSystem();
    menu.setMovesCopy(loops.copyAlways());
    auto config = std::make_unique<VideoInputConfig>();
    config->fileName = "../videos/a.mp4";
    app.registry().inputMappings().stageInputConfig(0, std::move(config));
    app.registry().inputMappings().setFocusedMediaSlot(0);
    return menu;
}

} // namespace

// An interrupt during a move to another medium: the run ends within its grace with the move called
// off, or, past its final rename, completed, and the settings it saves then name the file where it is.
TEST_F(SpineTest, AnInterruptDuringAMoveEndsTheRunSavingSlotsThatNameTheFileWhereItIs)
{
    struct Case {
        const char* name;
        bool pastTheFinalRename;
        const char* savedName;
    };
    const Case cases[] = {
        {"while the copy is written to a slow medium", false, "../videos/a.mp4"},
        {"while the sheet follows the video", true, "../videos/loops/a.mp4"},
    };
    const fs::path videos = m_root / "videos";
    const std::string content(8 * filemoves::FLUSH_STEP, 'v');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        interruptRequest = false;
        passTimes.clear();
        fs::remove(m_work / "tarsel-registry.json");
        writeFile(videos / "a.mp4", content);
        writeFile(videos / "a.mp4.preview", std::string(4 << 16, 's'));
        const OtherFileSystem loops(videos / "loops");
        makeApp();
        MenuSystem& menu = readyToMoveA(*app, loops);

        // The copy waits a second for each step to reach the medium; the sheet's copy holds until let go.
        std::atomic<int> flushes{0};
        menu.setMoveFlushHook([&](const filemoves::FlushWait&) {
            ++flushes;
            if (!c.pastTheFinalRename)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        std::atomic<bool> inTheSheet{false};
        std::atomic<bool> letGo{false};
        menu.setMoveChunkHook([&] {
            if (!fs::exists(loops.path() / "a.mp4"))
                return;
            inTheSheet = true;
            waitUntil([&] { return letGo.load(); });
        });
        MoveThroughTheMenus steps(*app);
        std::chrono::steady_clock::time_point interrupted;
        std::thread release;
        // The interrupt ends the run.
        passUntil([&](int) {
            // The fake clock runs passes back to back; the move runs in real time.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (interruptRequest || !steps.step())
                return false;
            const bool due = c.pastTheFinalRename ? inTheSheet.load() : flushes >= 1;
            if (!due)
                return false;
            interrupted = std::chrono::steady_clock::now();
            interruptRequest = true;
            // Let go only once the loop has ended: the save must wait for the move.
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                letGo = true;
            });
            return false;
        });
        ASSERT_TRUE(execQuietly());
        const auto took = std::chrono::steady_clock::now() - interrupted;
        letGo = true;
        if (release.joinable())
            release.join();

        ASSERT_TRUE(interruptRequest) << "the move never got that far";
        EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the run outlasted its grace";
        const std::string saved = readFile(m_work / "tarsel-registry.json");
        EXPECT_NE(saved.find("\"" + std::string(c.savedName) + "\""), std::string::npos) << saved;
        EXPECT_TRUE(fs::exists(fs::path(m_work) / c.savedName)) << "the saved slot names a file that exists";
        if (c.pastTheFinalRename) {
            EXPECT_EQ(readFile(loops.path() / "a.mp4"), content);
            EXPECT_FALSE(fs::exists(videos / "a.mp4"));
        } else {
            EXPECT_EQ(readFile(videos / "a.mp4"), content);
            EXPECT_TRUE(fs::is_empty(loops.path())) << "the temporary is removed";
        }
        app.reset();
        std::error_code ignored;
        fs::remove(videos / "a.mp4", ignored);
        fs::remove(videos / "a.mp4.preview", ignored);
    }
}

// The grace of an interrupt is short, and a flush to a slow stick may outlast it: the end of the
// run saves the edits before it waits for anything on the medium. Here a flush holds until the
// edits are saved, so the save can only come first; a save after the wait would find it held.
TEST_F(SpineTest, AnInterruptDuringASlowFlushSavesTheEditsBeforeTheRunWaitsForTheMove)
{
    const fs::path videos = m_root / "videos";
    const fs::path settings = m_work / "tarsel-registry.json";
    const std::string content(3 * filemoves::FLUSH_STEP, 'v');
    writeFile(videos / "a.mp4", content);
    const OtherFileSystem loops(videos / "loops");
    makeApp();
    MenuSystem& menu = readyToMoveA(*app, loops);

    std::atomic<int> flushes{0};
    std::atomic<bool> savedDuringTheFlush{false};
    const auto edited = [&] {
        std::error_code ignored;
        return fs::exists(settings, ignored) && readFile(settings).find("\"fadeTime\": 0.75,") != std::string::npos;
    };
    menu.setMoveFlushHook([&](const filemoves::FlushWait&) {
        if (++flushes != 1)
            return;
        // Bounds, not expectations: they only keep a failing run from hanging.
        if (waitUntil([&] { return interruptRequest.load(); }))
            savedDuringTheFlush = waitUntil(edited);
    });
    MoveThroughTheMenus steps(*app);
    // The interrupt ends the run.
    passUntil([&](int) {
        // The fake clock runs passes back to back; the move runs in real time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (interruptRequest || !steps.step() || flushes < 1)
            return false;
        app->registry().settings().fadeTime = 0.75f;
        interruptRequest = true;
        return false;
    });
    ASSERT_TRUE(execQuietly());

    ASSERT_TRUE(interruptRequest) << "the move never reached its first flush";
    EXPECT_TRUE(savedDuringTheFlush) << "the edits were saved only after the wait for the move";
    EXPECT_TRUE(edited());
    // Let go once the edits are saved, the copy may still reach its final name before the end of
    // the run calls it off; either way the slot follows the file.
    const bool moved = fs::exists(loops.path() / "a.mp4");
    const std::string where = moved ? "../videos/loops/a.mp4" : "../videos/a.mp4";
    EXPECT_NE(readFile(settings).find("\"" + where + "\""), std::string::npos) << "the slot names " << where;
    EXPECT_TRUE(readFile(m_work / where) == content) << where << " is whole";
    EXPECT_EQ(fs::exists(videos / "a.mp4"), !moved);
    EXPECT_EQ(std::distance(fs::directory_iterator(loops.path()), fs::directory_iterator()), moved ? 1 : 0)
        << "no temporary is left";
    app.reset();
}

TEST_F(VideoSpineTest, APanelButtonStartsSlotZeroOnTheOutputAndThePanelIsToldItPlays)
{
    writeGreenShader();
    auto shader = std::make_unique<ShaderInputConfig>();
    shader->fileName = "../shaders/generative/green.frag";
    shader->planeId = 0;
    app->registry().inputMappings().stageInputConfig(0, std::move(shader));
    sdl.displays = {display("HDMI-A-1", 320, 180)};
    // The panel reports nothing for two passes, then media button 1 of bank A pressed, then
    // nothing for as long as the run takes.
    i2cFake.addDevice(PANEL_BUS, PANEL_ADDRESS);
    i2cFake.queueRead(PANEL_BUS, PANEL_ADDRESS, panelReport({}));
    i2cFake.queueRead(PANEL_BUS, PANEL_ADDRESS, panelReport({}));
    i2cFake.queueRead(PANEL_BUS, PANEL_ADDRESS, panelReport({{MEDIA_BUTTON_EVENT, 0}}));
    i2cFake.onRead = [this] { i2cFake.queueRead(PANEL_BUS, PANEL_ADDRESS, panelReport({})); };

    // The shader plays from the pass after its check, which runs in a process of its own.
    bool green = false;
    passUntil([&](int) {
        const SwapCapture* capture = lastCapture(0);
        if (capture != nullptr) {
            const Rgba middle = at(*capture, capture->width / 2, capture->height / 2);
            green = middle.r == 0 && middle.g == 255 && middle.b == 0;
        }
        dropOldCaptures();
        return green;
    });
    ASSERT_TRUE(execQuietly());

    EXPECT_TRUE(green) << "the output shows the shader of slot 0";
    const InputConfig* active = app->registry().inputMappings().getInputConfig(0, true);
    ASSERT_NE(active, nullptr);
    EXPECT_GE(active->playerId, 10) << "a shader player";
    // Each change of the state record is written back once; button 1's byte: 1 staged, 2 playing.
    const std::vector<FakeI2c::Write> writes = i2cFake.writes();
    ASSERT_GE(writes.size(), 2u);
    constexpr size_t BUTTON_ONE = TarselDeviceState::SIZE - MEDIA_BUTTON_COUNT;
    for (const auto& write : writes) {
        ASSERT_EQ(write.bytes.size(), TarselDeviceState::SIZE);
        EXPECT_TRUE(write.succeeded);
        EXPECT_EQ(write.bus, PANEL_BUS);
        EXPECT_EQ(write.address, PANEL_ADDRESS);
    }
    EXPECT_EQ(writes.front().bytes[BUTTON_ONE] & 3, 1) << "staged, not playing";
    EXPECT_EQ(writes.back().bytes[BUTTON_ONE] & 3, 3) << "staged and playing";
}

TEST_F(VideoSpineTest, MiniDisplayShowsTheLastLcdFrame)
{
    // The startup page draws the logo over the whole canvas.
    writeLogo(m_work, [](int, int) { return COLOR::RED; });
    makeApp();
    sdl.displays = {display("HDMI-A-1", 800, 600)};
    app->registry().settings().showUI = true;
    int redPixels = 0;
    passUntil([&](int pass) {
        // The LCD thread takes the frames in its own time; stop once one has reached the overlay.
        if (pass > 2 && !sdl.captures.empty())
            redPixels = countPixelsInWindow(sdl.captures.back(), "Mini Display", 255, 0, 0);
        dropOldCaptures();
        return redPixels >= 320 * 240;
    });
    ASSERT_TRUE(execQuietly());

    // The image is 320x240 at one texel a pixel; nothing else in the overlay is pure red.
    EXPECT_GE(redPixels, 320 * 240);
    EXPECT_LE(redPixels, 322 * 242);
    EXPECT_FALSE(std::filesystem::exists(m_work / "imgui.ini")) << "ImGui must not write its own settings file";
}

// An ImGui window's rectangle on the output, top-down.
struct WindowRect {
    float left = 0, top = 0, right = 0, bottom = 0;

    bool within(float width, float height) const { return left >= 0 && top >= 0 && right <= width && bottom <= height; }
    bool overlaps(const WindowRect& other) const
    {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

// The rectangle of a window shown in the last frame; none while it is hidden or not drawn.
std::optional<WindowRect> shownWindow(const char* name)
{
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr || !window->Active || window->Hidden)
        return std::nullopt;
    return WindowRect{window->Pos.x, window->Pos.y, window->Pos.x + window->Size.x, window->Pos.y + window->Size.y};
}

TEST_F(VideoSpineTest, TheOverlaysWindowsOpenWholeOnTheOutputAndApart)
{
    for (const auto& [width, height] : {std::pair{800, 600}, {1920, 1080}, {640, 480}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        makeApp();
        sdl.displays = {display("HDMI-A-1", width, height)};
        app->registry().settings().showUI = true;
        std::optional<WindowRect> development;
        std::optional<WindowRect> miniDisplay;
        int shownPasses = 0;
        // New windows take their size from what they drew in the frames before.
        passUntil([&](int) {
            development = shownWindow("Development");
            miniDisplay = shownWindow("Mini Display");
            shownPasses = development && miniDisplay ? shownPasses + 1 : 0;
            return shownPasses >= 3;
        });
        ASSERT_TRUE(execQuietly());

        ASSERT_TRUE(development.has_value());
        ASSERT_TRUE(miniDisplay.has_value());
        EXPECT_TRUE(development->within(static_cast<float>(width), static_cast<float>(height)));
        EXPECT_TRUE(miniDisplay->within(static_cast<float>(width), static_cast<float>(height)));
        EXPECT_FALSE(development->overlaps(*miniDisplay))
            << "Development (" << development->left << ", " << development->top << ") to (" << development->right
            << ", " << development->bottom << "), Mini Display (" << miniDisplay->left << ", " << miniDisplay->top
            << ") to (" << miniDisplay->right << ", " << miniDisplay->bottom << ")";
        EXPECT_GE(miniDisplay->right - miniDisplay->left, 320.0f) << "the whole image";
        EXPECT_GE(miniDisplay->bottom - miniDisplay->top, 240.0f);
    }
}

// A pointer for ImGui: the offscreen driver has no mouse focus, so SDL's back end reports none;
// this sets ImGui's mouse at the start of every frame instead, as a focused window's would be.
struct ScriptedMouse {
    ImVec2 position{-FLT_MAX, -FLT_MAX};
    bool down = false;

    void install()
    {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_NewFramePre;
        hook.UserData = this;
        hook.Callback = [](ImGuiContext* context, ImGuiContextHook* self) {
            const auto* mouse = static_cast<const ScriptedMouse*>(self->UserData);
            context->IO.MousePos = mouse->position;
            context->IO.MouseDown[0] = mouse->down;
        };
        ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
    }
};

TEST_F(VideoSpineTest, SaveRegistryButtonWritesTheSettingsFile)
{
    sdl.displays = {display("HDMI-A-1", 800, 600)};
    Settings& settings = app->registry().settings();
    settings.showUI = true;
    settings.kiosk.enabled = true;
    bool existedBeforeClick = true;
    ScriptedMouse mouse;
    maxPasses = 8;
    onPass = [&](int pass) {
        // The button is reached where the window opens.
        if (pass == 2)
            mouse.install();
        if (pass == 3) {
            const ImGuiWindow* development = ImGui::FindWindowByName("Development");
            ASSERT_NE(development, nullptr);
            mouse.position = ImVec2(development->DC.CursorStartPos.x + 10, development->DC.CursorStartPos.y + 8);
            existedBeforeClick = std::filesystem::exists(m_work / "tarsel-registry.json");
        }
        if (pass == 4)
            mouse.down = true;
        if (pass == 5)
            mouse.down = false;
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(existedBeforeClick);
    // Written at once, in kiosk mode too, where the autosave never runs.
    EXPECT_NE(out.find("Successfully saved registry!\n"), std::string::npos) << out;
    EXPECT_NE(readFile(m_work / "tarsel-registry.json").find("\"showUI\": true"), std::string::npos);
}

// One colour sample of the output's middle per pass, with the engine's time since the fade-out
// was triggered.
struct FadeSample {
    float elapsed;
    Rgba colour;
};

// A medium that does not answer: the clip's open waits on a lease its holder keeps, as an open or
// a read of a share that hangs waits, and the worker of its player waits there with it. The end of
// the run waits for nothing on that medium, and the settings are saved first.
TEST_F(VideoSpineTest, AnInterruptEndsTheRunWhileAPlayersWorkerWaitsOnItsMedium)
{
    const std::filesystem::path clip = m_root / "videos" / "held.mp4";
    ASSERT_TRUE(makeHevcClip(clip, 64, 64, 0.5));
    {
        Registry seed(Registry::Options{false, false});
        seed.settings().hdmiAutoPlaySlots = {0, -1};
        auto video = std::make_unique<VideoInputConfig>();
        video->fileName = "../videos/held.mp4";
        video->planeId = 0;
        seed.inputMappings().stageInputConfig(0, std::move(video));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(seed.save());
        testing::internal::GetCapturedStdout();
    }
    makeApp();
    {
        // Checked before: the player's own open is the one to wait.
        const platform::UniqueFd file = platform::openRegularFile(clip.string());
        ASSERT_EQ(app->registry().mediaPool().mediaCheck().check(file.get(), {}).verdict, MediaCheck::Verdict::Opens);
    }
    FileLease lease(clip);
    ASSERT_TRUE(lease.held());
    sdl.displays = {display("HDMI-A-1", 320, 180)};
    // A bound, not an expectation: should the end of the run wait for the worker, the medium
    // answers after the backstop, so that the test ends.
    std::atomic<bool> ended{false};
    std::thread backstop([&] {
        waitUntil([&] { return ended.load(); });
        lease.release();
    });
    passUntil([&](int) {
        if (!lease.isWaitedFor())
            return false;
        app->registry().settings().fadeTime = 0.75f;
        interruptRequest = true;
        return false;
    });
    const bool returned = execQuietly();
    const bool stillWaitedFor = lease.isWaitedFor();
    const size_t held = app->playbackOperator().playersHeldByTheirMedium();
    ended = true;
    backstop.join();

    ASSERT_TRUE(returned);
    ASSERT_TRUE(interruptRequest) << "the slot's open never reached the file";
    EXPECT_TRUE(stillWaitedFor) << "the end of the run waited for the open";
    EXPECT_EQ(held, 1u) << "the player is set aside with its worker";
    EXPECT_NE(readFile(m_work / "tarsel-registry.json").find("\"fadeTime\": 0.75,"), std::string::npos);
    EXPECT_EQ(sdl.quitCount, 1) << "the exit path shuts SDL down";
    // Once the medium answers the worker ends by itself, and its player goes with the engine.
    EXPECT_TRUE(waitUntil([&] { return app->playbackOperator().playersHeldByTheirMedium() == 0; }));
    app.reset();
}

TEST_F(VideoSpineTest, AutoPlayedClipShowsWithSoundAndFadesOutUnderAnAddedShaderPlane)
{
    ASSERT_TRUE(makeHevcClip(m_root / "videos" / "red.mkv", 256, 144, 2.0, "red",
                             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-ac", "2",
                              "-c:a", "aac"}));
    writeGreenShader();
    constexpr float FADE_TIME = 0.5f;
    testing::internal::CaptureStdout();
    {
        Registry seed(Registry::Options{false, false});
        seed.settings().hdmiAutoPlaySlots = {0, -1};
        seed.settings().fadeTime = FADE_TIME;
        auto video = std::make_unique<VideoInputConfig>();
        video->fileName = "../videos/red.mkv";
        video->planeId = 0;
        seed.inputMappings().stageInputConfig(0, std::move(video));
        auto shader = std::make_unique<ShaderInputConfig>();
        shader->fileName = "../shaders/generative/green.frag";
        shader->planeId = 1;
        seed.inputMappings().stageInputConfig(1, std::move(shader));
        seed.planes()[1].blendMode = PlaneSettings::BM_Add;
        ASSERT_TRUE(seed.save());
    }
    makeApp();
    DiskAudio audio;
    ASSERT_TRUE(audio.started());
    sdl.displays = {display("HDMI-A-1", 320, 180)};

    enum Phase { WaitForRed, WaitForYellow, FadingOut, Done };
    Phase phase = WaitForRed;
    float fadeStart = 0.0f;
    std::vector<FadeSample> fade;
    bool slotZeroStoppedAtEnd = false;
    passUntil([&](int) {
        const SwapCapture* capture = lastCapture(0);
        if (capture == nullptr)
            return false;
        const Rgba middle = at(*capture, capture->width / 2, capture->height / 2);
        const float now = app->registry().settings().currentTime;
        switch (phase) {
        case WaitForRed:
            if (middle.r > 240 && middle.g < 16 && middle.b < 16) {
                phase = WaitForYellow;
                app->eventBus().enqueue(MediaSlotEvent(1, true));
            }
            break;
        case WaitForYellow:
            if (middle.r > 240 && middle.g > 240 && middle.b < 16) {
                phase = FadingOut;
                fadeStart = now;
                app->eventBus().enqueue(MediaSlotEvent(0, true));
            }
            break;
        case FadingOut:
            fade.push_back({now - fadeStart, middle});
            if (middle.r == 0 && middle.g > 240) {
                phase = Done;
                slotZeroStoppedAtEnd = app->registry().inputMappings().getInputConfig(0, true) == nullptr;
            }
            break;
        case Done:
            break;
        }
        return phase == Done;
    });
    ASSERT_TRUE(app->exec());
    const std::string out = testing::internal::GetCapturedStdout();

    ASSERT_EQ(phase, Done) << out;
    // The fade runs on the engine's time step: red falls steadily to nothing over the fade time
    // while the added green plane stays.
    ASSERT_FALSE(fade.empty());
    for (size_t i = 1; i < fade.size(); ++i) {
        EXPECT_LE(fade[i].colour.r, fade[i - 1].colour.r) << "at " << fade[i].elapsed << " s";
        EXPECT_GT(fade[i].colour.g, 240) << "at " << fade[i].elapsed << " s";
    }
    const float passStep = 0.016f;
    EXPECT_GE(fade.back().elapsed, FADE_TIME - passStep);
    EXPECT_LE(fade.back().elapsed, FADE_TIME + 4 * passStep);
    const auto half = std::find_if(fade.begin(), fade.end(),
                                   [&](const FadeSample& sample) { return sample.elapsed >= FADE_TIME / 2; });
    ASSERT_NE(half, fade.end());
    EXPECT_NEAR(half->colour.r, 128, 20) << "half way through the fade";
    EXPECT_TRUE(slotZeroStoppedAtEnd) << "a faded-out slot is stopped";

    const std::vector<float> left = audibleChannel(audio.readSamples(), 2, 0);
    EXPECT_GT(loudSampleCount(left), 4800u) << "at least a tenth of a second of the tone";
    EXPECT_NEAR(toneFrequency(left, 48000), 440.0, 3.0);
}
