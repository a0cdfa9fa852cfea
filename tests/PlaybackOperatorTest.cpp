#include "PlaybackOperator.h"

#include "DeviceController.h"
#include "DrawGuard.h"
#include "ShowGuard.h"
#include "EventBus.h"
#include "Events.h"
#include "FinishingDrawMeter.h"
#include "PlaneRenderer.h"
#include "Registry.h"
#include "ShaderCheck.h"
#include "ShaderFiles.h"
#include "ShaderPlayer.h"
#include "ShaderSources.h"
#include "VideoPlayer.h"
#include "WebcamPlayer.h"

#include "platform/ProcessorTime.h"
#include "support/BusyThreads.h"
#include "support/ChildProcess.h"
#include "support/EngineMenuRig.h"
#include "support/FakeHwio.h"
#include "support/FakeI2c.h"
#include "support/GatedChecker.h"
#include "support/GlFixture.h"
#include "support/MacroBombs.h"
#include "support/ShaderPadding.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// A video player whose file, duration and clock the test sets; its open ends in the first pass
// that asks for it, unless the test holds it; its worker does nothing, so it runs until the test
// ends its stream or the engine closes it.
class FakeVideoPlayer : public VideoPlayer {
public:
    void openAndPlay(const std::string& path, AudioStream* audio) override
    {
        opened.push_back(path);
        audioStream = audio;
        awaiting = true;
        loopModeBeforePlay = loopMode;
        inPointBeforePlay = inPointSet;
    }
    OpenProgress finishOpen() override
    {
        if (!awaiting)
            return OP_None;
        if (holdOpen)
            return OP_Opening;
        awaiting = false;
        setErrorString(openError);
        if (openSucceeds)
            play();
        return openSucceeds ? OP_Opened : OP_Failed;
    }
    bool awaitsOpen() const override { return awaiting; }
    void close() override
    {
        ++closeCount;
        awaiting = false;
        MediaPlayer::close();
    }
    void update() override { ++updateCount; }
    // A file still opening has no picture.
    bool isFrameReady() override { return frameReady && !awaiting; }
    void pause(bool paused) override { isPausedNow = paused; }
    void setInPoint(double seconds) override { inPointSet = seconds; }
    void setOutPoint(double seconds) override { outPointSet = seconds; }
    double outPoint() const override { return outPointSet; }
    void setLooping(VideoInputConfig::LoopMode mode) override { loopMode = mode; }
    double currentTime() const override { return time; }
    double fps() const override { return 25.0; }
    double duration() const override { return fileDuration; }
    void endOfStream() { m_isRunning = false; }

    std::vector<std::string> opened;
    AudioStream* audioStream = nullptr;
    bool awaiting = false;
    bool holdOpen = false;
    bool openSucceeds = true;
    std::string openError;
    int closeCount = 0;
    int updateCount = 0;
    bool frameReady = false;
    bool isPausedNow = false;
    double inPointSet = -100.0;
    double outPointSet = -100.0;
    VideoInputConfig::LoopMode loopMode = VideoInputConfig::LM_ANY;
    double time = 0.0;
    double fileDuration = 12.0;
    // What the worker begins with.
    VideoInputConfig::LoopMode loopModeBeforePlay = VideoInputConfig::LM_ANY;
    double inPointBeforePlay = -100.0;

protected:
    void run() override {}
};

class FakeWebcamPlayer : public WebcamPlayer {
public:
    bool openFile(const std::string& path, AudioStream*) override
    {
        opened.push_back(path);
        setErrorString(openError);
        return openSucceeds;
    }
    void close() override
    {
        ++closeCount;
        MediaPlayer::close();
    }
    void update() override { ++updateCount; }
    bool isFrameReady() override { return frameReady; }

    std::vector<std::string> opened;
    bool openSucceeds = true;
    std::string openError;
    int closeCount = 0;
    int updateCount = 0;
    bool frameReady = false;

protected:
    void run() override {}
};

struct RenderCall {
    int planeHdmiId;
    int screenHdmiId;
    PlaneRenderer::InternalShaderParams params;
};

class FakePlaneRenderer : public PlaneRenderer {
public:
    explicit FakePlaneRenderer(std::vector<RenderCall>& calls) : m_calls(calls) {}
    void update(PlaneSettings& plane, ScreenOptions screen, InternalShaderParams params) override
    {
        m_calls.push_back({plane.hdmiId, screen.hdmiId, params});
    }
    // Draws nothing, so builds nothing.
    bool needsBuild(const PlaneSettings&) const override { return false; }

private:
    std::vector<RenderCall>& m_calls;
};

class FakeFactory : public PlaybackFactory {
public:
    std::unique_ptr<VideoPlayer> createVideoPlayer() override
    {
        auto player = std::make_unique<FakeVideoPlayer>();
        videos.push_back(player.get());
        return player;
    }
    std::unique_ptr<WebcamPlayer> createWebcamPlayer() override
    {
        auto player = std::make_unique<FakeWebcamPlayer>();
        webcams.push_back(player.get());
        return player;
    }
    std::unique_ptr<PlaneRenderer> createPlaneRenderer() override
    {
        return std::make_unique<FakePlaneRenderer>(renderCalls);
    }

    std::vector<FakeVideoPlayer*> videos;
    std::vector<FakeWebcamPlayer*> webcams;
    std::vector<RenderCall> renderCalls;
};

// Far beyond a check of the sources the tests use, on any machine.
constexpr std::chrono::minutes CHECK_BOUND{3};

const std::string GENERATIVE = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform float iTime;
uniform int analog0; // {"default": 3}
uniform float level; // {"default": 0.5}
void main()
{
    fragColor = vec4(level, fract(iTime), float(analog0), 1.0);
}
)";

// The engine on fake video and capture players and recording renderers, with real shader
// players, a real registry (no watcher, no network) and the panel link on fake hardware.
class PlaybackOperatorTest : public GlFixture {
protected:
    PlaybackOperatorTest()
        : m_work(m_root.makeRuntimeTree()), m_registry(Registry::Options{false, false}),
          m_deviceController(m_bus, m_registry, m_i2c, m_gpio), m_engine(m_registry, m_bus, m_deviceController, m_factory)
    {
        std::filesystem::copy(std::filesystem::path(TARSEL_SOURCE_DIR) / "shaders", m_work / "shaders",
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        writeFile(m_root / "shaders" / "generative" / "gen.frag", GENERATIVE);
        m_bus.subscribe<PlaybackEvent>([this](const PlaybackEvent& e) { events.push_back(e); });
        Settings& settings = m_registry.settings();
        settings.isHdmiOutputReady = true;
        settings.hdmiOutputs[0].name = "1920x1080/60Hz";
        settings.hdmiOutputs[0].connected = true;
        settings.hdmiOutputs[1].name = "1920x1080/60Hz";
        settings.hdmiOutputs[1].hdmiId = 1;
        settings.hdmiOutputs[1].connected = true;
    }

    void SetUp() override
    {
        GlFixture::SetUp();
        m_engine.initialize();
        ASSERT_TRUE(m_engine.isInitialized());
    }

    InputMappings& mappings() { return m_registry.inputMappings(); }
    Settings& settings() { return m_registry.settings(); }

    // Checks the files as the media scan does before a first use, so that the use finds their verdict.
    void checkBeforehand(const ShaderFiles& files)
    {
        const std::optional<ShaderSources> sources = ShaderSources::read(files);
        ASSERT_TRUE(sources) << files.fragment << " " << files.effect;
        ShaderCheck& check = m_registry.mediaPool().shaderCheck();
        check.check(*sources, {});
        ASSERT_NE(check.known(*sources), ShaderCheck::Verdict::Pending);
    }

    VideoInputConfig& stageVideo(int slot, int plane, const std::string& file = "../videos/a.mp4")
    {
        auto config = std::make_unique<VideoInputConfig>();
        config->fileName = file;
        config->planeId = plane;
        config->loopMode = VideoInputConfig::LM_NONE;
        mappings().clearInputConfig(slot);
        mappings().stageInputConfig(slot, std::move(config));
        return *mappings().getVideoInputConfig(slot, false);
    }

    ShaderInputConfig& stageShader(int slot, int plane, const std::string& file)
    {
        auto config = std::make_unique<ShaderInputConfig>();
        config->fileName = file;
        config->planeId = plane;
        mappings().clearInputConfig(slot);
        mappings().stageInputConfig(slot, std::move(config));
        return *mappings().getShaderInputConfig(slot, false);
    }

    HdmiInputConfig& stageLiveInput(int slot, int plane, int port)
    {
        auto config = std::make_unique<HdmiInputConfig>();
        config->hdmiPort = port;
        config->planeId = plane;
        mappings().clearInputConfig(slot);
        mappings().stageInputConfig(slot, std::move(config));
        return *mappings().getHdmiInputConfig(slot, false);
    }

    // The bus a slot was put on (the first start of a plane lands on bus 1).
    PlaneMixer2::Bus& slotBus(int plane, int slot)
    {
        PlaneMixer2& mixer = m_engine.planeMixer(plane);
        return mixer.getBus(0).slotId == slot ? mixer.getBus(0) : mixer.getBus(1);
    }

    std::string shaderPath() const { return "../shaders/generative/gen.frag"; }

    void trigger(int slot) { m_bus.publish(MediaSlotEvent(slot, true)); }

    int activePlayer(int slot)
    {
        const InputConfig* active = mappings().getInputConfig(slot, true);
        return active ? active->playerId : -1;
    }

    // Passes of the engine with the given time step; a picture is ready on every fake player.
    std::string runPasses(int passes, float dt)
    {
        testing::internal::CaptureStdout();
        for (int i = 0; i < passes; ++i)
            m_engine.update(dt);
        return testing::internal::GetCapturedStdout();
    }

    void allFramesReady()
    {
        for (auto* video : m_factory.videos)
            video->frameReady = true;
        for (auto* webcam : m_factory.webcams)
            webcam->frameReady = true;
    }

    TempDir m_root;
    std::filesystem::path m_work;
    ScopedWorkingDirectory m_cwd{m_work};
    EventBus m_bus;
    FakeI2c m_i2cFake;
    platform::HwioI2c m_i2c{m_i2cFake};
    HwioRecorder m_hardware;
    platform::HwioGpio m_gpio{std::make_unique<FakeGpioBackend>(m_hardware)};
    Registry m_registry;
    DeviceController m_deviceController;
    FakeFactory m_factory;
    PlaybackOperator m_engine;
    std::vector<PlaybackEvent> events;
};

} // namespace

TEST_F(PlaybackOperatorTest, RefusedStartsReportWhyAndStartNothing)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int type;
        std::string message;
    };
    const Case cases[] = {
        {"output set-up not ready", [&] { stageVideo(0, 0); settings().isHdmiOutputReady = false; },
         PlaybackEvent::NoDisplay, "Still scanning"},
        {"empty slot", [] {}, PlaybackEvent::NoMedia, "empty slot"},
        {"plane on a disconnected output", [&] { stageVideo(0, 0); settings().hdmiOutputs[0].name.clear(); },
         PlaybackEvent::NoDisplay, "No HDMI-OUT0"},
        {"plane on output 1", [&] { stageVideo(0, 2); m_registry.planes()[2].hdmiId = 1; settings().hdmiOutputs[1].name.clear(); },
         PlaybackEvent::NoDisplay, "No HDMI-OUT1"},
        {"shader that cannot load", [&] { stageShader(0, 0, "../shaders/generative/missing.frag"); },
         PlaybackEvent::FileNotSupported, "Shader not supported"},
        {"shader over the size limit", [&] {
             writeFile(m_root / "shaders" / "generative" / "big.frag",
                       paddedShaderSource(GENERATIVE, Shader::MAX_SOURCE_SIZE + 1));
             stageShader(0, 0, "../shaders/generative/big.frag");
         },
         PlaybackEvent::FileNotSupported, "Shader not supported"},
        {"capture not reported yet", [&] { stageLiveInput(0, 0, 0); },
         PlaybackEvent::InputNotReady, "Still scanning"},
        {"bridge input without 1080p30", [&] { stageLiveInput(0, 0, 1); settings().isHdmiInputReady = true; settings().useUvcCaptureDevice = false; },
         PlaybackEvent::NoDisplay, "No HDMI-IN1"},
        {"bridge port out of range", [&] { stageLiveInput(0, 0, 7); settings().isHdmiInputReady = true; settings().useUvcCaptureDevice = false; },
         PlaybackEvent::NoDisplay, "No HDMI-IN7"},
    };
    for (const auto& c : cases) {
        mappings().clearInputConfig(0);
        c.arrange();
        events.clear();
        testing::internal::CaptureStdout();
        trigger(0);
        testing::internal::GetCapturedStdout();

        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].type, c.type) << c.name;
        EXPECT_EQ(events[0].message, c.message) << c.name;
        EXPECT_EQ(mappings().getInputConfig(0, true), nullptr) << c.name;
        EXPECT_EQ(m_engine.planeMixer(0).getBus(0).playerId, -1) << c.name;

        settings().isHdmiOutputReady = true;
        settings().hdmiOutputs[0].name = settings().hdmiOutputs[1].name = "1920x1080/60Hz";
        settings().isHdmiInputReady = false;
        settings().useUvcCaptureDevice = true;
        m_registry.planes()[2].hdmiId = 0;
    }
}

