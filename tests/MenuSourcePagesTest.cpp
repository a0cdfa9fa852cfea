// ctest-labels: threads
#include "MenuSystem.h"

#include "support/MenuRig.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Side of one tile in pixels. The sheet is 10 tiles a side, so it is 1600 x 1600 pixels, and the
// preview is expected to show exactly one 160 x 160 tile of it.
constexpr int TILE = 160;

// Tile k of the 10 x 10 contact sheet is filled with tileColor(k, base).
Color tileColor(int tile, uint8_t base)
{
    // Red carries the tile index and blue its complement, so every tile of a sheet has its own
    // colour, and green carries the base, so sheets written with bases 100 and 200 never share a
    // colour. Tile 3 with base 100 gives (3, 100, 252).
    return Color(static_cast<uint8_t>(tile), base, static_cast<uint8_t>(255 - tile));
}

// Writes the sheet as a packed RGB PNG so the preview code can load it like any other sheet. The
// ASSERT only returns from this helper, so the rig setup goes on even if the write fails.
void writeContactSheet(const fs::path& path, uint8_t base)
{
    const int side = 10 * TILE;
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Tile rows are 10 tiles wide. Pixel (170, 5) lies in tile 0 * 10 + 1 = 1, and pixel
            // (5, 170) lies in tile 1 * 10 + 0 = 10.
            const Color c = tileColor(y / TILE * 10 + x / TILE, base);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * side + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    // The row stride is side * 3 because rows are packed with no padding. stbi_write_png returns 0
    // when it fails.
    ASSERT_NE(stbi_write_png(path.c_str(), side, side, 3, pixels.data(), side * 3), 0);
}

// Queues page as the level above the startup page and draws it once.
void openPage(MenuRig& rig, std::function<void()> page, const std::string& name = "")
{
    // The level is only queued here. The pass closes the frame, which puts the level on the path,
    // so the page is drawn from the next pass on.
    rig.menu.appendStateToMenuPath(MenuState(0, std::move(page), name));
    rig.pass();
}

// Passes until the canvas pixel shows color; true when it did within the bound.
bool passUntilPixel(MenuRig& rig, glm::ivec2 p, Color color)
{
    // Each try of waitUntil runs one full pass before it reads the pixel, so asynchronous loading
    // gets whole frames in which to finish.
    return waitUntil([&] {
        rig.pass();
        return rig.pixel(p) == color;
    });
}

} // namespace

// The directory is the names of the open levels on the path, each followed by '/'. A level with an
// empty name adds nothing, a queued level counts only once a pass has opened it, and goUpHierachy
// drops the last name at once, without a pass.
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
        // The sheets go into the videos folder beside the work directory, which the page reaches
        // through the relative path "../videos/...".
        writeContactSheet(work / ".." / "videos" / "a.mp4.preview", 100);
        writeContactSheet(work / ".." / "videos" / "b.mp4.preview", 200);
    });
    std::string shown = "../videos/a.mp4.preview";
    const glm::uvec2 position(160, 40);
    openPage(rig, [&] { rig.menu.MediaPreview(shown, position); });
    // The tile is drawn at (160, 40), so its centre pixel is (240, 120).
    const glm::ivec2 centre(160 + TILE / 2, 40 + TILE / 2);

    ASSERT_TRUE(passUntilPixel(rig, centre, tileColor(0, 100))) << "the sheet is loaded in the background";
    EXPECT_EQ(rig.count({160, 40}, {TILE, TILE}, tileColor(0, 100)), TILE * TILE) << "the whole tile, at the position";
    // The strip above the tile stays clear, so the tile is not drawn offset from its position.
    EXPECT_EQ(rig.count({0, 0}, {320, 40}, tileColor(0, 100)), 0);
    // Each pass advances one tile, and the index wraps at 100. Frames 100, 101 and 102 show tiles
    // 0, 1 and 2 again.
    for (int frame = 1; frame < 103; ++frame) {
        rig.pass();
        ASSERT_EQ(rig.pixel(centre), tileColor(frame % 100, 100)) << frame;
    }

    // The page lambda captures `shown` by reference, so the next pass asks the preview for the
    // other file.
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
        // Leaves the level that the previous case opened, so each case's preview is the only one
        // drawn.
        rig.menu.goUpHierachy();
        openPage(rig, [&] { rig.menu.MediaPreview(shown, {160, 40}); });
        for (int frame = 0; frame < 30; ++frame)
            rig.pass();
        // Nothing at all is drawn, not even the startup logo beneath the page.
        EXPECT_EQ(rig.countNotBlack(), 0);
    }
}
