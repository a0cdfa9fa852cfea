/*
 * Tests the platform::Sdl wrapper: which video drivers count as having no output, what `init` does
 * when SDL_VIDEODRIVER names the dummy driver, that starting leaves the SIGINT and SIGTERM
 * handlers alone, and property sets kept under numeric ids with typed values. Each test builds its
 * own Sdl object, and the tests that call `init` call `quit` at the end.
 */
#include "platform/Sdl.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

TEST(Sdl, OutputlessVideoDriversCountAsNoVideo)
{
    struct Case {
        const char* driver;
        bool outputless;
    };
    // A null driver, meaning none is set, is classed as outputless, the same as "offscreen" and
    // "dummy".
    const Case cases[] = {{"offscreen", true}, {"dummy", true}, {nullptr, true},
                          {"x11", false},      {"KMSDRM", false}, {"wayland", false}};
    for (const Case& c : cases)
        EXPECT_EQ(platform::Sdl::isOutputlessVideoDriver(c.driver), c.outputless) << (c.driver ? c.driver : "none");
}

TEST(Sdl, VideoOnTheDummyDriverFailsToStartButHeadlessStarts)
{
    // Overwrite is 1, so any value already in the environment is replaced, and the variable stays
    // set for every later test in the same process.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    platform::Sdl sdl;
    // Video fails on this driver while the gamepad subsystem starts, so a failed video start does
    // not make the whole object unusable.
    EXPECT_FALSE(sdl.init(platform::Sdl::INIT_VIDEO));
    // The error text must name the driver, so the failure can be traced to the environment
    // setting.
    EXPECT_NE(sdl.getError().find("dummy"), std::string::npos) << sdl.getError();
    EXPECT_TRUE(sdl.init(platform::Sdl::INIT_GAMEPAD));
    sdl.quit();
}

TEST(Sdl, StartingLeavesInterruptsToTheProgram)
{
    // Both handlers are first set to SIG_DFL and the old ones saved, so any handler that `init`
    // installs would show up as a change from the default.
    const int signals[] = {SIGINT, SIGTERM};
    struct sigaction saved[2] = {};
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(sigaction(signals[i], &fallback, &saved[i]), 0);

    platform::Sdl sdl;
    ASSERT_TRUE(sdl.init(platform::Sdl::INIT_GAMEPAD)) << sdl.getError();
    for (int signal : signals) {
        struct sigaction now = {};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
    sdl.quit();
    // Puts back the handlers that were in place before the test.
    for (int i = 0; i < 2; ++i)
        sigaction(signals[i], &saved[i], nullptr);
}

// Ids start above 0 and differ per set. Setting a key again replaces its value: width ends at
// 1280, not 1920. A new set starts empty. After `destroyProperties` the id is unknown, so get
// returns null, set returns false and window creation returns null.
TEST(Sdl, PropertySetsHoldTypedValuesUntilDestroyed)
{
    platform::Sdl sdl;
    const platform::PropertiesId first = sdl.createProperties();
    const platform::PropertiesId second = sdl.createProperties();
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    EXPECT_TRUE(sdl.setStringProperty(first, "SDL.window.create.title", "Window"));
    EXPECT_TRUE(sdl.setNumberProperty(first, "SDL.window.create.width", 1920));
    EXPECT_TRUE(sdl.setNumberProperty(first, "SDL.window.create.width", 1280));
    EXPECT_TRUE(sdl.setBooleanProperty(first, "SDL.window.create.opengl", true));

    const platform::PropertySet* set = sdl.getProperties(first);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(std::get<std::string>(set->at("SDL.window.create.title")), "Window");
    EXPECT_EQ(std::get<int64_t>(set->at("SDL.window.create.width")), 1280);
    EXPECT_TRUE(std::get<bool>(set->at("SDL.window.create.opengl")));
    EXPECT_TRUE(sdl.getProperties(second)->empty());

    sdl.destroyProperties(first);
    EXPECT_EQ(sdl.getProperties(first), nullptr);
    EXPECT_FALSE(sdl.setBooleanProperty(first, "SDL.window.create.opengl", true));
    EXPECT_EQ(sdl.createWindowWithProperties(first), nullptr);
}
