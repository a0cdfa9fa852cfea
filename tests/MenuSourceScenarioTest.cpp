// ctest-labels: threads
#include "MenuSystem.h"

#include "InputConfig.h"
#include "MediaPlayer.h"
#include "support/GlFixture.h"
#include "support/MenuRig.h"
#include "support/SourcePagesRig.h"
#include "support/TestClips.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

using MenuSourceScenarioTest = GlFixture;

} // namespace

TEST_F(MenuSourceScenarioTest, APerformerPutsAVideoOnAnEmptySlotFromThePanelAndItPlaysOnTheNextPress)
{
    MenuRig rig(Logo::Rgb, [](const fs::path& work) {
        // The engine is run with the shader files of the source tree, copied into the work folder.
        fs::copy(fs::path(TARSEL_SOURCE_DIR) / "shaders", work / "shaders",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // A one-second 64 x 36 clip at ../videos/clip.mp4, relative to the work folder. This is
        // the path the source page later lists and stages.
        ASSERT_TRUE(makeHevcClip(work / ".." / "videos" / "clip.mp4", 64, 36, 1.0, "blue"));
    });
    // The outputs as the application finds them once the first display is up.
    Settings& settings = rig.registry.settings();
    ASSERT_FALSE(settings.hdmiOutputs.empty());
    settings.hdmiOutputs[0].name = "HDMI-A-1";
    settings.isHdmiOutputReady = true;
    // Initialized only after the outputs above are set, so the engine starts with the output
    // marked ready.
    rig.playback.initialize();
    ASSERT_TRUE(rig.playback.isInitialized());
    InputMappings& mappings = rig.registry.inputMappings();
    // One pass of the main loop as the application runs it: the engine, then the menu.
    const auto pass = [&] {
        rig.playback.update(1.0f / 60.0f);
        rig.pass();
    };
    const auto panel = [&](auto event) {
        rig.bus.publish(event);
        pass();
    };

    // Each panel event is published and then followed by one full main-loop pass. Pressing an
    // empty slot's media button only focuses it.
    panel(MediaSlotEvent(2, true));
    EXPECT_EQ(rig.focusedSlot(), 2);
    // The false argument reads the staged configuration, as the later checks of `staged` and
    // `active` show.
    EXPECT_EQ(mappings.getInputConfig(2, false), nullptr) << "an empty slot plays nothing";
    panel(EditModeEvent(0));
    // The extra pass is needed because the page installed by the edit button is first drawn in the
    // following frame.
    pass();
    ASSERT_TRUE(rig.drew("SRC"));
    // Slot 2 is bank A, button 3 (slot ids run 16 per bank from A1 = 0).
    ASSERT_TRUE(rig.drew("A3"));
    // Enter opens the video folder, whose listing appears only after some passes, so the test
    // waits for the file name.
    panel(NavigationEvent(NavigationEvent::NavigationEnter));
    ASSERT_TRUE(waitUntil([&] {
        pass();
        return rig.drew("clip.mp4");
    })) << "the video folder is listed";
    panel(NavigationEvent(NavigationEvent::NavigationDown));
    // Down moves onto clip.mp4, and a value change then assigns that file to the focused slot's
    // staged configuration.
    panel(ValueChangeEvent(ValueChangeEvent::Up, 0));

    const VideoInputConfig* staged = mappings.getVideoInputConfig(2, false);
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->fileName, "../videos/clip.mp4");
    // The staged video goes onto the plane the menu currently treats as active.
    EXPECT_EQ(staged->planeId, rig.menu.activeOutputPlane().planeId);
    pass();
    EXPECT_TRUE(rig.drew("A3")) << "the chip names the slot";

    // A second press of the now-staged slot makes it active: the active configuration holds the
    // same file, and a media player is attached.
    panel(MediaSlotEvent(2, true));
    const InputConfig* active = mappings.getInputConfig(2, true);
    ASSERT_NE(active, nullptr) << "the press started the slot";
    EXPECT_EQ(mappings.getVideoInputConfig(2, true)->fileName, "../videos/clip.mp4");
    MediaPlayer* player = rig.playback.mediaPlayer(active->playerId);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        pass();
        return player->isFrameReady();
    })) << "the clip's first picture arrives";
    EXPECT_TRUE(player->isPlaying());
}
