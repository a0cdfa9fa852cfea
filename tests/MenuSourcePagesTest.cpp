// ctest-labels: threads
#include "MenuSystem.h"

#include "support/MenuRig.h"
#include "support/SourcePagesRig.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int TILE = 160;

Color tileColor(int tile, uint8_t base)
{
    return contactSheetTileColor(tile, base);
}

// Queues page as the level above the startup page and draws it once.
void openPage(MenuRig& rig, std::function<void()> page, const std::string& name = "")
{
    rig.menu.appendStateToMenuPath(MenuState(0, std::move(page), name));
    rig.pass();
}

// Passes until the canvas pixel shows color; true when it did within the bound.
bool passUntilPixel(MenuRig& rig, glm::ivec2 p, Color color)
{
    return waitUntil([&] {
        rig.pass();
        return rig.pixel(p) == color;
    });
}

} // namespace

TEST(MenuSourcePagesTest, TheFolderOfTheBrowserIsTheNamesOfTheLevelsOnThePath)
{
    MenuRig rig;
    EXPECT_EQ(rig.menu.currentDirectoryPath(), "");
    const auto empty = [] {};
    openPage(rig, empty);
    EXPECT_EQ(rig.menu.currentDirectoryPath(), "") << "a chooser's own level has no name";
    openPage(rig, empty, "live");
    EXPECT_EQ(rig.menu.currentDirectoryPath(), "live/");
    rig.menu.appendStateToMenuPath(MenuState(0, empty, "clips"));
    EXPECT_EQ(rig.menu.currentDirectoryPath(), "live/") << "queued levels do not count";
    rig.pass();
    EXPECT_EQ(rig.menu.currentDirectoryPath(), "live/clips/");
    rig.menu.goUpHierachy();
    EXPECT_EQ(rig.menu.currentDirectoryPath(), "live/");
}

TEST(MenuSourcePagesTest, ThePreviewPlaysOneTileOfTheContactSheetPerFrameAndStartsOverForANewFile)
{
    MenuRig rig(Logo::Rgb, [](const fs::path& work) {
        writeContactSheet(work / ".." / "videos" / "a.mp4.preview", 100);
        writeContactSheet(work / ".." / "videos" / "b.mp4.preview", 200);
    });
    std::string shown = "../videos/a.mp4.preview";
    const glm::uvec2 position(160, 40);
    openPage(rig, [&] { rig.menu.MediaPreview(shown, position); });
    const glm::ivec2 centre(160 + TILE / 2, 40 + TILE / 2);

    ASSERT_TRUE(passUntilPixel(rig, centre, tileColor(0, 100))) << "the sheet is loaded in the background";
    EXPECT_EQ(rig.count({160, 40}, {TILE, TILE}, tileColor(0, 100)), TILE * TILE) << "the whole tile, at the position";
    EXPECT_EQ(rig.count({0, 0}, {320, 40}, tileColor(0, 100)), 0);
    for (int frame = 1; frame < 103; ++frame) {
        rig.pass();
        ASSERT_EQ(rig.pixel(centre), tileColor(frame % 100, 100)) << frame;
    }

    shown = "../videos/b.mp4.preview";
    ASSERT_TRUE(passUntilPixel(rig, centre, tileColor(0, 200))) << "another file starts at its first tile";
    rig.pass();
    EXPECT_EQ(rig.pixel(centre), tileColor(1, 200));
}

TEST(MenuSourcePagesTest, APreviewThatIsMissingOrNotAnImageDrawsNothing)
{
    MenuRig rig(Logo::Rgb, [](const fs::path& work) {
        writeFile(work / ".." / "videos" / "broken.mp4.preview", "not an image");
    });
    for (const std::string shown : {"../videos/missing.mp4.preview", "../videos/broken.mp4.preview"}) {
        SCOPED_TRACE(shown);
        rig.menu.goUpHierachy();
        openPage(rig, [&] { rig.menu.MediaPreview(shown, {160, 40}); });
        for (int frame = 0; frame < 30; ++frame)
            rig.pass();
        EXPECT_EQ(rig.countNotBlack(), 0);
    }
}

