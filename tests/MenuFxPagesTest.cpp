// ctest-labels: threads
#include "MenuSystem.h"

#include "Events.h"
#include "Parameters.h"
#include "PlaneSettings.h"
#include "Shader.h"
#include "support/EngineMenuRig.h"
#include "support/GoldenImage.h"
#include "support/MenuRig.h"
#include "support/ShaderPadding.h"
#include "support/SurfacelessGl.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Relative to the working directory, this is the same folder layOutEffects fills as
// work/../shaders/effect, so it matches the filenames the plane settings store.
const std::string EFFECTS = "../shaders/effect/";
const std::string SOLID = "../shaders/generative/solid.frag";
// The slot's picture, and the same inverted by the demo's invert effect.
const Rgba PLANE_PICTURE = {204, 102, 51, 255};
// Each channel is 255 minus the plane's: 255 − 204 = 51, 255 − 102 = 153, 255 − 51 = 204. Alpha
// stays 255.
const Rgba INVERTED_PICTURE = {51, 153, 204, 255};

// The real demo effects, one that does not compile, one that is too large to compile, one without a group of its own, one whose
// groups are declared out of order, and a folder with a dot in its name.
void layOutEffects(const fs::path& work)
{
    // The effect and generative folders are written beside the working directory's parent, so that
    // the relative EFFECTS and SOLID paths resolve from the working directory.
    const fs::path effects = work / ".." / "shaders" / "effect";
    const fs::path demo = fs::path(TARSEL_SOURCE_DIR) / "shaders" / "demo" / "effect";
    fs::copy_file(demo / "invert.glsl", effects / "invert.glsl");
    writeFile(effects / "broken.glsl", "void extMain(inout vec4 color, vec2 coord) { color = nonsense; }\n");
    // The source is padded to one byte over Shader::MAX_SOURCE_SIZE, so it is refused for its size
    // and not for its code.
    writeFile(effects / "huge.glsl", paddedShaderSource(readFile(demo / "invert.glsl"), Shader::MAX_SOURCE_SIZE + 1));
    // The name has two dots. The browser must strip only ".frag" and list it as "blur.soft". The
    // shader declares no uniforms, so it adds no group.
    writeFile(effects / "blur.soft.frag",
              "void extMain(inout vec4 color, vec2 coord)\n"
              "{\n"
              "    color = (planeColor(coord + vec2(0.001)) + planeColor(coord - vec2(0.001))) * 0.5;\n"
              "}\n");
    // The group names are written neither sorted nor in one case. In byte order, "Blend" < "Zoom"
    // < "echo", because capitals sort before lowercase letters.
    writeFile(effects / "order.glsl",
              "uniform float zoom; // {\"default\": 1.0, \"group\": \"Zoom\"}\n"
              "uniform float blend; // {\"default\": 0.5, \"group\": \"Blend\"}\n"
              "uniform float echo; // {\"default\": 0.25, \"group\": \"echo\"}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.rgb *= zoom * blend * echo * 8.0; }\n");
    // A dot in a folder name must not be taken for an extension. The browser lists the folder as
    // "fx.old" and enters it by that full name.
    fs::create_directory(effects / "fx.old");
    fs::copy_file(demo / "pixelate.glsl", effects / "fx.old" / "old.glsl");
    // PLANE_PICTURE's 204, 102 and 51 are 0.8, 0.4 and 0.2 of 255, the values passed here.
    writeFile(work / ".." / "shaders" / "generative" / "solid.frag", solidShader(0.8f, 0.4f, 0.2f));
}

// The fixture runs every test on a real engine rig and records, in order, the plane id of each
// EffectShaderEvent. Tests can then count one event per choice or removal.
class MenuFxPagesTest : public testing::Test {
protected:
    MenuFxPagesTest()
    {
        // The subscription is made in the constructor, before SetUp. Events from the very first
        // choice are therefore caught.
        engine.rig.bus.subscribe<EffectShaderEvent>([this](const EffectShaderEvent& e) { events.push_back(e.planeId); });
    }

