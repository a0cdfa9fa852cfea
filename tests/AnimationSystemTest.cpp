/*
 * Tests how AnimationSystem turns MIDI input into changes on the registry and the event bus. A Rig
 * builds a registry, a bus and the system, and records each MediaSlotEvent the bus delivers as
 * "<slot> trigger" or "<slot> select". Note events go through the bus, and the tests check what
 * their handlers queued, which Rig::delivered flushes with processEvents. Control changes are
 * called directly and checked through the log lines, the plane opacities, the in and out points of
 * the focused video slot, and the queued slot events.
 */
#include "AnimationSystem.h"

#include "Events.h"
#include "Registry.h"
#include "support/LogRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The slot that every control-change case stages a 10-second video configuration in and focuses
// before its own arrangement.
constexpr int VIDEO_SLOT = 21;

// A registry, a bus and the mapping on them, with every queued slot event collected.
struct Rig {
    Rig()
    {
        bus.subscribe<MediaSlotEvent>([this](const MediaSlotEvent& e) {
            // Each delivered slot event is recorded as its id plus whether it triggers playback or
            // only selects.
            slotEvents.push_back(std::to_string(e.slotId) + (e.triggerPlayback ? " trigger" : " select"));
        });
    }

    // What the handlers queued, once delivered.
    Strings delivered()
    {
        // Checking before processEvents proves the handlers enqueued their events. A synchronous
        // publish would already have filled slotEvents.
        EXPECT_TRUE(slotEvents.empty()) << "slot events are queued, not published";
        bus.processEvents();
        return slotEvents;
    }

    VideoInputConfig& stageVideo(int slotId, double duration)
    {
        auto config = std::make_unique<VideoInputConfig>();
        config->duration = duration;
        // The points 1.5 and 3.5 equal IN and OUT in the control-change test, so a case that
        // changes neither point expects these values.
        config->inPoint = 1.5;
        config->outPoint = 3.5;
        VideoInputConfig& staged = *config;
        // The reference is taken before the move, because config is empty after it.
        registry.inputMappings().stageInputConfig(slotId, std::move(config));
        return staged;
    }

    // Both options are off, so the registry is built without its access point and without its
    // media watcher.
    Registry registry{Registry::Options{.readAccessPoint = false, .startMediaWatcher = false}};
    EventBus bus;
    AnimationSystem animationSystem{registry, bus};
    Strings slotEvents;
};