namespace {

void stageVideo(MenuRig& rig, int slotId, const std::string& file, int planeId = 0)
{
    auto config = std::make_unique<VideoInputConfig>();
    config->fileName = file;
    config->planeId = planeId;
    rig.registry.inputMappings().stageInputConfig(slotId, std::move(config));
}

void stageShader(MenuRig& rig, int slotId, const std::string& file)
{
    auto config = std::make_unique<ShaderInputConfig>();
    config->fileName = file;
    rig.registry.inputMappings().stageInputConfig(slotId, std::move(config));
}

void stageHdmi(MenuRig& rig, int slotId, int port)
{
    auto config = std::make_unique<HdmiInputConfig>();
    config->hdmiPort = port;
    rig.registry.inputMappings().stageInputConfig(slotId, std::move(config));
}

std::vector<std::string> levelNames(const MenuRig& rig)
{
    std::vector<std::string> names;
    for (const MenuState& level : rig.menu.currentMenuPath())
        names.push_back(level.name);
    return names;
}

// Focuses the slot and opens SRC with edit button 0, as the performer does.
void openSourceOf(MenuRig& rig, int slotId)
{
    rig.registry.inputMappings().setFocusedMediaSlot(slotId);
    rig.pressEdit(0);
    rig.pass();
    rig.pass();
}

void prepareTree(const fs::path& work)
{
    layOutMediaTree(work);
    writeFile(work / ".." / "videos" / "live" / "a.mp4", "video live a");
    writeFile(work / ".." / "shaders" / "generative" / "b.frag", "shader b");
}

} // namespace

TEST(MenuSourcePagesTest, EditButtonZeroOpensTheChooserAtTheSlotsSourceWithTheFocusOnIt)
{
    struct Case {
        const char* name;
        std::function<void(MenuRig&)> stage;
        std::string title;
        std::vector<std::string> levels;
        int focus;
        std::string focusedLabel;
    };
    const std::vector<Case> cases = {
        {"video at the root", [](MenuRig& r) { stageVideo(r, 5, "../videos/a.mp4"); }, "MEDIA", {"", ""}, 2, "a.mp4"},
        {"video in a folder", [](MenuRig& r) { stageVideo(r, 5, "../videos/live/a.mp4"); }, "MEDIA",
         {"", "", "live"}, 1, "a.mp4"},
        {"shader: one level", [](MenuRig& r) { stageShader(r, 5, "../shaders/generative/s.frag"); }, "SHADER",
         {"", ""}, 1, "s"},
        {"live input 2", [](MenuRig& r) { stageHdmi(r, 5, 1); }, "LIVE", {"", ""}, 1, "HDMI Input 2"},
        {"outside the roots", [](MenuRig& r) { stageVideo(r, 5, "/elsewhere/videos/x.mp4"); }, "MEDIA", {"", ""}, 0,
         "> New Folder"},
        {"climbing out of the root", [](MenuRig& r) { stageVideo(r, 5, "../videos/../x/a.mp4"); }, "MEDIA", {"", ""},
         0, "> New Folder"},
        {"a folder that is gone", [](MenuRig& r) { stageVideo(r, 5, "../videos/gone/a.mp4"); }, "MEDIA", {"", ""}, 0,
         "> New Folder"},
        {"an empty slot: the SRC root", [](MenuRig&) {}, "SRC", {""}, 0, "MEDIA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRig rig(Logo::Rgb, prepareTree);
        c.stage(rig);
        openSourceOf(rig, 5);
        EXPECT_EQ(levelNames(rig), c.levels);
        ASSERT_TRUE(passUntil(rig, [&] { return *rig.focusOfLast() == c.focus && rig.drew(c.focusedLabel); }))
            << "focus " << *rig.focusOfLast();
        EXPECT_TRUE(rig.drew(c.title));
        EXPECT_TRUE(rig.drew("A6")) << "the focused button's name";
        // The focus is free again: it moves and stays where the user put it.
        press(rig, NavigationEvent::NavigationUp);
        rig.pass();
        EXPECT_EQ(*rig.focusOfLast(), std::max(c.focus - 1, 0));
    }
}

TEST(MenuSourcePagesTest, LongNamesAreShortenedAndShadersListedWithoutTheirExtension)
{
    MenuRig rig(Logo::Rgb, [](const fs::path& work) {
        const fs::path videos = work / ".." / "videos";
        const fs::path shaders = work / ".." / "shaders" / "generative";
        for (const char* name : {"nnnnnnnnnnnnnnnn.mp4", "0123456789Xabcdefghij"})
            writeFile(videos / name, name);
        for (const char* name : {"plasma.frag", "a.b.frag", "noext", "0123456789Xabcdefghij.frag"})
            writeFile(shaders / name, name);
    });
    struct Case {
        const char* page;
        std::vector<std::string> labels;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"MEDIA", {"nnnnnnnnnnnnnnnn.mp4", "0123456789..abcdefghij"}, {"0123456789Xabcdefghij"}},
        {"SHADER", {"plasma", "a.b", "noext", "0123456789..abcdefghij"}, {"plasma.frag", "a.b.frag"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        rig.pressEdit(0);
        rig.pass();
        ASSERT_TRUE(focusOn(rig, c.page));
        press(rig, NavigationEvent::NavigationEnter);
        ASSERT_TRUE(passUntil(rig, [&] { return rig.drew(c.labels.back()); }));
        for (const std::string& label : c.labels)
            EXPECT_TRUE(rig.drew(label)) << label;
        for (const std::string& label : c.absent)
            EXPECT_FALSE(rig.drew(label)) << label;
    }
}

TEST(MenuSourcePagesTest, ChoosingAFileStagesItForTheFocusedSlotAndEnterOpensTheFileManager)
{
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    InputMappings& mappings = rig.registry.inputMappings();
    rig.registry.settings().defaultLoopMode = VideoInputConfig::LM_NONE;
    stageVideo(rig, 3, "../videos/a.mp4", 2);
    VideoInputConfig* before = mappings.getVideoInputConfig(3, false);
    before->inPoint = 1.5;
    openSourceOf(rig, 3);
    ASSERT_TRUE(passUntil(rig, [&] { return *rig.focusOfLast() == 2; })) << "on a.mp4";

    turn(rig, ValueChangeEvent::Up, 0);
    EXPECT_EQ(mappings.getVideoInputConfig(3, false), before) << "choosing the slot's own file does nothing";
    EXPECT_FALSE(before->changed);

    press(rig, NavigationEvent::NavigationDown);
    turn(rig, ValueChangeEvent::Up, 0);
    const VideoInputConfig* chosen = mappings.getVideoInputConfig(3, false);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->fileName, "../videos/b.mp4");
    EXPECT_EQ(chosen->planeId, 2) << "an assigned slot keeps its plane";
    EXPECT_TRUE(chosen->changed);
    EXPECT_EQ(chosen->loopMode, VideoInputConfig::LM_NONE);
    EXPECT_EQ(chosen->inPoint, 0.0) << "a new configuration";

    mappings.setFocusedMediaSlot(20);
    rig.pass();
    turn(rig, ValueChangeEvent::Up, 0);
    const VideoInputConfig* fresh = mappings.getVideoInputConfig(20, false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->fileName, "../videos/b.mp4");
    EXPECT_EQ(fresh->planeId, rig.menu.activeOutputPlane().planeId) << "an empty slot takes the active plane";
    passUntil(rig, [&] { return rig.drew("A4") && rig.drew("B5"); });
    EXPECT_TRUE(rig.drew("A4")) << "the chip of b.mp4 names both slots, in turns";

    mappings.setFocusedMediaSlot(7);
    press(rig, NavigationEvent::NavigationEnter);
    rig.pass();
    EXPECT_EQ(rig.depth(), 3u);
    EXPECT_TRUE(rig.drew("b.mp4"));
    EXPECT_TRUE(rig.drew("Assign to A8")) << "the slot focused when Enter was pressed";
}

TEST(MenuSourcePagesTest, ALiveInputIsStagedByChoiceOrEnterAndItsChipsNameTheSlotsUsingIt)
{
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    InputMappings& mappings = rig.registry.inputMappings();
    stageHdmi(rig, 20, 0);
    rig.pressEdit(0);
    rig.pass();
    mappings.setFocusedMediaSlot(2);
    ASSERT_TRUE(focusOn(rig, "LIVE"));
    press(rig, NavigationEvent::NavigationEnter);
    rig.pass();
    EXPECT_TRUE(rig.drew("HDMI Input 1"));
    EXPECT_TRUE(rig.drew("B5")) << "slot 20 uses input 1";

    press(rig, NavigationEvent::NavigationDown);
    turn(rig, ValueChangeEvent::Up, 0);
    HdmiInputConfig* staged = mappings.getHdmiInputConfig(2, false);
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->hdmiPort, 1);
    staged->changed = false;
    press(rig, NavigationEvent::NavigationEnter);
    staged = mappings.getHdmiInputConfig(2, false);
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->hdmiPort, 1);
    EXPECT_TRUE(staged->changed) << "Enter stages the active input again";
}