// The open of a file ends in a later pass: its failure is told in that pass, with the player's
// reason, and the slot ends as a start that failed, the plane showing what it showed before.
TEST_F(PlaybackOperatorTest, AVideoThatCannotBeOpenedIsToldInThePassItsOpenEndsAndItsSlotEnds)
{
    struct Case {
        const char* name;
        std::string reason;
        std::string message;
    };
    const Case cases[] = {
        {"the player's reason", "No valid HEVC file.", "No valid HEVC file."},
        {"no reason", "", "File could not be opened."},
    };
    settings().fadeTime = 1.0f;
    stageVideo(0, 0, "../videos/shown.mp4");
    allFramesReady();
    trigger(0);
    runPasses(40, 0.05f);
    PlaneMixer2& mixer = m_engine.planeMixer(0);
    ASSERT_FLOAT_EQ(slotBus(0, 0).fade, 1.0f);
    for (const auto& c : cases) {
        for (auto* v : m_factory.videos) {
            v->openSucceeds = false;
            v->openError = c.reason;
            v->holdOpen = true;
        }
        stageVideo(1, 0, "../videos/broken.mp4");
        events.clear();
        trigger(1);
        FakeVideoPlayer& opening = *m_factory.videos[static_cast<size_t>(activePlayer(1))];
        runPasses(3, 0.05f);
        EXPECT_TRUE(events.empty()) << c.name << ": nothing is known while the file opens";
        EXPECT_EQ(mappings().getInputConfig(1, true)->playerId, activePlayer(1)) << c.name;
        EXPECT_FLOAT_EQ(slotBus(0, 0).fade, 1.0f) << c.name << ": the plane shows what it showed";

        opening.holdOpen = false;
        EXPECT_THAT(runPasses(1, 0.05f), testing::HasSubstr("Could not play!!\n")) << c.name;
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].type, PlaybackEvent::FileNotSupported) << c.name;
        EXPECT_EQ(events[0].message, c.message) << c.name;
        EXPECT_FALSE(opening.isPlaying()) << c.name;
        runPasses(1, 0.05f);
        EXPECT_EQ(mappings().getInputConfig(1, true), nullptr) << c.name << ": the slot has ended";
        EXPECT_EQ(mixer.getBus(mixer.latestBus()).slotId, 0) << c.name;
        runPasses(30, 0.05f);
        EXPECT_FLOAT_EQ(slotBus(0, 0).fade, 1.0f) << c.name << ": the slot before plays on in full";
        EXPECT_EQ(events.size(), 1u) << c.name;
    }
}

TEST_F(PlaybackOperatorTest, VideoStartTakesTheDurationAsOutPointAndConfiguresThePlayerBeforePlayOnceItsFileIsOpen)
{
    VideoInputConfig& staged = stageVideo(3, 1);
    staged.inPoint = 1.5;
    staged.outPoint = -1.0;
    staged.loopMode = VideoInputConfig::LM_BACKWARD;
    trigger(3);
    FakeVideoPlayer& player = *m_factory.videos[0];
    EXPECT_EQ(player.opened, (std::vector<std::string>{"../videos/a.mp4"}));
    EXPECT_TRUE(player.awaitsOpen());
    EXPECT_FALSE(player.isPlaying()) << "the file opens before the player plays it";
    EXPECT_EQ(activePlayer(3), 0) << "the slot starts at once";
    runPasses(1, 0.01f);

    ASSERT_TRUE(events.empty());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.loopModeBeforePlay, VideoInputConfig::LM_BACKWARD);
    EXPECT_DOUBLE_EQ(player.inPointBeforePlay, 1.5);
    EXPECT_EQ(player.loopMode, VideoInputConfig::LM_BACKWARD);
    EXPECT_DOUBLE_EQ(player.inPointSet, 1.5);
    EXPECT_DOUBLE_EQ(player.outPointSet, 12.0);
    const VideoInputConfig* active = mappings().getVideoInputConfig(3, true);
    ASSERT_NE(active, nullptr);
    EXPECT_DOUBLE_EQ(staged.outPoint, 12.0);
    EXPECT_DOUBLE_EQ(active->outPoint, 12.0);
    EXPECT_DOUBLE_EQ(active->duration, 12.0);
    EXPECT_DOUBLE_EQ(active->fps, 25.0);
    EXPECT_EQ(active->playerId, 0);
    EXPECT_EQ(staged.playerId, 0);
    EXPECT_EQ(m_engine.planeMixer(1).getBus(m_engine.planeMixer(1).latestBus()).slotId, 3);
}

TEST_F(PlaybackOperatorTest, PoolChoiceTakesTheLowestFreePlayerAndIgnoresAStartWhenAllAreHeld)
{
    // Two video slots on every plane, each in the middle of a crossfade: all eight players held.
    for (int plane = 0; plane < 4; ++plane) {
        stageVideo(plane * 2, plane);
        stageVideo(plane * 2 + 1, plane);
        trigger(plane * 2);
        trigger(plane * 2 + 1);
    }
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(activePlayer(slot), slot) << slot;

    stageVideo(20, 0);
    trigger(20);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(mappings().getInputConfig(20, true), nullptr);

    // A player that lost its bus this pass is still named by its playing slot and is skipped.
    stageVideo(21, 0);
    trigger(21);
    EXPECT_EQ(activePlayer(21), -1);

    // Shader players are searched among all ids: the first shader player is id 10.
    stageShader(40, 3, shaderPath());
    trigger(40);
    EXPECT_EQ(activePlayer(40), 10) << "shader players are not held by the video slots";
}

TEST_F(PlaybackOperatorTest, ShaderSlotsTakeShaderPlayersFromIdTen)
{
    stageShader(5, 0, shaderPath());
    stageShader(6, 1, shaderPath());
    trigger(5);
    trigger(6);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(activePlayer(5), 10);
    EXPECT_EQ(activePlayer(6), 11);
}

TEST_F(PlaybackOperatorTest, ALiveInputWhoseDeviceCannotBeOpenedIsRefusedAndLeavesThePlaneAsItWas)
{
    struct Case {
        const char* name;
        std::string playerError;
        std::string message;
    };
    const Case cases[] = {
        {"without a reason from the player", "", "No HDMI-IN1"},
        {"with the player's reason", "Device busy", "Device busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings().fadeTime = 0.5f;
        settings().isHdmiInputReady = true;
        settings().hdmiInputs[1].devicePath = "/dev/video6";
        stageVideo(0, 0);
        trigger(0);
        allFramesReady();
        runPasses(10, 0.1f);
        const PlaneMixer2& mixer = m_engine.planeMixer(0);
        const int latest = mixer.latestBus();
        ASSERT_EQ(mixer.getBus(latest).slotId, 0);
        ASSERT_FLOAT_EQ(mixer.getBus(latest).fade, 1.0f);

        FakeWebcamPlayer& webcam = *m_factory.webcams[1];
        webcam.openSucceeds = false;
        webcam.openError = c.playerError;
        stageLiveInput(5, 0, 1);
        events.clear();
        trigger(5);
        runPasses(10, 0.1f);

        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, PlaybackEvent::NoDisplay);
        EXPECT_EQ(events[0].message, c.message);
        EXPECT_EQ(mappings().getInputConfig(5, true), nullptr) << "the slot does not play";
        EXPECT_FALSE(webcam.isPlaying());
        EXPECT_EQ(mixer.latestBus(), latest);
        EXPECT_EQ(mixer.getBus(latest).slotId, 0);
        EXPECT_FLOAT_EQ(mixer.getBus(latest).fade, 1.0f) << "the previous source stays in full";
        EXPECT_EQ(mixer.getBus(1 - latest).playerId, -1);
        EXPECT_EQ(activePlayer(0), 0);

        // Once the device opens, the slot starts.
        webcam.openSucceeds = true;
        webcam.openError.clear();
        trigger(5);
        EXPECT_EQ(activePlayer(5), 9);
        trigger(5);
        trigger(0);
        runPasses(20, 0.1f);
        webcam.close();
    }
}

TEST_F(PlaybackOperatorTest, LiveInputsOfOnePortSharePlayerEightAndOpenTheDeviceOnce)
{
    settings().isHdmiInputReady = true;
    settings().hdmiInputs[0].devicePath = "/dev/video4";
    stageLiveInput(1, 0, 0);
    stageLiveInput(2, 1, 0);
    stageLiveInput(3, 2, 1);
    settings().hdmiInputs[1].devicePath = "/dev/video6";
    trigger(1);
    trigger(2);
    trigger(3);

    EXPECT_TRUE(events.empty());
    EXPECT_EQ(activePlayer(1), 8);
    EXPECT_EQ(activePlayer(2), 8);
    EXPECT_EQ(activePlayer(3), 9);
    EXPECT_EQ(m_factory.webcams[0]->opened, (std::vector<std::string>{"/dev/video4"}));
    EXPECT_EQ(m_factory.webcams[1]->opened, (std::vector<std::string>{"/dev/video6"}));

    // A faded-out live input leaves its capture player running for the other slots.
    trigger(1);
    runPasses(30, 0.1f);
    EXPECT_EQ(mappings().getInputConfig(1, true), nullptr);
    EXPECT_EQ(m_factory.webcams[0]->closeCount, 0);
    EXPECT_TRUE(m_factory.webcams[0]->isPlaying());
}

TEST_F(PlaybackOperatorTest, ShaderParametersAreMergedOrResetByTheChangedFlag)
{
    checkBeforehand(ShaderFiles::generative(shaderPath()));
    ShaderInputConfig& staged = stageShader(7, 0, shaderPath());
    trigger(7);
    ASSERT_EQ(activePlayer(7), 10);
    // The pass compiles it.
    runPasses(1, 0.1f);
    auto& level = std::get<FloatParameter>(staged.shaderConfig.params.at("level"));
    EXPECT_FLOAT_EQ(level.value, 0.5f);

    // The performer's value survives a start of an unchanged configuration.
    level.value = 0.9f;
    trigger(7);
    runPasses(5, 0.1f);
    trigger(7);
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(staged.shaderConfig.params.at("level")).value, 0.9f);

    // A replaced configuration starts from the shader's defaults.
    staged.changed = true;
    runPasses(1, 0.1f);
    ShaderInputConfig& restarted = *mappings().getShaderInputConfig(7, false);
    EXPECT_FALSE(restarted.changed);
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(restarted.shaderConfig.params.at("level")).value, 0.5f);
}

TEST_F(PlaybackOperatorTest, FirstPictureGatesTheFadeAndAFadedOutBusStopsItsSlot)
{
    settings().fadeTime = 0.5f;
    stageVideo(0, 0);
    trigger(0);
    FakeVideoPlayer& player = *m_factory.videos[0];
    const PlaneMixer2::Bus& bus = slotBus(0, 0);

    runPasses(3, 0.1f);
    EXPECT_FALSE(bus.hasPicture);

    player.frameReady = true;
    runPasses(1, 0.1f);
    EXPECT_TRUE(bus.hasPicture);
    EXPECT_NEAR(bus.fade, 0.2f, 1e-4f) << "the fade began with the first picture";
    runPasses(10, 0.1f);
    EXPECT_FLOAT_EQ(bus.fade, 1.0f);

    trigger(0);
    EXPECT_FLOAT_EQ(bus.fadeTarget, 0.0f);
    runPasses(4, 0.1f);
    EXPECT_NE(mappings().getInputConfig(0, true), nullptr);
    runPasses(2, 0.1f);
    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr);
    EXPECT_EQ(bus.playerId, -1);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(PlaybackOperatorTest, TogglingTheOlderBusTurnsItsFadeAround)
{
    settings().fadeTime = 1.0f;
    stageVideo(0, 0);
    stageVideo(1, 0);
    allFramesReady();
    trigger(0);
    runPasses(20, 0.1f);
    trigger(1);
    runPasses(3, 0.1f);
    PlaneMixer2& mixer = m_engine.planeMixer(0);
    ASSERT_EQ(mixer.getBus(mixer.latestBus()).slotId, 1);

    // Slot 0 is on the older bus: its trigger starts it again through a fresh player.
    trigger(0);
    EXPECT_EQ(mixer.getBus(mixer.latestBus()).slotId, 0);
    EXPECT_EQ(activePlayer(0), 2);

    // Slot 0 is now the latest: a trigger fades it out, and slot 1 back in.
    trigger(0);
    EXPECT_FLOAT_EQ(slotBus(0, 0).fadeTarget, 0.0f);
    EXPECT_FLOAT_EQ(slotBus(0, 1).fadeTarget, 1.0f);
    EXPECT_EQ(mixer.getBus(mixer.latestBus()).slotId, 1);
}

TEST_F(PlaybackOperatorTest, NonLoopingVideoFadesOutAtItsOutPointMinusTheFadeTime)
{
    settings().fadeTime = 0.2f;
    VideoInputConfig& staged = stageVideo(0, 0);
    staged.outPoint = 10.0;
    allFramesReady();
    trigger(0);
    FakeVideoPlayer& player = *m_factory.videos[0];
    runPasses(5, 0.1f);
    const PlaneMixer2::Bus& bus = slotBus(0, 0);

    player.time = 9.7;
    runPasses(1, 0.01f);
    EXPECT_FLOAT_EQ(bus.fadeTarget, 1.0f);
    player.time = 9.8;
    runPasses(1, 0.01f);
    EXPECT_FLOAT_EQ(bus.fadeTarget, 0.0f);
    trigger(0);
    runPasses(1, 0.01f);
    EXPECT_FLOAT_EQ(bus.fadeTarget, 0.0f) << "a trigger cannot undo the end while it holds";
    runPasses(30, 0.01f);
    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr);
}

TEST_F(PlaybackOperatorTest, EndRuleTable)
{
    struct Case {
        const char* name;
        VideoInputConfig::LoopMode loop;
        double outPoint;
        double fileDuration;
        bool streamEnds;
        bool fades;
    };
    const Case cases[] = {
        {"no loop, stream ended", VideoInputConfig::LM_NONE, 10.0, 12.0, true, true},
        {"no loop, playing", VideoInputConfig::LM_NONE, 10.0, 12.0, false, false},
        {"unknown duration does not end at once", VideoInputConfig::LM_NONE, 0.0, 0.0, false, false},
        {"looping backward does not end at its out point", VideoInputConfig::LM_BACKWARD, 10.0, 10.0, false, false},
        {"looping any does not end at its out point", VideoInputConfig::LM_ANY, 10.0, 10.0, false, false},
        {"looping file that could no longer be read", VideoInputConfig::LM_BACKWARD, 10.0, 12.0, true, true},
        {"looping any file that could no longer be read", VideoInputConfig::LM_ANY, 10.0, 12.0, true, true},
    };
    for (const auto& c : cases) {
        PlaybackOperator engine(m_registry, m_bus, m_deviceController, m_factory);
        m_factory.videos.clear();
        engine.initialize();
        VideoInputConfig& staged = stageVideo(0, 0);
        staged.loopMode = c.loop;
        staged.outPoint = c.outPoint;
        for (auto* v : m_factory.videos) {
            v->fileDuration = c.fileDuration;
            v->frameReady = !c.streamEnds;
        }
        engine.toggleMedia(0);
        FakeVideoPlayer& player = *m_factory.videos[0];
        testing::internal::CaptureStdout();
        engine.update(0.01f);
        if (c.streamEnds)
            player.endOfStream();
        engine.update(0.01f);
        testing::internal::GetCapturedStdout();
        PlaneMixer2& mixer = engine.planeMixer(0);
        EXPECT_EQ(mixer.getBus(mixer.latestBus()).fadeTarget == 0.0f, c.fades) << c.name;
        mappings().clearInputConfig(0);
    }
}