TEST(AnimationSystemTest, NotesSixtyToSixtySevenTriggerTheButtonsOfTheFocusedBank)
{
    struct Case {
        const char* name;
        int bank;
        MidiNoteEvent note;
        Strings slotEvents;
    };
    // The slot is bank * 16 + (note - 60), on any channel and at any velocity. Bank 2 with note 67
    // gives 39, bank 7 with note 65 gives 117, and a note off for 64 in bank 3 gives 52.
    const Case cases[] = {
        {"note 59 is below the range", 2, {1, 59, 100, true}, {}},
        {"note 68 is above the range", 2, {1, 68, 100, true}, {}},
        {"note 60 in bank 2", 2, {1, 60, 100, true}, {"32 trigger"}},
        {"note 67 in bank 2", 2, {1, 67, 100, true}, {"39 trigger"}},
        {"any channel counts", 0, {16, 61, 100, true}, {"1 trigger"}},
        {"velocity is ignored", 7, {5, 65, 1, true}, {"117 trigger"}},
        {"a note off triggers too", 3, {1, 64, 0, false}, {"52 trigger"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.registry.inputMappings().focusedBank = c.bank;
        // The note is published, and the handler it reaches queues the slot event, which
        // delivered() then flushes.
        rig.bus.publish(c.note);
        EXPECT_EQ(rig.delivered(), c.slotEvents);
    }
}

TEST(AnimationSystemTest, NoteOnAndTheFollowingNoteOffQueueTwoTriggersForTheSameSlot)
{
    Rig rig;
    rig.registry.inputMappings().focusedBank = 1;
    // Both notes are handled in this processEvents pass. The slot events their handlers queue stay
    // queued until the pass inside delivered(), which is what its emptiness check relies on.
    rig.bus.enqueue(MidiNoteEvent(1, 62, 90, true));
    rig.bus.enqueue(MidiNoteEvent(1, 62, 0, false));
    rig.bus.processEvents();
    EXPECT_EQ(rig.delivered(), (Strings{"18 trigger", "18 trigger"}));
}

TEST(AnimationSystemTest, ControlChangesApplyTheFixedTable)
{
    constexpr double IN = 1.5;
    constexpr double OUT = 3.5;
    struct Case {
        const char* name;
        int channel;
        int control;
        int value;
        bool targetFound;
        // Plane 0's opacity afterwards, when control 0 reaches it.
        float opacity;
        double inPoint;
        double outPoint;
        Strings slotEvents;
        // Focus and staging beyond a focused video slot of 10 seconds.
        std::function<void(Rig&)> arrange;
    };
    // The product is computed in float and only then widened, so exact EXPECT_EQ matches a
    // single-precision result: 64 / 127 * 10 in float, not the double 5.0393...
    const auto ratioOf = [](int value, float duration) {
        return static_cast<double>(static_cast<float>(value) / 127.0f * duration);
    };
    // A focused slot of -1 leaves no slot focused, so controls 16 and 17 have nothing to change.
    const auto noFocus = [](Rig& rig) { rig.registry.inputMappings().setFocusedMediaSlot(-1); };
    // This restages the focused slot with a duration of -1.0, which the cases treat as not yet
    // known. In and out points must stay at IN and OUT.
    const auto unknownDuration = [](Rig& rig) { rig.stageVideo(VIDEO_SLOT, -1.0); };
    const Case cases[] = {
        {"control 0 sets the opacity of plane 0", 1, 0, 64, true, 64.0f / 127.0f, IN, OUT, {}, nullptr},
        {"control 0 at full value", 1, 0, 127, true, 1.0f, IN, OUT, {},
         [](Rig& rig) { rig.registry.planes()[0].opacity = 0.25f; }},
        {"control 0 with no planes changes nothing", 1, 0, 64, true, 0.0f, IN, OUT, {},
         [](Rig& rig) { rig.registry.planes().clear(); }},
        {"control 48 triggers button 0 of the focused bank", 1, 48, 5, true, 0.0f, IN, OUT, {"80 trigger"},
         [](Rig& rig) { rig.registry.inputMappings().focusedBank = 5; }},
        {"control 16 at 127 sets the in point to the duration", 1, 16, 127, true, 0.0f, 12.5, OUT, {},
         [](Rig& rig) { rig.stageVideo(VIDEO_SLOT, 12.5); }},
        {"control 16 at 64 in single precision", 1, 16, 64, true, 0.0f, ratioOf(64, 10.0f), OUT, {}, nullptr},
        {"control 17 at 64 in single precision", 1, 17, 64, true, 0.0f, IN, ratioOf(64, 10.0f), {}, nullptr},
        {"control 17 at 0 sets the out point to the start", 1, 17, 0, true, 0.0f, IN, 0.0, {}, nullptr},
        {"control 16 on channel 2 finds no target", 2, 16, 127, false, 0.0f, IN, OUT, {}, nullptr},
        {"control 0 on channel 2 finds no target", 2, 0, 127, false, 0.0f, IN, OUT, {}, nullptr},
        {"an unmapped control finds no target", 1, 99, 127, false, 0.0f, IN, OUT, {}, nullptr},
        {"control 16 with no focused slot", 1, 16, 127, true, 0.0f, IN, OUT, {}, noFocus},
        {"control 17 with no focused slot", 1, 17, 127, true, 0.0f, IN, OUT, {}, noFocus},
        {"control 16 with a focused slot that holds no configuration", 1, 16, 127, true, 0.0f, IN, OUT, {},
         [](Rig& rig) { rig.registry.inputMappings().setFocusedMediaSlot(VIDEO_SLOT + 1); }},
        {"control 17 with a focused shader slot", 1, 17, 127, true, 0.0f, IN, OUT, {},
         [](Rig& rig) {
             rig.registry.inputMappings().stageInputConfig(VIDEO_SLOT + 2, std::make_unique<ShaderInputConfig>());
             rig.registry.inputMappings().setFocusedMediaSlot(VIDEO_SLOT + 2);
         }},
        {"control 16 with a duration not yet known", 1, 16, 127, true, 0.0f, IN, OUT, {}, unknownDuration},
        {"control 17 with a duration not yet known", 1, 17, 64, true, 0.0f, IN, OUT, {}, unknownDuration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogRecorder log;
        Rig rig;
        // The default staging and focus come before arrange, so a case can override them, as the
        // 12.5-second restaging does.
        rig.stageVideo(VIDEO_SLOT, 10.0);
        rig.registry.inputMappings().setFocusedMediaSlot(VIDEO_SLOT);
        if (c.arrange)
            c.arrange(rig);
        // The planes are copied, so each opacity can be compared with its value before the
        // message.
        const std::vector<PlaneSettings> planesBefore = rig.registry.planes();

        rig.animationSystem.onMidiCCMessage(c.channel, c.control, c.value);

        // Each message logs its channel, control and value, and adds "Target Found" only when a
        // mapping matched.
        Strings expectedLog{"I|onMidiCCMessage: " + std::to_string(c.channel) + ", " + std::to_string(c.control) +
                            ", " + std::to_string(c.value)};
        if (c.targetFound)
            expectedLog.push_back("I|Target Found");
        EXPECT_EQ(log.linesOf("AnimationSystem"), expectedLog);
        auto& planes = rig.registry.planes();
        ASSERT_EQ(planes.size(), planesBefore.size());
        for (size_t plane = 0; plane < planes.size(); ++plane) {
            // Only plane 0 under control 0 with a found target may change. With no planes this
            // loop runs zero times.
            const bool reached = plane == 0 && c.control == 0 && c.targetFound;
            EXPECT_EQ(planes[plane].opacity, reached ? c.opacity : planesBefore[plane].opacity) << "plane " << plane;
        }
        const VideoInputConfig* video = rig.registry.inputMappings().getVideoInputConfig(VIDEO_SLOT, false);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->inPoint, c.inPoint);
        EXPECT_EQ(video->outPoint, c.outPoint);
        EXPECT_EQ(rig.delivered(), c.slotEvents);
    }
}

} // namespace