    // Assertions on an engine that failed to start would be meaningless, so each test stops here
    // with the engine's error.
    void SetUp() override { ASSERT_TRUE(engine.ready()) << engine.error(); }

    // The id indexes the registry's planes directly and must be a valid plane index.
    PlaneSettings& plane(int id) { return engine.rig.registry.planes()[static_cast<size_t>(id)]; }

    // The FX page through edit button 2, for the plane of a slot pressed on the panel.
    void openFxPage(int planeId = 0)
    {
        // Slot 100 is bound to the plane and pressed, so the FX page opened by edit button 2
        // belongs to that plane.
        engine.rig.assign(100, planeId);
        engine.rig.pressMedia(100);
        engine.rig.pressEdit(2);
        // One pass lets the page switch take effect before it is checked. The second pass draws
        // the page, so textList and highlighted reflect it.
        pass();
        ASSERT_EQ(engine.rig.menu.currentMenuType(), MenuSystem::MT_FxMenu);
        ASSERT_EQ(engine.rig.menu.activeOutputPlane().planeId, planeId);
        pass();
    }

    void pass()
    {
        // The engine's console output during a pass is captured and thrown away.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        engine.rig.pass();
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
    }

    void navigate(NavigationEvent::Type type)
    {
        engine.rig.navigate(type);
        pass();
    }

    // Moves the focus with the panel until the row is highlighted (listings may arrive a few
    // frames late), presses Enter on it and draws the frame that follows.
    void choose(const std::string& row)
    {
        // waitUntil retries this predicate. Each try draws a frame, then steps the focus at most
        // once toward the row. It returns true only when the row is both present and highlighted.
        ASSERT_TRUE(waitUntil([&] {
            pass();
            const std::vector<std::string> rows = engine.rig.textList();
            const auto target = std::find(rows.begin(), rows.end(), row);
            const auto focused = std::find(rows.begin(), rows.end(), engine.rig.highlighted());
            if (target == rows.end())
                return false;
            if (target == focused)
                return true;
            // When nothing is highlighted, focused is end() and the step goes down. For example,
            // with rows {FX, 1, Colour, Luma Key} focused on "Luma Key" and target "Colour", the
            // step is up.
            const bool up = focused != rows.end() && target < focused;
            // The step takes effect at the end of the next frame, so the one after shows it.
            navigate(up ? NavigationEvent::NavigationUp : NavigationEvent::NavigationDown);
            return false;
        })) << "no row " << row << " among: " << testing::PrintToString(engine.rig.textList());
        // The second pass after Enter draws the page the choice leads to, such as the FX page
        // again after a file.
        navigate(NavigationEvent::NavigationEnter);
        pass();
        // A chosen effect comes up once its check has passed.
        ASSERT_TRUE(engine.settle()) << row << " is still being checked";
    }

    // From the FX page: "Add Custom FX", then the file (or a folder path of rows) in the browser.
    void chooseEffect(const std::vector<std::string>& rows)
    {
        choose("Add Custom FX");
        for (const std::string& row : rows)
            choose(row);
    }

    // layOutEffects is handed to the rig, which uses it to build the working folders before the
    // engine starts.
    EngineMenuRig engine{layOutEffects};
    std::vector<int> events;
};

} // namespace

TEST(MenuFxPagesHeadless, TheFxPageOnlySaysItIsDisabled)
{
    MenuRig rig;
    rig.pressEdit(2);
    testing::internal::CaptureStdout();
    rig.pass();
    rig.pass();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rig.menu.currentMenuType(), MenuSystem::MT_FxMenu);
    // With no engine, the page shows only this notice and has no selectable rows.
    EXPECT_EQ(rig.textList(), (std::vector<std::string>{"FX", "FX menu disabled", "in headless mode."}));
    EXPECT_EQ(rig.highlighted(), "") << "nothing to focus";
}