TEST_F(PlaybackOperatorTest, MenuEditsReachThePlayingVideoWithoutARestart)
{
    VideoInputConfig& staged = stageVideo(0, 0);
    staged.loopMode = VideoInputConfig::LM_BACKWARD;
    trigger(0);
    FakeVideoPlayer& player = *m_factory.videos[0];
    player.time = 3.25;
    staged.inPoint = 2.0;
    staged.outPoint = 8.0;
    staged.loopMode = VideoInputConfig::LM_ANY;
    staged.orientation = 3;
    staged.isPaused = true;
    runPasses(1, 0.1f);

    EXPECT_DOUBLE_EQ(player.inPointSet, 2.0);
    EXPECT_DOUBLE_EQ(player.outPointSet, 8.0);
    EXPECT_EQ(player.loopMode, VideoInputConfig::LM_ANY);
    EXPECT_TRUE(player.isPausedNow);
    EXPECT_EQ(player.effectiveOrientation(), 270);
    EXPECT_DOUBLE_EQ(staged.currentTime, 3.25);
    EXPECT_EQ(player.opened.size(), 1u);
}

TEST_F(PlaybackOperatorTest, ChangedSlotRestartsOnItsBusWithAFreshPlayer)
{
    settings().fadeTime = 0.2f;
    stageVideo(0, 0, "../videos/old.mp4");
    allFramesReady();
    trigger(0);
    runPasses(5, 0.1f);
    PlaneMixer2& mixer = m_engine.planeMixer(0);
    const int latest = mixer.latestBus();

    // The menus replace the staged configuration as a whole, which marks it changed.
    auto replacement = std::make_unique<VideoInputConfig>();
    replacement->fileName = "../videos/new.mp4";
    replacement->loopMode = VideoInputConfig::LM_NONE;
    mappings().stageInputConfig(0, std::move(replacement));
    runPasses(1, 0.1f);

    EXPECT_EQ(mixer.latestBus(), latest);
    EXPECT_EQ(mixer.getBus(latest).playerId, 1);
    EXPECT_FALSE(mappings().getInputConfig(0, false)->changed);
    EXPECT_EQ(m_factory.videos[1]->opened, (std::vector<std::string>{"../videos/new.mp4"}));
    EXPECT_FALSE(m_factory.videos[0]->isPlaying()) << "the old player is closed in the same pass";
    runPasses(1, 0.1f);
    EXPECT_TRUE(m_factory.videos[1]->isPlaying()) << "the new file has opened";

    // A restart whose file cannot be opened ends the slot, told in the pass its open ends; the
    // flag is cleared all the same.
    for (auto* v : m_factory.videos)
        v->openSucceeds = false;
    auto broken = std::make_unique<VideoInputConfig>();
    broken->fileName = "../videos/broken.mp4";
    mappings().stageInputConfig(0, std::move(broken));
    runPasses(1, 0.1f);
    EXPECT_FALSE(mappings().getInputConfig(0, false)->changed);
    EXPECT_TRUE(events.empty()) << "its file opens after the pass of the restart";
    runPasses(1, 0.1f);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, PlaybackEvent::FileNotSupported);
    runPasses(3, 0.1f);
    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(PlaybackOperatorTest, PlaneMoveStopsTheDestinationAndShowsTheSlotAtOnce)
{
    settings().isHdmiInputReady = true;
    stageVideo(0, 0);
    stageLiveInput(2, 1, 0);
    allFramesReady();
    trigger(0);
    trigger(2);
    runPasses(20, 0.1f);
    ASSERT_NE(mappings().getInputConfig(2, true), nullptr);

    mappings().getInputConfig(0, false)->planeId = 1;
    runPasses(1, 0.1f);

    EXPECT_EQ(mappings().getInputConfig(0, true)->planeId, 1);
    EXPECT_EQ(mappings().getInputConfig(2, true), nullptr);
    EXPECT_TRUE(m_factory.webcams[0]->isPlaying()) << "capture players stay open";
    const PlaneMixer2& destination = m_engine.planeMixer(1);
    const PlaneMixer2::Bus& shown = destination.getBus(destination.latestBus());
    EXPECT_EQ(shown.slotId, 0);
    EXPECT_EQ(shown.playerId, 0);
    EXPECT_FLOAT_EQ(shown.fade, 1.0f);
    EXPECT_EQ(m_engine.planeMixer(0).getBus(0).playerId, -1);
    EXPECT_EQ(m_engine.planeMixer(0).getBus(1).playerId, -1);
}

TEST_F(PlaybackOperatorTest, ThirdStartTakesTheOlderBusAndItsSlotIsStoppedNextPass)
{
    settings().fadeTime = 1.0f;
    stageVideo(0, 0);
    stageVideo(1, 0);
    stageVideo(2, 0);
    allFramesReady();
    trigger(0);
    runPasses(10, 0.1f);
    trigger(1);
    // Its file opens in the first pass; its fade begins in the next.
    runPasses(3, 0.1f);
    trigger(2);
    const std::string out = runPasses(1, 0.1f);

    EXPECT_NE(out.find("Delete Inactive Slot: 0\n"), std::string::npos) << out;
    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr);
    EXPECT_NE(mappings().getInputConfig(1, true), nullptr);
    EXPECT_NE(mappings().getInputConfig(2, true), nullptr);
    EXPECT_NE(activePlayer(2), 0) << "the player of the stopped slot was still named when slot 2 started";
}

TEST_F(PlaybackOperatorTest, ShaderSlotsGetTheLiveFloatValuesEveryPass)
{
    checkBeforehand(ShaderFiles::generative(shaderPath()));
    ShaderInputConfig& staged = stageShader(9, 0, shaderPath());
    trigger(9);
    settings().currentTime = 42.5f;
    settings().analog0 = 0.25f;
    runPasses(1, 0.1f);

    EXPECT_FLOAT_EQ(std::get<FloatParameter>(staged.shaderConfig.params.at("iTime")).value, 42.5f);
    // analog0 is an integer uniform here: it keeps its value.
    EXPECT_EQ(std::get<IntParameter>(staged.shaderConfig.params.at("analog0")).value, 3);
}

TEST_F(PlaybackOperatorTest, AfterARestartOfTheEnginePlayingSlotsAreStoppedInTheFirstPass)
{
    stageVideo(4, 0);
    trigger(4);
    ASSERT_NE(mappings().getInputConfig(4, true), nullptr);
    m_engine.finalize();
    m_factory.videos.clear();
    m_factory.webcams.clear();
    m_engine.initialize();
    m_engine.initialize();
    EXPECT_EQ(m_factory.videos.size(), 8u) << "a second initialize builds nothing";

    const std::string out = runPasses(1, 0.1f);
    EXPECT_NE(out.find("Delete Inactive Slot: 4\n"), std::string::npos);
    EXPECT_EQ(mappings().getInputConfig(4, true), nullptr);
}

TEST_F(PlaybackOperatorTest, TriggerOfAPlayingSlotActsOnThePlaneItPlaysOn)
{
    stageVideo(0, 0);
    allFramesReady();
    trigger(0);
    runPasses(3, 0.1f);
    mappings().getInputConfig(0, false)->planeId = 2;
    trigger(0);

    EXPECT_FLOAT_EQ(slotBus(0, 0).fadeTarget, 0.0f);
    EXPECT_EQ(m_engine.planeMixer(2).getBus(1).playerId, -1) << "no second start on the staged plane";
    EXPECT_EQ(m_factory.videos[1]->opened.size(), 0u);
}

TEST_F(PlaybackOperatorTest, OlderBusStillFadesOutWhenTheLatestBusHoldsNoPlayer)
{
    settings().fadeTime = 1.0f;
    stageVideo(0, 0);
    stageVideo(1, 0);
    allFramesReady();
    trigger(0);
    runPasses(15, 0.1f);
    // Slot 1's start takes the latest bus, then its slot is cleared from the menus.
    trigger(1);
    mappings().clearInputConfig(1);
    runPasses(15, 0.1f);

    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr) << "slot 0 reached the end of its fade";
    EXPECT_EQ(m_engine.planeMixer(0).getBus(0).playerId, -1);
    EXPECT_EQ(m_engine.planeMixer(0).getBus(1).playerId, -1) << "the cleared slot gave back its bus";
    EXPECT_FALSE(m_factory.videos[1]->isPlaying());
}

TEST_F(PlaybackOperatorTest, MovingASlotThatNoBusHoldsOnlyMovesItsPlane)
{
    stageVideo(0, 0);
    trigger(0);
    slotBus(0, 0) = PlaneMixer2::Bus{};
    m_engine.migrateActiveSlotPlane(0, 1);

    EXPECT_EQ(mappings().getInputConfig(0, true)->planeId, 1);
    EXPECT_EQ(mappings().getInputConfig(0, false)->planeId, 1);
    EXPECT_EQ(m_engine.planeMixer(1).getBus(0).playerId, -1);
    EXPECT_EQ(m_engine.planeMixer(1).getBus(1).playerId, -1);

    // Out-of-range planes and ids are refused without touching anything.
    m_engine.migrateActiveSlotPlane(0, 4);
    m_engine.migrateActiveSlotPlane(0, -1);
    EXPECT_EQ(mappings().getInputConfig(0, true)->planeId, 1);
    EXPECT_EQ(&m_engine.planeMixer(9), &m_engine.planeMixer(-2));
    mappings().getInputConfig(0, false)->planeId = 9;
    trigger(0);
    runPasses(1, 0.1f);
}

TEST_F(PlaybackOperatorTest, PanelStateRecordTable)
{
    m_i2cFake.addDevice(1, 0x08);
    ASSERT_TRUE(m_deviceController.connect("/dev/ttyACM0"));
    mappings().focusedBank = 1;
    mappings().focusedMediaButton = 7;
    settings().rotarySensitivity = 261;
    stageVideo(16 + 4, 0);
    stageVideo(16 + 1, 0);
    trigger(17);
    mappings().activateInputConfig(16 + 12);
    stageVideo(16 + 7, 1);
    trigger(23);
    m_bus.publish(EditModeEvent(2));
    runPasses(1, 0.1f);

    const auto writes = m_i2cFake.writes();
    ASSERT_FALSE(writes.empty());
    const std::vector<uint8_t> record = writes.back().bytes;
    ASSERT_EQ(record.size(), TarselDeviceState::SIZE);
    TarselDeviceState expected;
    expected.rotarySensitivity = 5;
    expected.bank = 1;
    expected.editButtons[2] = 1;
    expected.mediaButtonsStates[1] = 3;
    expected.mediaButtonsStates[4] = 1;
    expected.mediaButtonsStates[7] = 7;
    const auto expectedBytes = expected.bytes();
    EXPECT_EQ(record, std::vector<uint8_t>(expectedBytes.begin(), expectedBytes.end()));

    m_bus.publish(EditModeEvent(-1));
    mappings().focusedMediaButton = 4;
    mappings().clearInputConfig(20);
    runPasses(1, 0.1f);
    const std::vector<uint8_t> next = m_i2cFake.writes().back().bytes;
    TarselDeviceState second = expected;
    second.editButtons[2] = 0;
    second.mediaButtonsStates[4] = 4;
    second.mediaButtonsStates[7] = 3;
    const auto secondBytes = second.bytes();
    EXPECT_EQ(next, std::vector<uint8_t>(secondBytes.begin(), secondBytes.end()));
}

TEST_F(PlaybackOperatorTest, RenderPlaneDrawsPlanesOfThisOutputLowestFirstWithTheBusTextures)
{
    settings().volume = 3;
    m_registry.planes()[1].hdmiId = 1;
    stageVideo(0, 2);
    stageVideo(1, 0);
    stageVideo(2, 1);
    allFramesReady();
    trigger(0);
    trigger(1);
    trigger(2);
    // The files open in the first pass; their pictures count from the next.
    runPasses(2, 0.1f);
    settings().currentTime = 7.0f;
    m_factory.renderCalls.clear();
    m_engine.renderPlane(settings().hdmiOutputs[0]);

    ASSERT_EQ(m_factory.renderCalls.size(), 2u);
    const RenderCall& first = m_factory.renderCalls[0];
    EXPECT_EQ(first.screenHdmiId, 0);
    // A plane's first start lands on bus 1.
    EXPECT_TRUE(first.params.isTex1Valid);
    EXPECT_EQ(first.params.texture1, m_engine.mediaPlayer(1)->texture());
    EXPECT_FALSE(first.params.isTex0Valid);
    EXPECT_EQ(first.params.texture0, 0u);
    EXPECT_FLOAT_EQ(first.params.iTime, 7.0f);
    EXPECT_EQ(m_factory.renderCalls[1].params.texture1, m_engine.mediaPlayer(0)->texture());
    for (auto* v : m_factory.videos) {
        if (v->audioStream) {
            EXPECT_FLOAT_EQ(v->audioStream->volume(), 0.3f);
        }
    }

    m_factory.renderCalls.clear();
    m_engine.renderPlane(settings().hdmiOutputs[1]);
    ASSERT_EQ(m_factory.renderCalls.size(), 1u);
    EXPECT_EQ(m_factory.renderCalls[0].planeHdmiId, 1);
}