TEST(MenuSourcePagesTest, ClearSlotSaysWhetherItClearedASlot)
{
    struct Case {
        const char* name;
        int focused;
        bool assigned;
        std::string popup;
    };
    for (const Case& c : {Case{"no slot focused", -1, false, "No slot selected"},
                          Case{"an empty slot", 4, false, "Mediaslot is empty"},
                          Case{"an assigned slot", 4, true, "Mediaslot cleared"}}) {
        SCOPED_TRACE(c.name);
        MenuRig rig(Logo::Rgb, layOutMediaTree);
        if (c.assigned)
            stageVideo(rig, 4, "../videos/a.mp4");
        rig.registry.inputMappings().setFocusedMediaSlot(c.focused);
        rig.pressEdit(4);
        rig.pass();
        rig.pressEdit(0);
        rig.pass();
        // The assigned slot's source opened: the next press returns to the SRC root.
        if (rig.depth() > 1) {
            rig.pressEdit(0);
            rig.pass();
        }
        ASSERT_TRUE(focusOn(rig, "CLEAR SLOT"));
        press(rig, NavigationEvent::NavigationEnter);
        rig.pass();
        EXPECT_TRUE(rig.drew(c.popup));
        EXPECT_EQ(rig.registry.inputMappings().getInputConfig(4, false), nullptr);
        EXPECT_EQ(rig.depth(), 1u);
    }
}
