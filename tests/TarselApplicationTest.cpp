// ctest-labels: threads
#include "TarselApplication.h"

#include "support/FakeSdl.h"
#include "support/FakeSysIo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Delivered at the start of every pass: the fake clock enqueues one on each read.
struct PassProbe {};

// Drives the real application loop on a fake clock. Each pass is observed through a queued probe,
// which is delivered in the pass's event step, after the time and kiosk steps.
class SpineTest : public ::testing::Test {
protected:
    SpineTest() : m_work(m_root.makeRuntimeTree()), m_cwd(m_work)
    {
        sdl.ticks = 1000;
        app = std::make_unique<TarselApplication>(sdl, sysIo);
        sdl.onTicks = [this] { app->eventBus().enqueue(PassProbe{}); };
        app->eventBus().subscribe<PassProbe>([this](const PassProbe&) { onProbe(); });
        app->eventBus().subscribe<MediaSlotEvent>([this](const MediaSlotEvent& e) { slotEvents.push_back(e); });
    }

    void onProbe()
    {
        const float now = app->registry().settings().currentTime;
        if (!passTimes.empty() && passTimes.back() == now && sdl.initCalls.size() == initCallsAtLastPass)
            return;
        passTimes.push_back(now);
        initCallsAtLastPass = sdl.initCalls.size();
        initCallsPerPass.push_back(initCallsAtLastPass);
        if (onPass)
            onPass(static_cast<int>(passTimes.size()));
        if (static_cast<int>(passTimes.size()) >= maxPasses)
            app->eventBus().publish(SystemEvent(SystemEvent::Exit));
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
    FakeSdl sdl;
    // An empty device table: the capture set-up finds nothing, whatever this machine has.
    FakeSysIo sysIo;
    std::unique_ptr<TarselApplication> app;
    std::vector<float> passTimes;
    std::vector<size_t> initCallsPerPass;
    size_t initCallsAtLastPass = 0;
    std::vector<MediaSlotEvent> slotEvents;
    std::function<void(int)> onPass;
    int maxPasses = 10;
};

} // namespace

TEST_F(SpineTest, HeadlessPassesAreSixteenMillisecondsApartPolledWithOneMillisecondSleeps)
{
    maxPasses = 5;
    ASSERT_TRUE(app->exec());

    EXPECT_TRUE(app->isHeadless());
    ASSERT_EQ(passTimes.size(), 5u);
    for (size_t i = 1; i < passTimes.size(); ++i)
        EXPECT_NEAR(passTimes[i] - passTimes[i - 1], 0.016f, 1e-4f) << "pass " << i;
    EXPECT_NEAR(passTimes[0], 1.016f, 1e-4f);
    // Every sleep but the exit path's 10 ms is the 1 ms pacing poll.
    ASSERT_FALSE(sdl.delays.empty());
    EXPECT_EQ(sdl.delays.back(), 10u);
    for (size_t i = 0; i + 1 < sdl.delays.size(); ++i)
        EXPECT_EQ(sdl.delays[i], 1u);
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
        TarselApplication caseApp(caseSdl, caseSysIo);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool reportSeen = false;
    bool replaced = false;
    maxPasses = 1 << 30;
    onPass = [&](int) {
        if (reportSeen) {
            replaced = settings.hdmiInputs.size() == 3 && settings.hdmiInputs[2].label == "1920x1080/30Hz";
            app->eventBus().publish(SystemEvent(SystemEvent::Exit));
        } else if (settings.isHdmiInputReady) {
            reportSeen = true;
            ASSERT_EQ(settings.hdmiInputs.size(), 2u);
            EXPECT_EQ(settings.hdmiInputs[0].label, "Not connected");
            EXPECT_EQ(settings.hdmiInputs[1].label, "Not connected");
            app->eventBus().enqueue(HdmiCaptureInitEvent(devices));
        } else if (std::chrono::steady_clock::now() > deadline) {
            app->eventBus().publish(SystemEvent(SystemEvent::Exit));
        } else {
            // The set-up runs on its own thread; give it real time.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    EXPECT_FALSE(settings.isHdmiInputReady);
    ASSERT_TRUE(app->exec());

    EXPECT_TRUE(reportSeen) << "the capture set-up never reported";
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(settings.isHdmiInputReady);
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

TEST_F(SpineTest, WithoutAPanelTheSystemGoesOnAndConnectsAgainOnEveryRestart)
{
    if (std::filesystem::exists("/dev/gpiochip0") && std::filesystem::exists("/dev/i2c-1"))
        GTEST_SKIP() << "an I2C bus is present; whether a panel answers cannot be known here";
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