TEST_F(PlaybackOperatorTest, EffectReloadKeepsThePerformersValuesAndAFailedEffectGoesBackToTheLoadedOne)
{
    writeFile(m_root / "shaders" / "effect" / "fade.glsl",
              "uniform float amount; // {\"default\": 1.0}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.rgb *= amount; }\n");
    writeFile(m_root / "shaders" / "effect" / "broken.glsl", "void extMain(inout vec4 color, vec2 coord) { nope; }\n");
    writeFile(m_root / "shaders" / "effect" / "tint.glsl",
              "uniform float tint; // {\"default\": 0.5}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.r += tint; }\n");
    for (const char* checked : {"fade.glsl", "broken.glsl", "tint.glsl"})
        checkBeforehand(ShaderFiles::planeEffect(std::string("../shaders/effect/") + checked));
    PlaneSettings& plane = m_registry.planes()[0];
    const auto amount = [&plane]() -> float {
        const auto found = plane.shaderConfig.params.find("amount");
        if (found == plane.shaderConfig.params.end() || !std::holds_alternative<FloatParameter>(found->second))
            return -1.0f;
        return std::get<FloatParameter>(found->second).value;
    };
    // The choice, and the pass that loads it.
    const auto reload = [this, &plane](const std::string& file) {
        plane.extShaderFilename = file;
        testing::internal::CaptureStdout();
        m_bus.publish(EffectShaderEvent(0));
        m_engine.update(0.016f);
        return testing::internal::GetCapturedStdout();
    };

    reload("../shaders/effect/fade.glsl");
    ASSERT_FLOAT_EQ(amount(), 1.0f);
    std::get<FloatParameter>(plane.shaderConfig.params.at("amount")).value = 0.25f;
    EXPECT_TRUE(events.empty());

    for (const std::string failing : {"../shaders/effect/missing.glsl", "../shaders/effect/broken.glsl"}) {
        SCOPED_TRACE(failing);
        events.clear();
        testing::internal::CaptureStderr();
        const std::string printed = reload(failing);
        testing::internal::GetCapturedStderr();
        EXPECT_FLOAT_EQ(amount(), 0.25f) << "a failed load leaves the stored values alone";
        EXPECT_EQ(plane.extShaderFilename, "../shaders/effect/fade.glsl") << "the choice goes back to the loaded effect";
        EXPECT_EQ(printed, "Could not load custom FX: " + failing + "\n");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, PlaybackEvent::FileNotSupported);
        EXPECT_EQ(events[0].message, "FX could not be loaded");
    }
    events.clear();
    reload("../shaders/effect/fade.glsl");
    EXPECT_FLOAT_EQ(amount(), 0.25f) << "reloading the same effect keeps the value set";
    EXPECT_TRUE(events.empty());

    reload("../shaders/effect/tint.glsl");
    EXPECT_FLOAT_EQ(amount(), -1.0f) << "a loaded effect without the uniform drops it";
    EXPECT_TRUE(plane.shaderConfig.params.count("tint"));
}

// A plane's saved effect that cannot be loaded at a start (its file is not there now) draws the
// plane without it; its file and values stay in the settings, through a save, for the start at
// which it loads again.
TEST_F(PlaybackOperatorTest, ASavedEffectThatCannotBeLoadedKeepsItsFileAndValuesThroughASave)
{
    const std::filesystem::path effects = m_root / "shaders" / "effect";
    writeFile(effects / "fade.glsl",
              "uniform float amount; // {\"default\": 1.0, \"group\": \"Fade\"}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.rgb *= amount; }\n");
    const std::string fade = "../shaders/effect/fade.glsl";
    checkBeforehand(ShaderFiles::planeEffect(fade));
    const auto amountOf = [](const PlaneSettings& plane) -> float {
        const auto found = plane.shaderConfig.params.find("amount");
        if (found == plane.shaderConfig.params.end() || !std::holds_alternative<FloatParameter>(found->second))
            return -1.0f;
        return std::get<FloatParameter>(found->second).value;
    };
    PlaneSettings& plane = m_registry.planes()[1];
    plane.extShaderFilename = fade;
    testing::internal::CaptureStdout();
    m_bus.publish(EffectShaderEvent(1));
    m_engine.update(0.016f);
    testing::internal::GetCapturedStdout();
    ASSERT_FLOAT_EQ(amountOf(plane), 1.0f);
    std::get<FloatParameter>(plane.shaderConfig.params.at("amount")).value = 0.25f;

    std::filesystem::rename(effects / "fade.glsl", effects / "away.glsl");
    m_engine.finalize();
    events.clear();
    testing::internal::CaptureStdout();
    m_engine.initialize();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not load custom FX: " + fade + "\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "FX could not be loaded");
    EXPECT_EQ(plane.extShaderFilename, fade);
    EXPECT_FLOAT_EQ(amountOf(plane), 0.25f);
    EXPECT_EQ(plane.shaderConfig.groups.size(), 2u) << "the menu shows the built-in groups the plane draws with";

    testing::internal::CaptureStdout();
    ASSERT_TRUE(m_registry.save());
    Registry reread(Registry::Options{false, false});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reread.planes()[1].extShaderFilename, fade);
    EXPECT_FLOAT_EQ(amountOf(reread.planes()[1]), 0.25f);

    std::filesystem::rename(effects / "away.glsl", effects / "fade.glsl");
    m_engine.finalize();
    events.clear();
    testing::internal::CaptureStdout();
    m_engine.initialize();
    // Checked first at the value saved, which its first draw uses.
    EXPECT_TRUE(waitUntil(
        [&] {
            m_engine.update(0.016f);
            return !m_engine.awaitsChecks();
        },
        CHECK_BOUND));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(events.empty());
    EXPECT_FLOAT_EQ(amountOf(plane), 0.25f) << "the value set comes back with its effect";
    EXPECT_TRUE(plane.shaderConfig.groups.contains("Fade"));
}

namespace {

// The most memory this process has held so far, in kB; 0 when it cannot be read.
// AddressSanitizer keeps up to 256 MB of freed memory from reuse, to catch a use after its free; a
// bomb compiled in this process takes gigabytes.
#if defined(__SANITIZE_ADDRESS__)
constexpr long FREED_MEMORY_HELD_KB = 256 * 1024;
#else
constexpr long FREED_MEMORY_HELD_KB = 0;
#endif

long peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace

// Sources of a few hundred bytes that crash the GLSL compiler or make it eat the memory, as a
// slot's shader and as a plane's effect: the process lives, nothing starts and the refusal is told
// as for a source that does not compile, no pass is held for long and the memory stays.
TEST_F(PlaybackOperatorTest, MacroBombsAreRefusedWithoutHoldingThePassesOrTheMemory)
{
    struct Bomb {
        const char* name;
        MacroGrowth growth;
        int levels;
    };
    const Bomb bombs[] = {
        {"chained18", MacroGrowth::Chained, 18},
        {"doubling20", MacroGrowth::Doubling, 20},
        {"doubling24", MacroGrowth::Doubling, 24},
    };
    const long peakBefore = peakResidentKb();
    ASSERT_GT(peakBefore, 0);
    std::chrono::steady_clock::duration longestPass{};
    std::string log;
    // The start, then passes until its verdict has been acted on, and the pass that ends a slot.
    const auto pass = [&](const std::function<void()>& start) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto timed = [&](const std::function<void()>& step) {
            const auto begin = std::chrono::steady_clock::now();
            step();
            longestPass = std::max(longestPass, std::chrono::steady_clock::now() - begin);
        };
        timed([&] {
            start();
            m_engine.update(0.016f);
        });
        EXPECT_TRUE(waitUntil(
            [&] {
                timed([&] { m_engine.update(0.016f); });
                return !m_engine.awaitsChecks();
            },
            CHECK_BOUND));
        timed([&] { m_engine.update(0.016f); });
        log += testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
    };
    PlaneSettings& plane = m_registry.planes()[0];
    for (const Bomb& bomb : bombs) {
        const std::string shader = "../shaders/generative/" + std::string(bomb.name) + ".frag";
        const std::string effect = "../shaders/effect/" + std::string(bomb.name) + ".glsl";
        writeFile(m_work / shader, generativeMacroBomb(bomb.growth, bomb.levels));
        writeFile(m_work / effect, effectMacroBomb(bomb.growth, bomb.levels));

        stageShader(0, 0, shader);
        events.clear();
        pass([&] { trigger(0); });
        ASSERT_EQ(events.size(), 1u) << bomb.name;
        EXPECT_EQ(events[0].type, PlaybackEvent::FileNotSupported) << bomb.name;
        EXPECT_EQ(events[0].message, "Shader not supported") << bomb.name;
        EXPECT_EQ(mappings().getInputConfig(0, true), nullptr) << bomb.name;

        plane.extShaderFilename = effect;
        events.clear();
        pass([&] { m_bus.publish(EffectShaderEvent(0)); });
        ASSERT_EQ(events.size(), 1u) << bomb.name;
        EXPECT_EQ(events[0].message, "FX could not be loaded") << bomb.name;
        EXPECT_EQ(plane.extShaderFilename, "") << bomb.name << ": the plane keeps drawing without an effect";
        EXPECT_THAT(log, testing::HasSubstr("Shader check refused " + shader + ": "));
        EXPECT_THAT(log, testing::HasSubstr("Shader check refused " + effect + ": "));
    }
    EXPECT_LT(longestPass, std::chrono::seconds(2));
    EXPECT_LT(peakResidentKb() - peakBefore, 256 * 1024 + FREED_MEMORY_HELD_KB) << "kB more at the peak";

    // The verdicts stay for the next starts.
    ShaderCheck& check = m_registry.mediaPool().shaderCheck();
    EXPECT_EQ(check.known(*ShaderSources::read(ShaderFiles::generative("../shaders/generative/chained18.frag"))),
              ShaderVerdicts::Verdict::Unsafe);
    EXPECT_EQ(check.known(*ShaderSources::read(ShaderFiles::planeEffect("../shaders/effect/doubling20.glsl"))),
              ShaderVerdicts::Verdict::Unsafe);

    stageShader(0, 0, shaderPath());
    events.clear();
    pass([&] { trigger(0); });
    EXPECT_TRUE(events.empty());
    EXPECT_NE(mappings().getInputConfig(0, true), nullptr) << "an ordinary shader still plays";
}

namespace {

// A check still running at this ends without a verdict: far beyond what the gated checker needs
// once let through, so that only a check nobody lets through reaches it.
constexpr std::chrono::minutes GATED_BACKSTOP{2};

ShaderCheck::Limits gatedLimits()
{
    ShaderCheck::Limits limits;
    limits.backstop = GATED_BACKSTOP;
    return limits;
}

// A second engine on the same registry, with an event bus of its own and a checker that answers
// only when the test lets it through.
class PlaybackOperatorGatedCheckTest : public PlaybackOperatorTest {
protected:
    void SetUp() override
    {
        PlaybackOperatorTest::SetUp();
        m_gatedBus.subscribe<PlaybackEvent>([this](const PlaybackEvent& e) { events.push_back(e); });
        m_gated.initialize();
        ASSERT_TRUE(m_gated.isInitialized());
    }

    static ShaderSources sourcesOf(const ShaderFiles& files)
    {
        const std::optional<ShaderSources> sources = ShaderSources::read(files);
        return sources ? *sources : ShaderSources{};
    }

    bool verdictsArrive(const std::vector<ShaderSources>& all)
    {
        return waitUntil(
            [&] {
                return std::none_of(all.begin(), all.end(), [&](const ShaderSources& sources) {
                    return m_check.known(sources) == ShaderCheck::Verdict::Pending;
                });
            },
            CHECK_BOUND);
    }

    std::string gatedPublish(const auto& event)
    {
        testing::internal::CaptureStdout();
        m_gatedBus.publish(event);
        return testing::internal::GetCapturedStdout();
    }

    std::string gatedPasses(int passes)
    {
        testing::internal::CaptureStdout();
        for (int i = 0; i < passes; ++i)
            m_gated.update(0.016f);
        return testing::internal::GetCapturedStdout();
    }

    PlaneMixer2::Bus& gatedBus(int plane, int slot)
    {
        PlaneMixer2& mixer = m_gated.planeMixer(plane);
        return mixer.getBus(0).slotId == slot ? mixer.getBus(0) : mixer.getBus(1);
    }

    ShaderPlayer* gatedShaderPlayer(int slot) { return dynamic_cast<ShaderPlayer*>(m_gated.mediaPlayer(activePlayer(slot))); }

    // An engine of its own whose checker is a script of the test's (after reading its input), on a
    // board whose load the test sets; its events go to the test's.
    struct ScriptedBoard {
        ScriptedBoard(PlaybackOperatorGatedCheckTest& test, const std::string& program)
            : check(program, gatedLimits(), [this] { return load.load(); }),
              engine(test.m_registry, bus, test.m_deviceController, test.m_factory, check)
        {
            bus.subscribe<PlaybackEvent>([&test](const PlaybackEvent& e) { test.events.push_back(e); });
            engine.initialize();
        }
        ~ScriptedBoard() { engine.finalize(); }

        // A trigger of the slot, and the passes after its sources' verdict; what they printed.
        std::string trigger(int slot, const ShaderSources& sources)
        {
            testing::internal::CaptureStdout();
            bus.publish(MediaSlotEvent(slot, true));
            EXPECT_TRUE(waitUntil([&] { return check.known(sources) != ShaderCheck::Verdict::Pending; }, CHECK_BOUND));
            for (int i = 0; i < 3; ++i)
                engine.update(0.016f);
            return testing::internal::GetCapturedStdout();
        }

