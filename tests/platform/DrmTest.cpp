/*
 * Checks that findConnected returns the first entry with the given name that is connected. It
 * skips disconnected ones and returns nullptr for no match or an empty list. Also checks that
 * openCard and readConnectors report failure through their results: a missing path, a regular file
 * and fd -1.
 */
#include "platform/Drm.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using platform::drm::Connector;

TEST(Drm, FindsTheFirstConnectedConnectorOfThatName)
{
    const std::vector<Connector> connectors = {
        {"HDMI-A-1", false, {{1920, 1080}}},
        {"HDMI-A-2", true, {{1280, 720}}},
        {"HDMI-A-1", true, {{3840, 2160}, {1920, 1080}}},
        {"HDMI-A-1", true, {{800, 600}}},
    };
    const Connector* found = platform::drm::findConnected(connectors, "HDMI-A-1");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &connectors[2]);
    EXPECT_EQ(platform::drm::findConnected(connectors, "HDMI-A-2"), &connectors[1]);
    EXPECT_EQ(platform::drm::findConnected(connectors, "HDMI-A-3"), nullptr);
    EXPECT_EQ(platform::drm::findConnected({}, "HDMI-A-1"), nullptr);
}

TEST(Drm, FailuresAreFalseResultsNotExceptions)
{
    TempDir dir;
    writeFile(dir / "file", "not a DRM device");
    EXPECT_FALSE(platform::drm::openCard((dir / "missing").string()).valid());

    const platform::UniqueFd file = platform::drm::openCard((dir / "file").string());
    ASSERT_TRUE(file.valid());
    std::vector<Connector> connectors = {{"stale", true, {}}};
    EXPECT_FALSE(platform::drm::readConnectors(file.get(), connectors));
    // A failed read clears the list, so no stale entries remain.
    EXPECT_TRUE(connectors.empty());
    EXPECT_FALSE(platform::drm::readConnectors(-1, connectors));
}