TEST_F(MenuFxPagesTest, APlaneWithoutCustomEffectShowsTheTwoBuiltInGroupsAndNoRemove)
{
    openFxPage();
    // "1" is the 1-based number of plane 0. The built-in Colour and Luma Key groups are always
    // present, and "Remove Custom FX" appears only when an effect is set.
    EXPECT_EQ(engine.rig.textList(), (std::vector<std::string>{"FX", "1", "Colour", "Luma Key", "Add Custom FX"}));
    EXPECT_EQ(engine.rig.highlighted(), "Colour");
}

TEST_F(MenuFxPagesTest, AChosenEffectBringsItsGroupAndItsRemovalTakesItAway)
{
    engine.playShader(0, 0, SOLID);
    engine.passes(3);
    // Three passes let the solid shader draw before the centre pixel is compared.
    EXPECT_TRUE(near(engine.outputCentre(0), PLANE_PICTURE)) << toString(engine.outputCentre(0));
    openFxPage();

    chooseEffect({"invert"});
    EXPECT_EQ(plane(0).extShaderFilename, EFFECTS + "invert.glsl");
    EXPECT_EQ(events, std::vector<int>{0}) << "one event for the choice";
    // After a file is chosen, the menu returns to the FX page, which has a path of one entry.
    EXPECT_EQ(engine.rig.menu.currentMenuPath().size(), 1u) << "back on the FX page";
    EXPECT_EQ(engine.rig.textList(),
              (std::vector<std::string>{"FX", "1", "Colour", "Invert", "Luma Key", "Add Custom FX", "Remove Custom FX"}));
    EXPECT_TRUE(matchesGolden(engine.rig.renderer, "menu-fx"));
    EXPECT_TRUE(near(engine.outputCentre(0), INVERTED_PICTURE)) << toString(engine.outputCentre(0));

    choose("Remove Custom FX");
    EXPECT_TRUE(engine.rig.drew("FX removed"));
    EXPECT_EQ(plane(0).extShaderFilename, "");
    EXPECT_EQ(events, (std::vector<int>{0, 0})) << "one event for the removal";
    EXPECT_EQ(engine.rig.textList(), (std::vector<std::string>{"FX", "1", "Colour", "Luma Key", "Add Custom FX", "FX removed"}));
    EXPECT_TRUE(near(engine.outputCentre(0), PLANE_PICTURE)) << toString(engine.outputCentre(0));
}

TEST_F(MenuFxPagesTest, AnEffectThatDoesNotCompileKeepsThePlaneDrawingAndTheChoiceGoesBack)
{
    engine.playShader(0, 0, SOLID);
    engine.passes(3);
    openFxPage();

    struct Case {
        const char* name;
        std::string before;
        Rgba picture;
    };
    // Each refused file is tried in two starting states. The first is a plane without an effect;
    // the second is a plane with invert set. Each starting state is reached from whatever the
    // previous case left.
    for (const char* refused : {"broken", "huge"}) {
        for (const Case& c : {Case{"without an effect", "", PLANE_PICTURE},
                              Case{"over the invert effect", EFFECTS + "invert.glsl", INVERTED_PICTURE}}) {
            SCOPED_TRACE(refused);
            if (!c.before.empty())
                chooseEffect({"invert"});
            else if (!plane(0).extShaderFilename.empty())
                choose("Remove Custom FX");
            // Cleared after the setup choices, so only the refused choice's event is counted.
            events.clear();
            chooseEffect({refused});
            EXPECT_EQ(events, std::vector<int>{0}) << c.name;
            EXPECT_TRUE(engine.rig.drew("FX could not be loaded")) << c.name;
            // A refused file leaves the previous filename, and the previous picture, in place.
            EXPECT_EQ(plane(0).extShaderFilename, c.before) << c.name << ": the settings never keep the refused file";
            EXPECT_TRUE(near(engine.outputCentre(0), c.picture)) << c.name << ": " << toString(engine.outputCentre(0));
            EXPECT_TRUE(plane(0).shaderConfig.groups.contains("Colour")) << c.name;
        }
    }
}