        std::atomic<size_t> load{8};
        ShaderCheck check;
        EventBus bus;
        PlaybackOperator engine;
    };
    std::unique_ptr<ScriptedBoard> scriptedBoard(const std::string& body)
    {
        const std::filesystem::path program = m_root / ("checker" + std::to_string(m_scripts++) + ".sh");
        writeFile(program, "#!/bin/sh\ncat > /dev/null\n" + body + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return std::make_unique<ScriptedBoard>(*this, program.string());
    }

    GatedChecker m_gate{m_root.path()};
    ShaderCheck m_check{m_gate.program(), gatedLimits()};
    EventBus m_gatedBus;
    PlaybackOperator m_gated{m_registry, m_gatedBus, m_deviceController, m_factory, m_check};
    int m_scripts = 0;
};

} // namespace

// A first use of a shader never checked holds no pass: the slot starts at once, without a
// picture, and plays from the pass after its verdict. The checker cannot answer before the test
// opens its gate, so every pass that returned before then did not wait for it.
TEST_F(PlaybackOperatorGatedCheckTest, AFirstUseStartsTheSlotAtOnceAndPlaysItFromThePassAfterItsVerdict)
{
    const ShaderSources sources = sourcesOf(ShaderFiles::generative(shaderPath()));
    stageShader(0, 0, shaderPath());
    gatedPublish(MediaSlotEvent(0, true));
    ShaderPlayer* player = gatedShaderPlayer(0);
    ASSERT_NE(player, nullptr) << "the slot starts without its verdict";
    EXPECT_EQ(m_check.known(sources), ShaderCheck::Verdict::Pending);

    const std::string printed = gatedPasses(5);
    EXPECT_EQ(m_check.known(sources), ShaderCheck::Verdict::Pending) << "the passes ran while the check waited";
    EXPECT_EQ(gatedShaderPlayer(0), player);
    EXPECT_FALSE(gatedBus(0, 0).hasPicture) << "the slot shows as starting";
    EXPECT_THAT(printed, testing::Not(testing::HasSubstr("Load Custom Shader")));
    EXPECT_TRUE(player->shaderConfig().params.empty()) << "nothing compiled before the verdict";
    EXPECT_TRUE(events.empty());

    m_gate.open();
    ASSERT_TRUE(verdictsArrive({sources}));
    EXPECT_EQ(m_check.known(sources), ShaderCheck::Verdict::Safe);
    EXPECT_THAT(gatedPasses(1), testing::HasSubstr("Load Custom Shader: " + shaderPath() + "\n"));
    EXPECT_TRUE(mappings().getShaderInputConfig(0, false)->shaderConfig.params.contains("level"))
        << "the slot takes the parameters of what was compiled";
    gatedPasses(1);
    EXPECT_TRUE(gatedBus(0, 0).hasPicture);
    EXPECT_TRUE(events.empty());
}

// A slot let go before its verdict compiles nothing; one whose sources are refused ends as a
// start that failed, told as one.
TEST_F(PlaybackOperatorGatedCheckTest, ASlotLetGoBeforeItsVerdictCompilesNothingAndARefusedOneEnds)
{
    const std::string refused = "../shaders/generative/refused.frag";
    writeFile(m_root / "shaders" / "generative" / "refused.frag",
              GENERATIVE + "// " + GatedChecker::REFUSED_MARK + "\n");
    stageShader(0, 0, shaderPath());
    stageShader(1, 1, refused);
    gatedPublish(MediaSlotEvent(0, true));
    gatedPublish(MediaSlotEvent(1, true));
    ShaderPlayer* letGo = gatedShaderPlayer(0);
    ShaderPlayer* refusedPlayer = gatedShaderPlayer(1);
    ASSERT_NE(letGo, nullptr);
    ASSERT_NE(refusedPlayer, nullptr);
    gatedPasses(1);
    gatedPublish(MediaSlotEvent(0, true));
    gatedPasses(2);
    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr) << "slot 0 is let go before its verdict";

    m_gate.open();
    ASSERT_TRUE(verdictsArrive({sourcesOf(ShaderFiles::generative(shaderPath())),
                                sourcesOf(ShaderFiles::generative(refused))}));
    const std::string printed = gatedPasses(3);
    EXPECT_THAT(printed, testing::Not(testing::HasSubstr("Load Custom Shader")));
    EXPECT_TRUE(letGo->shaderConfig().params.empty());
    EXPECT_TRUE(refusedPlayer->shaderConfig().params.empty());
    EXPECT_EQ(mappings().getInputConfig(1, true), nullptr) << "the refused slot has ended";
    EXPECT_EQ(m_gated.planeMixer(1).getBus(0).playerId, -1);
    EXPECT_EQ(m_gated.planeMixer(1).getBus(1).playerId, -1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, PlaybackEvent::FileNotSupported);
    EXPECT_EQ(events[0].message, "Shader not supported");
}

// An effect awaiting its check leaves the plane drawing as it does and stays chosen; the pass
// after its verdict loads it if the plane still wants it. A refusal then takes back a choice just
// made, but never a plane's saved effect.
TEST_F(PlaybackOperatorGatedCheckTest, AnEffectAwaitingItsCheckKeepsThePlaneAsItIsAndComesUpAfterItsVerdict)
{
    const std::filesystem::path effects = m_root / "shaders" / "effect";
    writeFile(effects / "fade.glsl", "uniform float amount; // {\"default\": 0.75, \"group\": \"Fade\"}\n"
                                     "void extMain(inout vec4 color, vec2 coord) { color.rgb *= amount; }\n");
    writeFile(effects / "tint.glsl", "uniform float tint; // {\"default\": 0.5}\n"
                                     "void extMain(inout vec4 color, vec2 coord) { color.r += tint; }\n");
    const std::string refusedSource = std::string("// ") + GatedChecker::REFUSED_MARK + "\n"
                                      "void extMain(inout vec4 color, vec2 coord) { color.g = 0.0; }\n";
    writeFile(effects / "saved.glsl", refusedSource);
    writeFile(effects / "chosen.glsl", "// chosen\n" + refusedSource);
    const std::string fade = "../shaders/effect/fade.glsl";
    const std::string tint = "../shaders/effect/tint.glsl";
    const std::string saved = "../shaders/effect/saved.glsl";
    const std::string chosen = "../shaders/effect/chosen.glsl";
    std::vector<PlaneSettings>& planes = m_registry.planes();

    planes[2].extShaderFilename = saved;
    m_gated.finalize();
    testing::internal::CaptureStdout();
    m_gated.initialize();
    testing::internal::GetCapturedStdout();
    planes[0].extShaderFilename = fade;
    gatedPublish(EffectShaderEvent(0));
    planes[1].extShaderFilename = tint;
    gatedPublish(EffectShaderEvent(1));
    planes[1].extShaderFilename.clear();
    gatedPublish(EffectShaderEvent(1));
    planes[3].extShaderFilename = chosen;
    gatedPublish(EffectShaderEvent(3));

    gatedPasses(3);
    EXPECT_EQ(planes[0].extShaderFilename, fade) << "the choice stays while its check runs";
    EXPECT_FALSE(planes[0].shaderConfig.groups.contains("Fade")) << "the plane draws as it did";
    EXPECT_EQ(planes[2].extShaderFilename, saved);
    EXPECT_EQ(planes[3].extShaderFilename, chosen);
    EXPECT_TRUE(events.empty());

    m_gate.open();
    ASSERT_TRUE(verdictsArrive({sourcesOf(ShaderFiles::planeEffect(fade)), sourcesOf(ShaderFiles::planeEffect(tint)),
                                sourcesOf(ShaderFiles::planeEffect(saved)), sourcesOf(ShaderFiles::planeEffect(chosen))}));
    const std::string printed = gatedPasses(1);
    ASSERT_TRUE(planes[0].shaderConfig.groups.contains("Fade"));
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(planes[0].shaderConfig.params.at("amount")).value, 0.75f);
    EXPECT_FALSE(planes[1].shaderConfig.params.contains("tint")) << "an effect no longer wanted is not loaded";
    EXPECT_EQ(planes[2].extShaderFilename, saved) << "a saved effect refused stays in the settings";
    EXPECT_EQ(planes[3].extShaderFilename, "") << "a choice refused goes back to what the plane draws";
    EXPECT_EQ(printed, "Could not load custom FX: " + saved + "\nCould not load custom FX: " + chosen + "\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message, "FX could not be loaded");
    EXPECT_EQ(events[1].message, "FX could not be loaded");
}

// A saved effect whose check ends without a verdict (the board too busy for the check to finish) is
// told once and kept: the plane draws without it, and loads it in the pass after a later check of
// the same bytes, as the scan makes, passes. The gate keeps the first check from answering before
// its backstop, however fast the machine.
TEST_F(PlaybackOperatorGatedCheckTest, AnEffectLeftWithoutAVerdictComesUpAfterALaterCheckPasses)
{
    writeFile(m_root / "shaders" / "effect" / "fade.glsl",
              "uniform float amount; // {\"default\": 0.75, \"group\": \"Fade\"}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.rgb *= amount; }\n");
    const std::string fade = "../shaders/effect/fade.glsl";
    const ShaderSources sources = sourcesOf(ShaderFiles::planeEffect(fade));
    ShaderCheck shortCheck{m_gate.program(), {.backstop = std::chrono::milliseconds(200)}};
    EventBus bus;
    bus.subscribe<PlaybackEvent>([this](const PlaybackEvent& e) { events.push_back(e); });
    PlaybackOperator engine{m_registry, bus, m_deviceController, m_factory, shortCheck};
    PlaneSettings& plane = m_registry.planes()[0];
    plane.extShaderFilename = fade;
    testing::internal::CaptureStdout();
    engine.initialize();
    ASSERT_TRUE(waitUntil([&] { return shortCheck.known(sources) != ShaderCheck::Verdict::Pending; }, CHECK_BOUND));
    ASSERT_EQ(shortCheck.known(sources), ShaderCheck::Verdict::Unknown);
    for (int i = 0; i < 3; ++i)
        engine.update(0.016f);
    const std::string told = testing::internal::GetCapturedStdout();
    const std::string line = "Could not load custom FX: " + fade + "\n";
    EXPECT_THAT(told, testing::HasSubstr(line));
    EXPECT_EQ(told.find(line), told.rfind(line)) << "told once";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "FX could not be loaded");
    EXPECT_EQ(plane.extShaderFilename, fade);
    EXPECT_FALSE(plane.shaderConfig.groups.contains("Fade"));
    EXPECT_FALSE(engine.awaitsChecks()) << "nothing waits on a check that has ended";

    m_gate.open();
    ASSERT_TRUE(waitUntil(
        [&] {
            shortCheck.check(sources, {});
            return shortCheck.known(sources) == ShaderCheck::Verdict::Safe;
        },
        CHECK_BOUND));
    testing::internal::CaptureStdout();
    engine.update(0.016f);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(plane.shaderConfig.groups.contains("Fade")) << "the effect loads once its bytes have passed";
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(plane.shaderConfig.params.at("amount")).value, 0.75f);
    EXPECT_EQ(plane.extShaderFilename, fade);
    EXPECT_EQ(events.size(), 1u);
    engine.finalize();
}

// A shader refused for what its build cost while the board was busy plays when it is triggered
// again once the load has gone: the trigger on the calmer board has it judged again. The checker
// refuses it at its first run, as a board too busy for its processor time would, and passes it
// after; the load the check sees is the test's.
TEST_F(PlaybackOperatorGatedCheckTest, AShaderRefusedForItsCostOnABusyBoardPlaysWhenTriggeredOnceTheLoadHasGone)
{
    const std::string once = (m_root / "refused-once").string();
    const std::unique_ptr<ScriptedBoard> board =
        scriptedBoard("[ -e " + once + " ] && exit " + std::to_string(ShaderCheck::EXIT_COMPILED) + "\ntouch " + once +
                      "\nexit " + std::to_string(ShaderCheck::EXIT_SLOW));
    ShaderCheck& check = board->check;
    const ShaderSources sources = sourcesOf(ShaderFiles::generative(shaderPath()));
    stageShader(0, 0, shaderPath());
    testing::internal::CaptureStderr();
    EXPECT_THAT(board->trigger(0, sources), testing::HasSubstr("Could not open custom shader!!"));
    EXPECT_EQ(check.known(sources), ShaderCheck::Verdict::Unsafe);
    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr) << "the refused slot has ended";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Shader not supported");

    board->load = 0;
    EXPECT_THAT(board->trigger(0, sources), testing::HasSubstr("Load Custom Shader: " + shaderPath() + "\n"));
    const std::string again = "Shader check of " + shaderPath() + " is made again: it was refused on a busier board";
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(again));
    EXPECT_EQ(check.known(sources), ShaderCheck::Verdict::Safe);
    ASSERT_NE(mappings().getInputConfig(0, true), nullptr) << "the slot plays";
    PlaneMixer2& mixer = board->engine.planeMixer(0);
    EXPECT_TRUE(mixer.getBus(0).slotId == 0 ? mixer.getBus(0).hasPicture : mixer.getBus(1).hasPicture);
    EXPECT_EQ(events.size(), 1u);
}

// A shader refused for its cost however calm the board is judged again once in a run: the
// triggers after that, on a board calmer still, are refused by the verdict kept, without a check.
TEST_F(PlaybackOperatorGatedCheckTest, AShaderRefusedForItsCostOnAnyBoardIsJudgedAgainOnceInARun)
{
    const std::string runs = (m_root / "costly-runs").string();
    const std::unique_ptr<ScriptedBoard> board =
        scriptedBoard("echo >> " + runs + "\nexit " + std::to_string(ShaderCheck::EXIT_SLOW));
    const ShaderSources sources = sourcesOf(ShaderFiles::generative(shaderPath()));
    stageShader(0, 0, shaderPath());
    testing::internal::CaptureStderr();
    // Other tasks ready at each trigger; one is never twice as many as the processors.
    for (const size_t load : {8, 1, 0, 0}) {
        SCOPED_TRACE(load);
        board->load = load;
        EXPECT_THAT(board->trigger(0, sources), testing::HasSubstr("Could not open custom shader!!"));
        EXPECT_EQ(mappings().getInputConfig(0, true), nullptr);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(runs), "\n\n") << "checked at the first trigger, and again once on the calmer board";
    ASSERT_EQ(events.size(), 4u);
    for (const PlaybackEvent& event : events)
        EXPECT_EQ(event.message, "Shader not supported");
}

namespace {

// One draw the engine measured, as its meter told it.
struct MeteredDraw {
    int pass = 0;
    std::string who;
    DrawCost cost;
};

// Costs of a board the test machine is not, told for each draw of one player or renderer in
// place of what it took, by the number of its draw (from 0).
using ReplayedCosts = std::function<DrawCost(int draw)>;

DrawCost costOf(double seconds, double held = -1.0)
{
    return DrawCost{std::chrono::duration<double>{seconds}, std::chrono::duration<double>{held < 0.0 ? seconds : held},
                    false, std::chrono::duration<double>{0.0}};
}

// The renderer's own meter, with every cost it tells written down; for those the test replays
// costs of, the replayed cost.
class RecordingMeter : public DrawMeter {
public:
    RecordingMeter(std::vector<MeteredDraw>& log, const std::map<std::string, ReplayedCosts>& replays, const int& pass,
                   std::string who)
        : m_log(log), m_replays(replays), m_pass(pass), m_who(std::move(who))
    {
    }
    void begin() override { m_meter.begin(); }
    void end(bool built) override
    {
        m_meter.end(built);
        m_cost = m_meter.take();
        const auto replay = m_replays.find(m_who);
        if (m_cost && replay != m_replays.end()) {
            m_cost = replay->second(m_draws++);
            m_cost->built = built;
        }
        if (m_cost)
            m_log.push_back({m_pass, m_who, *m_cost});
    }
    std::optional<DrawCost> take() override { return std::exchange(m_cost, std::nullopt); }

private:
    FinishingDrawMeter m_meter;
    std::vector<MeteredDraw>& m_log;
    const std::map<std::string, ReplayedCosts>& m_replays;
    const int& m_pass;
    std::string m_who;
    int m_draws = 0;
    std::optional<DrawCost> m_cost;
};

// The real players and renderers, their draws measured on the record: "player 0" to "player 7"
// are the shader players (ids 10 to 17), "plane 0" to "plane 3" the renderers.
class MeteredFactory : public PlaybackFactory {
public:
    std::unique_ptr<ShaderPlayer> createShaderPlayer() override
    {
        return std::make_unique<ShaderPlayer>(meter("player " + std::to_string(m_players++)));
    }
    std::unique_ptr<PlaneRenderer> createPlaneRenderer() override
    {
        return std::make_unique<PlaneRenderer>(meter("plane " + std::to_string(m_planes++)));
    }

    std::vector<MeteredDraw> draws;
    // By who draws.
    std::map<std::string, ReplayedCosts> replays;
    int pass = 0;

private:
    std::unique_ptr<DrawMeter> meter(std::string who)
    {
        return std::make_unique<RecordingMeter>(draws, replays, pass, std::move(who));
    }

    int m_players = 0;
    int m_planes = 0;
};

// A bound short enough that the tests' costly shaders reach it in a few passes of a second or
// less. The allowance is the show's: a pass of two sources and two planes at full size costs more
// together than a shorter one on two processors of a software renderer, and a pass over its
// allowance is judged by what the outputs waited, which a busy machine stretches many times. The
// wall-clock hold that stops a source outright is left far above what any draw takes on a busy
// machine under a sanitizer: the renderer's time alone decides here.
const DrawGuardLimits SHORT_LIMITS{DrawGuardLimits{}.allowance, std::chrono::milliseconds(300),
                                   std::chrono::seconds(60)};

// A generative shader whose loop is counted by the show's time: nothing at its start (as its check
// draws it), twice as costly each second after.
const std::string TIME_LOOP = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform float iTime;
void main()
{
    int count = int(exp2(min(iTime, 14.0)));
    float v = 0.0;
    for (int i = 0; i < count; ++i)
        v += sin(texCoord.x * float(i));
    fragColor = vec4(fract(v), 0.0, 0.0, 1.0);
}
)";

// An effect whose loop is counted by its own parameter, raised within its range on the FX page;
// it paints the picture's blue full.
const std::string PARAMETER_LOOP =
    "uniform int loops; // {\"name\": \"Loops\", \"default\": 1, \"min\": 1, \"max\": 60000, \"group\": \"Heavy\"}\n"
    "void extMain(inout vec4 color, vec2 coord)\n"
    "{\n"
    "    float v = 0.0;\n"
    "    for (int i = 0; i < loops; ++i)\n"
    "        v += sin(coord.x * float(i));\n"
    "    color.b = step(-1e30, v);\n"
    "}\n";

// The engine on real shader players, plane renderers and video players, drawing both outputs in
// full size every pass; the checker answers once its gate is open.
class PlaybackOperatorMeteredTest : public PlaybackOperatorTest {
protected:
    PlaybackOperatorMeteredTest() : m_check2(m_gate2.program(), gatedLimits()) {}
    // With another checker than the gated one.
    PlaybackOperatorMeteredTest(const std::string& checker, ShaderCheck::Limits checkLimits)
        : m_check2(checker, checkLimits)
    {
    }

    void SetUp() override
    {
        PlaybackOperatorTest::SetUp();
        const std::filesystem::path generative = m_root / "shaders" / "generative";
        writeFile(generative / "time-loop.frag", TIME_LOOP);
        writeFile(generative / "red.frag", solidShader(1.0f, 0.0f, 0.0f));
        writeFile(generative / "green.frag", solidShader(0.0f, 1.0f, 0.0f));
        writeFile(m_root / "shaders" / "effect" / "parameter-loop.glsl", PARAMETER_LOOP);
        m_registry.planes()[1].hdmiId = 1;
        settings().fadeTime = 0.0f;
        m_bus2.subscribe<PlaybackEvent>([this](const PlaybackEvent& e) { messages.push_back(e.message); });
        testing::internal::CaptureStdout();
        m_real.initialize();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(m_real.isInitialized());
        ASSERT_TRUE(m_outputs[0].complete() && m_outputs[1].complete());
    }

    void TearDown() override { m_real.finalize(); }

    void start(int slot, int plane, const std::string& file)
    {
        stageShader(slot, plane, "../shaders/generative/" + file);
        publish(MediaSlotEvent(slot, true));
    }

    void chooseEffect(int plane, const std::string& file)
    {
        m_registry.planes()[plane].extShaderFilename = file.empty() ? "" : "../shaders/effect/" + file;
        publish(EffectShaderEvent(plane));
    }

    // The demo shader under the demo effect, checked as soon as asked.
    void startDemoShowOnPlane0()
    {
        m_gate2.open();
        stageShader(0, 0, "shaders/demo/generative/plasma.frag");
        publish(MediaSlotEvent(0, true));
        m_registry.planes()[0].extShaderFilename = "shaders/demo/effect/kaleidoscope.glsl";
        publish(EffectShaderEvent(0));
    }

    void publish(const auto& event)
    {
        testing::internal::CaptureStdout();
        m_bus2.publish(event);
        testing::internal::GetCapturedStdout();
    }

    // One main-loop pass, the show's time moved on by the step.
    void pass(float timeStep = 0.0f)
    {
        ++m_factory2.pass;
        settings().currentTime += timeStep;
        testing::internal::CaptureStdout();
        m_real.update(1.0f / 60.0f);
        for (int output = 0; output < 2; ++output) {
            m_outputs[output].bind();
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            m_real.renderPlane(settings().hdmiOutputs[static_cast<size_t>(output)]);
        }
        printed += testing::internal::GetCapturedStdout();
    }

    // Passes until nothing waits for its check or its build.
    bool settle()
    {
        return waitUntil(
            [&] {
                pass();
                return !m_real.awaitsChecks();
            },
            CHECK_BOUND);
    }

    std::array<uint8_t, 4> centre(int output)
    {
        m_outputs[output].bind();
        return readPixel(960, 540);
    }

    std::vector<MeteredDraw> drawsOf(const std::string& who, int fromPass = 0) const
    {
        std::vector<MeteredDraw> found;
        for (const MeteredDraw& draw : m_factory2.draws)
            if (draw.who == who && draw.pass >= fromPass)
                found.push_back(draw);
        return found;
    }

    static DrawGuard::Seconds medianCost(std::vector<MeteredDraw> draws)
    {
        std::sort(draws.begin(), draws.end(),
                  [](const MeteredDraw& a, const MeteredDraw& b) { return a.cost.seconds < b.cost.seconds; });
        return draws[draws.size() / 2].cost.seconds;
    }

    // The pass whose draws made the show's guard, given the same costs from the pass on, stop or
    // drop the subject. Players are named from id 10; the planes named draw an effect.
    std::optional<int> judgedAt(ShowGuard::Subject subject, int fromPass,
                                const std::set<std::string>& effects = {}) const
    {
        const auto subjectOf = [&effects](const std::string& who) -> ShowGuard::Subject {
            const int number = std::stoi(who.substr(who.find(' ') + 1));
            if (who.starts_with("player"))
                return {ShowGuard::SK_Source, 10 + number};
            return {effects.contains(who) ? ShowGuard::SK_Effect : ShowGuard::SK_Plane, number};
        };
        std::map<int, std::vector<MeteredDraw>> byPass;
        for (const MeteredDraw& draw : m_factory2.draws)
            if (draw.pass >= fromPass)
                byPass[draw.pass].push_back(draw);
        ShowGuard guard(SHORT_LIMITS);
        for (const auto& [pass, draws] : byPass) {
            guard.newPass(ShowGuard::Seconds{1.0 / 60.0});
            for (const MeteredDraw& draw : draws)
                guard.take(subjectOf(draw.who), draw.cost);
            const std::vector<ShowGuard::Subject> judged = guard.judge();
            if (std::find(judged.begin(), judged.end(), subject) != judged.end())
                return pass;
        }
        return std::nullopt;
    }

    GatedChecker m_gate2{m_root.path()};
    ShaderCheck m_check2;
    EventBus m_bus2;
    MeteredFactory m_factory2;
    PlaybackOperator m_real{m_registry, m_bus2, m_deviceController, m_factory2, m_check2};
    std::array<GlFramebuffer, 2> m_outputs{GlFramebuffer{1920, 1080}, GlFramebuffer{1920, 1080}};
    std::vector<std::string> messages;
    std::string printed;
};

} // namespace

// A shader whose frames grow costly with the show's time is stopped with its message right after
// the draw that took the outputs past the bound, and drawn no more; the other plane plays on, and
// the performer can start the slot again.
TEST_F(PlaybackOperatorMeteredTest, AShaderWhoseCostFollowsTheTimeIsStoppedAtTheBoundAndTheShowPlaysOn)
{
    m_real.setGuardLimits(SHORT_LIMITS);
    m_gate2.open();
    start(0, 0, "time-loop.frag");
    start(1, 1, "green.frag");
    ASSERT_TRUE(settle());
    const int guarded = m_factory2.pass;
    for (int i = 0; i < 30 && mappings().getInputConfig(0, true); ++i)
        pass(1.0f);

    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr) << "the slot is stopped";
    EXPECT_EQ(messages, std::vector<std::string>{"Shader too slow"});
    EXPECT_THAT(printed, testing::HasSubstr("Custom shader too slow: ../shaders/generative/time-loop.frag\n"));
    const std::vector<MeteredDraw> draws = drawsOf("player 0", guarded);
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(judgedAt({ShowGuard::SK_Source, 10}, guarded), draws.back().pass)
        << "no draw after the one that reached the bound";
    pass();
    EXPECT_EQ(drawsOf("player 0", guarded).size(), draws.size());
    EXPECT_NE(mappings().getInputConfig(1, true), nullptr);
    EXPECT_EQ(centre(1), (std::array<uint8_t, 4>{0, 255, 0, 255})) << "the other plane keeps drawing";
    EXPECT_EQ(centre(0), (std::array<uint8_t, 4>{0, 0, 0, 255}));

    // Triggered again at the same values, it would hold the outputs again: it is not started.
    settings().currentTime = 0.0f;
    start(0, 0, "time-loop.frag");
    for (int i = 0; i < 3; ++i)
        pass();
    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr) << "not started at the values it was stopped at";
    EXPECT_EQ(drawsOf("player 0", guarded).size(), draws.size());
    EXPECT_EQ(messages, (std::vector<std::string>{"Shader too slow", "Shader too slow"}));

    // Changed by the performer, it starts.
    writeFile(m_root / "shaders" / "generative" / "time-loop.frag", TIME_LOOP + "// edited\n");
    start(0, 0, "time-loop.frag");
    ASSERT_TRUE(settle());
    pass();
    EXPECT_NE(mappings().getInputConfig(0, true), nullptr) << "started again";
    EXPECT_GT(drawsOf("player 0", guarded).size(), draws.size()) << "and drawn";
    EXPECT_EQ(messages.size(), 2u);
}