TEST_F(MenuFxPagesTest, GroupsAreListedInByteOrderOfTheirNames)
{
    openFxPage();
    chooseEffect({"order"});
    // The expected order is {"Blend", "Colour", "Luma Key", "Zoom", "echo"}. "echo" comes last, as
    // byte order puts lowercase after every capital.
    EXPECT_EQ(engine.rig.textList(), (std::vector<std::string>{"FX", "1", "Blend", "Colour", "Luma Key", "Zoom", "echo",
                                                               "Add Custom FX", "Remove Custom FX"}));
}

TEST_F(MenuFxPagesTest, AGroupPageAdjustsThePlaneAndItsResetTouchesOnlyThatGroup)
{
    engine.playShader(0, 0, SOLID);
    engine.passes(3);
    openFxPage();
    ShaderConfig& config = plane(0).shaderConfig;
    // A value outside the Colour group is set so the Reset below can be shown to leave other
    // groups alone.
    std::get<FloatParameter>(config.params.at("planeKeyLevel")).value = 0.1f;

    choose("Colour");
    EXPECT_EQ(engine.rig.textList(),
              (std::vector<std::string>{"Colour", "1", "Brightness: 0.00", "Contrast: 0.00", "Saturation: 0.00", "Hue: 0.00",
                                        "Reset"}));
    // Ten encoder steps move brightness from 0.00 to 0.20, which is 0.02 per step.
    for (int step = 0; step < 10; ++step) {
        engine.rig.widgets.up(0);
        pass();
    }
    EXPECT_TRUE(engine.rig.drew("Brightness: 0.20"));
    const Rgba brighter = engine.outputCentre(0);
    // Brightness 0.20 adds 0.2 × 255 = 51 to each channel: 204 clamps to 255, 102 becomes 153 and
    // 51 becomes 102.
    EXPECT_TRUE(near(brighter, Rgba{255, 153, 102, 255})) << toString(brighter);

    choose("Reset");
    EXPECT_TRUE(engine.rig.drew("FX reset"));
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(config.params.at("planeBrightness")).value, 0.0f);
    EXPECT_FLOAT_EQ(std::get<FloatParameter>(config.params.at("planeKeyLevel")).value, 0.1f)
        << "another group's parameter keeps its value";
    EXPECT_TRUE(near(engine.outputCentre(0), PLANE_PICTURE)) << toString(engine.outputCentre(0));
}

TEST_F(MenuFxPagesTest, TheGroupPageOfAPlaneThatLacksTheGroupSaysSo)
{
    openFxPage();
    chooseEffect({"invert"});
    choose("Invert");
    EXPECT_EQ(engine.rig.textList(), (std::vector<std::string>{"Invert", "1", "Amount: 1.00", "Reset"}));

    // Two plane-key steps move the page from plane 0 to plane 2, shown as "3". Plane 2 has no
    // invert effect, so the Invert group page says so instead.
    navigate(NavigationEvent::NavigationAuxDown);
    navigate(NavigationEvent::NavigationAuxDown);
    pass();
    ASSERT_EQ(engine.rig.menu.activeOutputPlane().planeId, 2);
    EXPECT_EQ(engine.rig.textList(), (std::vector<std::string>{"Custom FX", "3", "No Custom FX on Plane 3"}));
    EXPECT_EQ(engine.rig.highlighted(), "") << "no row to focus";
}