// An effect whose cost follows its parameter, raised within its range, is dropped with its message
// before the plane is drawn again: the plane shows its source without it, the other plane plays on,
// and nothing loads the effect again until the performer chooses it. The settings keep it, with
// the value it was dropped at, through the real save.
TEST_F(PlaybackOperatorMeteredTest, AnEffectWhoseCostFollowsItsParameterIsDroppedAtTheBoundAndThePlaneDrawsOn)
{
    m_real.setGuardLimits(SHORT_LIMITS);
    m_gate2.open();
    start(0, 0, "red.frag");
    start(1, 1, "green.frag");
    chooseEffect(0, "parameter-loop.glsl");
    ASSERT_TRUE(settle());
    pass();
    PlaneSettings& plane = m_registry.planes()[0];
    ASSERT_TRUE(plane.shaderConfig.params.contains("loops"));
    EXPECT_EQ(centre(0), (std::array<uint8_t, 4>{255, 0, 255, 255})) << "the effect draws";

    const int raised = m_factory2.pass;
    for (int i = 0; i < 20 && messages.empty(); ++i) {
        auto& loops = std::get<IntParameter>(plane.shaderConfig.params.at("loops"));
        loops.value = std::min(loops.value * 2, loops.max);
        pass();
    }
    const int dropped = m_factory2.pass;
    EXPECT_EQ(messages, std::vector<std::string>{"FX too slow"});
    EXPECT_THAT(printed, testing::HasSubstr("Custom FX too slow: ../shaders/effect/parameter-loop.glsl\n"));
    const std::string effect = "../shaders/effect/parameter-loop.glsl";
    EXPECT_EQ(plane.extShaderFilename, effect) << "the performer's choice stays";
    ASSERT_TRUE(plane.shaderConfig.params.contains("loops"));
    const int droppedAt = std::get<IntParameter>(plane.shaderConfig.params.at("loops")).value;
    EXPECT_GT(droppedAt, 1);
    std::vector<MeteredDraw> draws = drawsOf("plane 0", raised);
    std::erase_if(draws, [&](const MeteredDraw& draw) { return draw.pass >= dropped; });
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(judgedAt({ShowGuard::SK_Effect, 0}, raised, {"plane 0"}), draws.back().pass)
        << "no draw with the effect after the one that reached the bound";

    for (int i = 0; i < 3; ++i)
        pass();
    EXPECT_EQ(centre(0), (std::array<uint8_t, 4>{255, 0, 0, 255})) << "the source, without the effect";
    EXPECT_EQ(centre(1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_NE(mappings().getInputConfig(0, true), nullptr);
    EXPECT_EQ(messages.size(), 1u);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(m_registry.save());
    Registry reread(Registry::Options{false, false});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reread.planes()[0].extShaderFilename, effect);
    ASSERT_TRUE(reread.planes()[0].shaderConfig.params.contains("loops"));
    EXPECT_EQ(std::get<IntParameter>(reread.planes()[0].shaderConfig.params.at("loops")).value, droppedAt);

    std::get<IntParameter>(plane.shaderConfig.params.at("loops")).value = 1;
    chooseEffect(0, "parameter-loop.glsl");
    ASSERT_TRUE(settle());
    pass();
    EXPECT_EQ(centre(0), (std::array<uint8_t, 4>{255, 0, 255, 255})) << "chosen again, it draws again";
    EXPECT_EQ(std::get<IntParameter>(plane.shaderConfig.params.at("loops")).value, 1);
    EXPECT_EQ(messages.size(), 1u);
}

// The demo shader under the demo effect, for a minute of show time at full size with the real
// limits, beside six busy loops on the same processors: never stopped.
TEST_F(PlaybackOperatorMeteredTest, AnOrdinaryShaderAndEffectRunOnUntouchedBesideBusyLoops)
{
    startDemoShowOnPlane0();
    ASSERT_TRUE(settle());
    std::vector<std::unique_ptr<ChildProcess>> busy;
    for (int i = 0; i < 6; ++i) {
        busy.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"},
                                                      m_root.path()));
        ASSERT_TRUE(busy.back()->started());
    }
    for (int i = 0; i < 20; ++i)
        pass(3.0f);
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(mappings().getInputConfig(0, true), nullptr);
    EXPECT_EQ(m_registry.planes()[0].extShaderFilename, "shaders/demo/effect/kaleidoscope.glsl");
    EXPECT_GE(drawsOf("player 0").size(), 20u);
    for (const std::unique_ptr<ChildProcess>& loop : busy)
        EXPECT_TRUE(loop->isRunning()) << "busy all along";
}

// The same beside twice as many busy threads of the mixer's own process as the renderer has
// rasterizers, as its decoders, loaders and sound keep it busy: never stopped, and its draws cost
// what they cost before the threads began.
TEST_F(PlaybackOperatorMeteredTest, AnOrdinaryShaderAndEffectRunOnUntouchedBesideBusyThreadsOfTheMixer)
{
    startDemoShowOnPlane0();
    ASSERT_TRUE(settle());
    pass();
    const int alone = m_factory2.pass + 1;
    for (int i = 0; i < 6; ++i)
        pass(3.0f);
    const int beside = m_factory2.pass + 1;
    const std::optional<std::vector<int>> rasterizers = platform::threadsNamed("llvmpipe-");
    ASSERT_TRUE(rasterizers);
    {
        const BusyThreads busy(2 * std::max<size_t>(rasterizers->size(), 1));
        for (int i = 0; i < 6; ++i)
            pass(3.0f);
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(mappings().getInputConfig(0, true), nullptr);
    EXPECT_EQ(m_registry.planes()[0].extShaderFilename, "shaders/demo/effect/kaleidoscope.glsl");
    for (const char* who : {"player 0", "plane 0"}) {
        std::vector<MeteredDraw> before = drawsOf(who, alone);
        std::erase_if(before, [&](const MeteredDraw& draw) { return draw.pass >= beside; });
        const std::vector<MeteredDraw> after = drawsOf(who, beside);
        ASSERT_EQ(before.size(), 6u) << who;
        ASSERT_EQ(after.size(), 6u) << who;
        // Other work stretches what the draws hold the outputs; counted as drawing, it doubles
        // their cost beside as many busy threads as rasterizers, triples it beside twice as many.
        EXPECT_LT(medianCost(after), 2 * medianCost(before)) << who;
    }
}

// Verdicts that arrive together for four effects on four planes and one shader on four slots are
// built one a pass; so are the blend modes two planes take at once, and a second picture on a
// plane builds nothing.
TEST_F(PlaybackOperatorMeteredTest, VerdictsArrivingTogetherAreBuiltOneAPass)
{
    const char* const effects[] = {"invert.glsl", "kaleidoscope.glsl", "pixelate.glsl", "rgb_shift.glsl"};
    for (int plane = 0; plane < 4; ++plane) {
        start(plane, plane, "red.frag");
        m_registry.planes()[static_cast<size_t>(plane)].extShaderFilename =
            std::string("shaders/demo/effect/") + effects[plane];
        publish(EffectShaderEvent(plane));
    }
    for (int i = 0; i < 3; ++i)
        pass();
    m_gate2.open();
    std::vector<ShaderSources> all{*ShaderSources::read(ShaderFiles::generative("../shaders/generative/red.frag"))};
    for (const char* effect : effects)
        all.push_back(*ShaderSources::read(ShaderFiles::planeEffect(std::string("shaders/demo/effect/") + effect)));
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::none_of(all.begin(), all.end(), [&](const ShaderSources& sources) {
                return m_check2.known(sources) == ShaderCheck::Verdict::Pending;
            });
        },
        CHECK_BOUND));

    const auto buildsPerPass = [this](int fromPass) {
        std::map<int, int> builds;
        for (const MeteredDraw& draw : m_factory2.draws)
            if (draw.pass >= fromPass && draw.cost.built)
                ++builds[draw.pass];
        return builds;
    };
    const auto atMostOneEach = [](const std::map<int, int>& builds) {
        return std::all_of(builds.begin(), builds.end(), [](const auto& pass) { return pass.second <= 1; });
    };
    const int arrived = m_factory2.pass + 1;
    ASSERT_TRUE(settle());
    for (int i = 0; i < 2; ++i)
        pass();
    std::map<int, int> builds = buildsPerPass(arrived);
    EXPECT_TRUE(atMostOneEach(builds)) << testing::PrintToString(builds);
    EXPECT_GE(builds.size(), 8u) << "four effects and four players built";
    for (int plane = 0; plane < 4; ++plane)
        EXPECT_EQ(m_registry.planes()[static_cast<size_t>(plane)].shaderConfig.groups.size(), 3u)
            << "plane " << plane << " has its effect's group";
    EXPECT_TRUE(messages.empty());

    const int changed = m_factory2.pass + 1;
    m_registry.planes()[1].blendMode = PlaneSettings::BM_Multiply;
    m_registry.planes()[2].blendMode = PlaneSettings::BM_Add;
    for (int i = 0; i < 4; ++i)
        pass();
    builds = buildsPerPass(changed);
    EXPECT_TRUE(atMostOneEach(builds)) << testing::PrintToString(builds);
    EXPECT_EQ(builds.size(), 2u) << "each new blend mode built once";

    const int second = m_factory2.pass + 1;
    start(4, 0, "red.frag");
    ASSERT_TRUE(settle());
    for (int i = 0; i < 2; ++i)
        pass();
    const auto planeBuilds = drawsOf("plane 0", second);
    EXPECT_TRUE(std::none_of(planeBuilds.begin(), planeBuilds.end(), [](const MeteredDraw& draw) { return draw.cost.built; }))
        << "the second picture on the plane builds nothing";
    EXPECT_TRUE(atMostOneEach(buildsPerPass(second)));
}

namespace {

// A generative shader whose loop is counted by its own parameter: cheap at its default, where the
// media scan checks it.
const std::string QUALITY_LOOP = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform int quality; // {"name": "Quality", "default": 1, "min": 1, "max": 60000}
void main()
{
    float v = 0.0;
    for (int i = 0; i < quality; ++i)
        v += sin(texCoord.x * float(i));
    fragColor = vec4(1.0, step(-1e30, v), 0.0, 1.0);
}
)";

IntParameter savedInt(const char* name, int value, int defaultValue, int max)
{
    IntParameter parameter(name, value, 1, max, 1);
    parameter.defaultValue = defaultValue;
    return parameter;
}

} // namespace

// The real checker with the mixer's own limits: a picture that costs more than the guard's
// allowance takes the drawing threads a few tenths of a second to tell, however slow the build.
// The wall clock decides nothing, nor does the memory, which a sanitizer's runtime swells.
class PlaybackOperatorShortCheckTest : public PlaybackOperatorMeteredTest {
protected:
    PlaybackOperatorShortCheckTest() : PlaybackOperatorMeteredTest(ShaderCheck::programBesideThisOne(), mixersLimits()) {}

    static ShaderCheck::Limits mixersLimits()
    {
        return ShaderCheck::Limits{.backstop = std::chrono::minutes(10), .memory = size_t{1} << 30};
    }

    // The longest any of the draws held the outputs, in seconds; 0 for none.
    static double longestHold(const std::vector<MeteredDraw>& draws)
    {
        double longest = 0.0;
        for (const MeteredDraw& draw : draws)
            longest = std::max(longest, draw.cost.held.count());
        return longest;
    }
};

// A shader and an effect whose cost follows a saved parameter, checked at their defaults by the
// scan: the check draws them at the saved values, which the mixer's first draw uses, and refuses
// them; no pass draws them, neither at the first trigger nor at the next. The effect stays in the
// settings with its value, as any saved effect that cannot be loaded.
TEST_F(PlaybackOperatorShortCheckTest, ASavedParameterIsCheckedBeforeAnyFirstDrawPaysIt)
{
    const std::string quality = "../shaders/generative/quality.frag";
    const std::string effect = "../shaders/effect/parameter-loop.glsl";
    writeFile(m_root / "shaders" / "generative" / "quality.frag", QUALITY_LOOP);
    for (const ShaderFiles& files : {ShaderFiles::generative(quality), ShaderFiles::planeEffect(effect)}) {
        const std::optional<ShaderSources> atDefaults = ShaderSources::read(files);
        ASSERT_TRUE(atDefaults);
        m_check2.check(*atDefaults, {});
        ASSERT_EQ(m_check2.known(*atDefaults), ShaderCheck::Verdict::Safe);
    }
    ShaderInputConfig& slot = stageShader(0, 0, quality);
    slot.shaderConfig.params["quality"] = savedInt("Quality", 20000, 1, 60000);
    for (int trigger = 0; trigger < 2; ++trigger) {
        SCOPED_TRACE(trigger);
        publish(MediaSlotEvent(0, true));
        if (trigger == 0)
            start(1, 1, "green.frag");
        ASSERT_TRUE(settle());
        pass();
        EXPECT_EQ(mappings().getInputConfig(0, true), nullptr);
        ASSERT_EQ(messages.size(), static_cast<size_t>(trigger + 1));
        EXPECT_EQ(messages.back(), "Shader not supported");
    }
    EXPECT_TRUE(drawsOf("player 0").empty()) << "never drawn at the saved quality";
    EXPECT_EQ(std::get<IntParameter>(slot.shaderConfig.params.at("quality")).value, 20000);

    messages.clear();
    start(2, 0, "red.frag");
    PlaneSettings& plane = m_registry.planes()[0];
    plane.extShaderFilename = effect;
    plane.shaderConfig.params["loops"] = savedInt("Loops", 20000, 1, 60000);
    testing::internal::CaptureStdout();
    m_real.finalize();
    m_real.initialize();
    testing::internal::GetCapturedStdout();
    start(2, 0, "red.frag");
    ASSERT_TRUE(settle());
    pass();
    EXPECT_EQ(messages, std::vector<std::string>{"FX could not be loaded"});
    EXPECT_FALSE(plane.shaderConfig.groups.contains("Heavy")) << "never loaded";
    EXPECT_EQ(centre(0), (std::array<uint8_t, 4>{255, 0, 0, 255})) << "the plane draws without it";
    EXPECT_EQ(plane.extShaderFilename, effect);
    EXPECT_EQ(std::get<IntParameter>(plane.shaderConfig.params.at("loops")).value, 20000);
}

namespace {

// A generative shader, or an effect, whose every pixel costs that many rounds of a sine.
std::string roundsShader(int rounds)
{
    return "#version 300 es\nprecision highp float;\nin vec2 texCoord;\nout vec4 fragColor;\nvoid main()\n{\n"
           "    float v = 0.0;\n    for (int i = 0; i < " +
           std::to_string(rounds) +
           "; ++i)\n        v += sin(texCoord.x * float(i));\n    fragColor = vec4(1.0, step(-1e30, v), 0.0, 1.0);\n}\n";
}

std::string roundsEffect(int rounds)
{
    return "void extMain(inout vec4 color, vec2 coord)\n{\n    float v = 0.0;\n    for (int i = 0; i < " +
           std::to_string(rounds) + "; ++i)\n        v += sin(coord.x * float(i));\n    color.b = step(-1e30, v);\n}\n";
}

} // namespace

namespace {

// A generative shader, and an effect, whose parameter counts a loop of that many rounds of a sine,
// annotated with that default.
std::string steppedShader(int defaultSteps, int roundsAStep)
{
    return "#version 300 es\nprecision highp float;\nin vec2 texCoord;\nout vec4 fragColor;\n"
           "uniform int steps; // {\"name\": \"Steps\", \"default\": " +
           std::to_string(defaultSteps) +
           ", \"min\": 1, \"max\": 100}\nvoid main()\n{\n    float v = 0.0;\n    for (int i = 0; i < steps * " +
           std::to_string(roundsAStep) +
           "; ++i)\n        v += sin(texCoord.x * float(i));\n    fragColor = vec4(1.0, step(-1e30, v + float(steps)), 0.0, 1.0);\n}\n";
}

std::string steppedEffect(int defaultSteps, int roundsAStep)
{
    return "uniform int steps; // {\"name\": \"Steps\", \"default\": " + std::to_string(defaultSteps) +
           ", \"min\": 1, \"max\": 100}\nvoid extMain(inout vec4 color, vec2 coord)\n{\n    float v = 0.0;\n"
           "    for (int i = 0; i < steps * " +
           std::to_string(roundsAStep) + "; ++i)\n        v += sin(coord.x * float(i));\n    color.b = step(-1e30, v + float(steps));\n}\n";
}

} // namespace

// A shader and an effect played at their defaults, their steps costing nothing, which the settings
// keep as the mixer saved them; then their files are edited to another default, each step now
// costly: the saved value, the default the settings still call it, is what the next run draws, and
// so what is checked. The check refuses both; nothing draws them at that value.
TEST_F(PlaybackOperatorShortCheckTest, AValueSavedAtTheOldDefaultIsCheckedAfterTheFilesDefaultChanged)
{
    const std::filesystem::path shaderFile = m_root / "shaders" / "generative" / "stepped.frag";
    const std::filesystem::path effectFile = m_root / "shaders" / "effect" / "stepped.glsl";
    writeFile(shaderFile, steppedShader(60, 0));
    writeFile(effectFile, steppedEffect(60, 0));
    ShaderInputConfig& slot = stageShader(0, 0, "../shaders/generative/stepped.frag");
    publish(MediaSlotEvent(0, true));
    start(1, 1, "red.frag");
    PlaneSettings& plane = m_registry.planes()[1];
    chooseEffect(1, "stepped.glsl");
    ASSERT_TRUE(settle());
    pass();
    ASSERT_TRUE(messages.empty()) << testing::PrintToString(messages);
    ASSERT_FALSE(drawsOf("player 0").empty());
    for (const ShaderConfig* saved : {&slot.shaderConfig, &plane.shaderConfig}) {
        const auto& steps = std::get<IntParameter>(saved->params.at("steps"));
        EXPECT_EQ(steps.value, 60);
        EXPECT_EQ(steps.defaultValue, 60) << "saved as the file's default then";
    }

    // Cheap at the new default, as a check of it would find; at 60, each picture takes thousands
    // of rounds a pixel.
    writeFile(shaderFile, steppedShader(1, 100));
    writeFile(effectFile, steppedEffect(1, 100));
    testing::internal::CaptureStdout();
    m_real.finalize();
    m_real.initialize();
    testing::internal::GetCapturedStdout();
    const int edited = m_factory2.pass + 1;
    messages.clear();
    start(1, 1, "red.frag");
    publish(MediaSlotEvent(0, true));
    ASSERT_TRUE(settle());
    pass();
    EXPECT_THAT(messages, testing::UnorderedElementsAre("Shader not supported", "FX could not be loaded"));
    EXPECT_EQ(mappings().getInputConfig(0, true), nullptr);
    EXPECT_TRUE(drawsOf("player 0", edited).empty()) << "never drawn at the saved value";
    for (const MeteredDraw& draw : drawsOf("plane 1", edited))
        EXPECT_LT(draw.cost.seconds, DrawGuardLimits{}.allowance) << "the plane draws without the effect";
    EXPECT_EQ(plane.extShaderFilename, "../shaders/effect/stepped.glsl") << "kept in the settings";
    EXPECT_EQ(std::get<IntParameter>(slot.shaderConfig.params.at("steps")).value, 60);
    EXPECT_EQ(std::get<IntParameter>(plane.shaderConfig.params.at("steps")).value, 60);
}

// Sources and effects of graded cost a picture, from a few milliseconds to seconds, with the
// mixer's own check and guard: each is either refused by the check before anything draws it, or
// plays its first frames without the guard stopping it. None is passed by the check and then
// stopped.
TEST_F(PlaybackOperatorShortCheckTest, AGradedCostIsEitherRefusedByTheCheckOrPlaysOnItsFirstFrames)
{
    constexpr int FIRST_FRAMES = 10;
    // One draw held that long stops its source outright, whatever it costs: a busy test machine
    // under a sanitizer can stretch a first draw so, which is the load's doing, not the source's.
    m_real.setGuardLimits({DrawGuardLimits{}.allowance, DrawGuardLimits{}.bound, std::chrono::seconds(60)});
    const int grades[] = {25, 200, 400, 6400};
    std::string table;
    int slot = 0;
    for (const int rounds : grades) {
        for (const bool effect : {false, true}) {
            const std::string name = (effect ? "effect of " : "shader of ") + std::to_string(rounds) + " rounds";
            SCOPED_TRACE(name);
            messages.clear();
            const std::string file = "rounds" + std::to_string(rounds) + (effect ? ".glsl" : ".frag");
            int from = m_factory2.pass + 1;
            if (effect) {
                writeFile(m_root / "shaders" / "effect" / file, roundsEffect(rounds));
                start(slot, 0, "red.frag");
                ASSERT_TRUE(settle());
                from = m_factory2.pass + 1;
                chooseEffect(0, file);
            } else {
                writeFile(m_root / "shaders" / "generative" / file, roundsShader(rounds));
                start(slot, 0, file);
            }
            ASSERT_TRUE(settle());
            for (int i = 0; i < FIRST_FRAMES && messages.empty(); ++i)
                pass();
            // Those of the new program, from its first draw, which built it.
            std::vector<MeteredDraw> draws;
            for (const MeteredDraw& draw : m_factory2.draws)
                if (draw.pass >= from && (effect ? draw.who == "plane 0" : draw.who.starts_with("player")) &&
                    (!draws.empty() || draw.cost.built))
                    draws.push_back(draw);
            const std::string refusal = effect ? "FX could not be loaded" : "Shader not supported";
            const bool refused = messages == std::vector<std::string>{refusal};
            table += name + ": " + (refused ? "refused" : messages.empty() ? "played" : messages.front()) +
                     ", longest hold " + std::to_string(longestHold(draws)) + " s, median cost " +
                     std::to_string(draws.empty() ? 0.0 : medianCost(draws).count()) + " s\n";
            EXPECT_TRUE(refused || messages.empty()) << testing::PrintToString(messages);
            if (refused) {
                EXPECT_TRUE(draws.empty()) << "drawn before its verdict";
            }
            if (!refused) {
                EXPECT_GE(draws.size(), static_cast<size_t>(FIRST_FRAMES));
            }
            if (effect)
                chooseEffect(0, "");
            publish(MediaSlotEvent(slot, true));
            for (int i = 0; i < 2; ++i)
                pass();
            ++slot;
        }
    }
    std::printf("%s", table.c_str());
}

// Four planes each drawing a source under the allowance make a slide show together: the costliest
// go, in one pass, until what is left keeps the outputs at the usable rate, whatever each costs
// alone; four that fit together play on untouched. The costs are replayed: those of a board slower
// than the test machine.
TEST_F(PlaybackOperatorMeteredTest, FourPlanesUnderTheAllowanceAreBoundedTogetherAndOrdinaryOnesPlayOn)
{
    m_gate2.open();
    for (int plane = 0; plane < 4; ++plane)
        m_factory2.replays["plane " + std::to_string(plane)] = [](int) { return costOf(0.003); };
    struct Case {
        const char* name;
        double seconds;
        int playing;
        // The passes it is given after its start: those whose draws reach the bound, and the one
        // that judges them.
        int passes;
    };
    const Case cases[] = {
        {"four that fit together", 0.04, 4, 20},
        // 0.208 s beyond the allowance a pass reaches the bound in the tenth.
        {"four just under half the allowance", 0.099, 1, 11},
        // 0.172 s beyond it, in the twelfth.
        {"four of 0.09 s", 0.09, 2, 13},
        {"four of 0.15 s", 0.15, 1, 8},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        for (int player = 0; player < 8; ++player)
            m_factory2.replays["player " + std::to_string(player)] = [&c](int) { return costOf(c.seconds); };
        // Shaders of their own: a source stopped is not started again at the same values.
        for (int plane = 0; plane < 4; ++plane) {
            const std::string file = "four" + std::to_string(i) + "-" + std::to_string(plane) + ".frag";
            writeFile(m_root / "shaders" / "generative" / file,
                      solidShader(static_cast<float>(plane) / 4.0f, static_cast<float>(i) / 4.0f, 0.0f));
            start(plane, plane, file);
        }
        ASSERT_TRUE(settle());
        messages.clear();
        const size_t stopped = static_cast<size_t>(4 - c.playing);
        for (int pass = 0; pass < c.passes && (stopped == 0 || messages.size() < stopped); ++pass)
            this->pass();
        const int stoppedAt = m_factory2.pass;
        EXPECT_EQ(messages, std::vector<std::string>(stopped, "Shader too slow"));
        for (int pass = 0; pass < 5; ++pass)
            this->pass();
        EXPECT_EQ(messages.size(), stopped) << "told once each";
        int playing = 0;
        for (int slot = 0; slot < 4; ++slot)
            playing += mappings().getInputConfig(slot, true) ? 1 : 0;
        int drawingAfter = 0;
        for (int player = 0; player < 8; ++player)
            drawingAfter += drawsOf("player " + std::to_string(player), stoppedAt + 1).empty() ? 0 : 1;
        EXPECT_EQ(playing, c.playing);
        EXPECT_EQ(drawingAfter, c.playing) << "the stopped ones are drawn no more";
        for (int slot = 0; slot < 4; ++slot)
            if (mappings().getInputConfig(slot, true))
                publish(MediaSlotEvent(slot, true));
        for (int pass = 0; pass < 2; ++pass)
            this->pass();
        m_factory2.draws.clear();
    }
}

// A shader that freezes the outputs in recurring moments, and one whose cost a busy board makes
// the performer wait for, are stopped by what the outputs waited; an ordinary one that the same
// board stretches plays on. The costs are replayed, a pass at a time.
TEST_F(PlaybackOperatorMeteredTest, ARecurringSpikeAndASlowCostUnderLoadAreStoppedByWhatTheOutputsWaited)
{
    m_gate2.open();
    // 1.79 s every 40 passes, once all three play.
    int spikesFrom = std::numeric_limits<int>::max();
    m_factory2.replays["player 0"] = [this, &spikesFrom](int) {
        const int pass = m_factory2.pass;
        return costOf(pass > spikesFrom && (pass - spikesFrom) % 40 == 20 ? 1.79 : 0.01);
    };
    // 0.3 s of its own, 1.5 s held on the busy board.
    m_factory2.replays["player 1"] = [](int) { return costOf(0.3, 1.5); };
    m_factory2.replays["player 2"] = [](int) { return costOf(0.02, 0.15); };
    for (int plane = 0; plane < 4; ++plane)
        m_factory2.replays["plane " + std::to_string(plane)] = [](int) { return costOf(0.003); };
    start(0, 0, "red.frag");
    start(1, 1, "green.frag");
    start(2, 2, "red.frag");
    ASSERT_TRUE(settle());
    spikesFrom = m_factory2.pass;
    for (int i = 0; i < 100 && messages.size() < 2; ++i)
        pass();
    EXPECT_EQ(messages, (std::vector<std::string>{"Shader too slow", "Shader too slow"}));
    ASSERT_FALSE(drawsOf("player 0").empty());
    EXPECT_EQ(drawsOf("player 0").back().pass, spikesFrom + 60) << "stopped at its second spike";
    EXPECT_EQ(drawsOf("player 1").size(), 2u) << "the second hold past the allowance reaches the bound";
    EXPECT_NE(mappings().getInputConfig(2, true), nullptr) << "the ordinary one plays on";
}

// Twenty slots of different shaders pressed in a burst, faster than their checks: the pass after
// the presses lets go of the checks of those superseded, which are dropped from the queue or ended
// under way, and give no verdict; only the checks of the last press on each plane are made. Once
// they and the builds are through, each plane plays the slot pressed last on it.
TEST_F(PlaybackOperatorMeteredTest, ABurstOfPressesEndsWithTheLastPressOnEachPlane)
{
    for (int slot = 0; slot < 20; ++slot) {
        const std::string file = "burst" + std::to_string(slot) + ".frag";
        writeFile(m_root / "shaders" / "generative" / file, solidShader(1.0f, 0.0f, static_cast<float>(slot) / 20.0f));
        stageShader(slot, slot % 4, "../shaders/generative/" + file);
    }
    // What each press waits for, as its player keeps it.
    std::vector<std::string> awaited;
    for (int slot = 0; slot < 20; ++slot) {
        publish(MediaSlotEvent(slot, true));
        const auto* player = dynamic_cast<ShaderPlayer*>(m_real.mediaPlayer(activePlayer(slot)));
        ASSERT_TRUE(player && player->awaitedDigest()) << "slot " << slot;
        awaited.push_back(*player->awaitedDigest());
        if (slot % 10 == 9)
            pass();
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::none_of(awaited.begin(), awaited.begin() + 16, [&](const std::string& digest) {
                return m_check2.known(digest) == ShaderCheck::Verdict::Pending;
            });
        },
        CHECK_BOUND))
        << "the checks of the superseded presses are let go";
    for (int slot = 16; slot < 20; ++slot)
        EXPECT_EQ(m_check2.known(awaited[static_cast<size_t>(slot)]), ShaderCheck::Verdict::Pending) << "slot " << slot;
    const size_t startedBeforeTheVerdicts = m_gate2.started();
    m_gate2.open();
    ASSERT_TRUE(settle());
    for (int i = 0; i < 2; ++i)
        pass();
    for (int plane = 0; plane < 4; ++plane) {
        const int last = 16 + plane;
        EXPECT_NE(mappings().getInputConfig(last, true), nullptr) << "plane " << plane;
        const PlaneMixer2& mixer = m_real.planeMixer(plane);
        const PlaneMixer2::Bus& latest = mixer.getBus(mixer.latestBus());
        EXPECT_EQ(latest.slotId, last) << "plane " << plane;
        EXPECT_TRUE(latest.hasPicture) << "plane " << plane;
    }
    for (int slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(mappings().getInputConfig(slot, true), nullptr) << "slot " << slot;
        EXPECT_EQ(m_check2.known(awaited[static_cast<size_t>(slot)]), ShaderCheck::Verdict::Unknown) << "slot " << slot;
    }
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(m_gate2.passed(), 4u) << "checks made to their verdict; " << startedBeforeTheVerdicts
                                    << " started before the gate opened, " << m_gate2.started() << " in all";
}