TEST_F(MenuFxPagesTest, TheBrowserListsFilesWithoutTheirLastExtensionAndEntersFoldersByTheirFullName)
{
    openFxPage();
    choose("Add Custom FX");
    // The listing is read in the background, so the test waits until its last row has been drawn.
    ASSERT_TRUE(waitUntil([&] {
        pass();
        return engine.rig.drew("order");
    }));
    EXPECT_EQ(engine.rig.textList(),
              (std::vector<std::string>{"CUSTOM FX", "1", "  > fx.old", "blur.soft", "broken", "huge", "invert", "order"}));

    choose("  > fx.old");
    EXPECT_EQ(engine.rig.menu.currentDirectoryPath(), "fx.old/");
    choose("old");
    EXPECT_EQ(plane(0).extShaderFilename, EFFECTS + "fx.old/old.glsl");
    EXPECT_EQ(events, std::vector<int>{0});
    // A file choice in a subfolder leaves the browser at its parent folder, with the browser still
    // open.
    EXPECT_EQ(engine.rig.menu.currentDirectoryPath(), "") << "a choice goes one level up, to the parent folder";
    EXPECT_EQ(engine.rig.textList().front(), "CUSTOM FX");
    EXPECT_TRUE(plane(0).shaderConfig.groups.contains("Pixelate"));
}

// The listings are read in the background: the browser's first frames in a run, and those of each
// folder it enters, are drawn before its rows come. The first row is focused once they do, so Enter
// alone chooses it.
TEST_F(MenuFxPagesTest, EachListingOfTheBrowserComesWithItsFirstRowFocused)
{
    openFxPage();
    // The focus is moved down until "Add Custom FX" is highlighted, so Enter alone opens the
    // browser.
    ASSERT_TRUE(waitUntil([&] {
        if (engine.rig.highlighted() == "Add Custom FX")
            return true;
        navigate(NavigationEvent::NavigationDown);
        return false;
    }));
    // The helper presses Enter and waits for the listing. It records whether a frame was drawn
    // with only the header rows, then requires the first row to be focused.
    const auto enterAndAwait = [&](const std::string& firstRow) {
        navigate(NavigationEvent::NavigationEnter);
        bool drawnEmpty = false;
        ASSERT_TRUE(waitUntil([&] {
            pass();
            const std::vector<std::string> rows = engine.rig.textList();
            drawnEmpty |= rows == std::vector<std::string>{"CUSTOM FX", "1"};
            return engine.rig.drew(firstRow);
        })) << testing::PrintToString(engine.rig.textList());
        EXPECT_TRUE(drawnEmpty) << "the listing was there from the first frame";
        ASSERT_EQ(engine.rig.highlighted(), firstRow);
    };
    ASSERT_NO_FATAL_FAILURE(enterAndAwait("  > fx.old"));
    // Entering the folder starts a new background listing, which arrives late in the same way.
    ASSERT_NO_FATAL_FAILURE(enterAndAwait("old"));
    EXPECT_EQ(engine.rig.menu.currentDirectoryPath(), "fx.old/");
    navigate(NavigationEvent::NavigationEnter);
    EXPECT_EQ(plane(0).extShaderFilename, EFFECTS + "fx.old/old.glsl");
    EXPECT_EQ(events, std::vector<int>{0});
    // The check of the chosen effect is allowed to finish before the test ends.
    ASSERT_TRUE(engine.settle());
}

TEST_F(MenuFxPagesTest, AnEffectWithoutAGroupOfItsOwnCanStillBeRemoved)
{
    openFxPage();
    chooseEffect({"blur.soft"});
    EXPECT_EQ(plane(0).extShaderFilename, EFFECTS + "blur.soft.frag");
    // Only the two built-in groups, Colour and Luma Key, are present.
    EXPECT_EQ(plane(0).shaderConfig.groups.size(), 2u);
    choose("Remove Custom FX");
    EXPECT_EQ(plane(0).extShaderFilename, "");
    EXPECT_EQ(events, (std::vector<int>{0, 0}));
}

TEST_F(MenuFxPagesTest, ChoosingTheCurrentEffectAgainReloadsIt)
{
    openFxPage(1);
    chooseEffect({"invert"});
    // Choosing the same file again still emits one event, hence {1, 1}. Plane 0 is never touched.
    chooseEffect({"invert"});
    EXPECT_EQ(plane(1).extShaderFilename, EFFECTS + "invert.glsl");
    EXPECT_EQ(plane(0).extShaderFilename, "");
    EXPECT_EQ(events, (std::vector<int>{1, 1}));
}
