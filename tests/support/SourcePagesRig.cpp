#include "support/SourcePagesRig.h"

#include "support/PngFile.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t TILE = 160;
const std::string TEXT_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789-.";

} // namespace

Color contactSheetTileColor(int tile, uint8_t base)
{
    return Color(static_cast<uint8_t>(tile), base, static_cast<uint8_t>(255 - tile));
}

void writeContactSheet(const fs::path& path, uint8_t base)
{
    // Made a row of tiles at a time: a write a sample is what costs under a sanitizer.
    const size_t side = 10 * TILE;
    const size_t rowBytes = side * 3;
    std::vector<uint8_t> pixels(side * rowBytes);
    for (size_t tileRow = 0; tileRow < 10; ++tileRow) {
        uint8_t* first = &pixels[tileRow * TILE * rowBytes];
        for (size_t x = 0; x < side; ++x) {
            const Color c = contactSheetTileColor(static_cast<int>(tileRow * 10 + x / TILE), base);
            first[x * 3] = c.r;
            first[x * 3 + 1] = c.g;
            first[x * 3 + 2] = c.b;
        }
        for (size_t y = 1; y < TILE; ++y)
            std::copy(first, first + rowBytes, first + y * rowBytes);
    }
    ASSERT_TRUE(writePng(path, static_cast<int>(side), static_cast<int>(side), 3, pixels.data()));
}

void layOutMediaTree(const fs::path& work)
{
    const fs::path videos = work / ".." / "videos";
    fs::create_directories(videos / "live");
    writeFile(videos / "a.mp4", "video a");
    writeContactSheet(videos / "a.mp4.preview", 100);
    writeFile(videos / "b.mp4", "video b");
    writeFile(work / ".." / "shaders" / "generative" / "s.frag", "shader s");
}

bool passUntil(MenuRig& rig, const std::function<bool()>& condition)
{
    return waitUntil([&] {
        rig.pass();
        return condition();
    });
}

void press(MenuRig& rig, NavigationEvent::Type type)
{
    rig.navigate(type);
    rig.pass();
}

void turn(MenuRig& rig, ValueChangeEvent::Type type, int encoder)
{
    rig.bus.publish(ValueChangeEvent(type, encoder));
    rig.pass();
}

bool focusOn(MenuRig& rig, const std::string& label)
{
    // A move acts after the page has drawn: the next pass shows where the focus is.
    rig.pass();
    for (int step = 0; step < 64; ++step) {
        if (rig.highlighted() == label)
            return true;
        press(rig, NavigationEvent::NavigationDown);
        rig.pass();
    }
    return false;
}

void typeText(MenuRig& rig, std::string current, const std::string& wanted)
{
    ASSERT_FALSE(wanted.empty()) << "the editor never removes its first character";
    // To the end, then remove what is longer than wanted (the character under the cursor goes).
    for (size_t at = 0; at + 1 < current.size(); ++at)
        turn(rig, ValueChangeEvent::Up, 0);
    while (current.size() > wanted.size()) {
        turn(rig, ValueChangeEvent::Down, 2);
        current.pop_back();
    }
    for (size_t at = 0; at + 1 < current.size(); ++at)
        turn(rig, ValueChangeEvent::Down, 0);
    for (size_t at = 0; at < wanted.size(); ++at) {
        if (at == current.size())
            current.push_back(TEXT_CHARACTERS.front());
        const size_t from = TEXT_CHARACTERS.find(current[at]);
        const size_t to = TEXT_CHARACTERS.find(wanted[at]);
        ASSERT_NE(to, std::string::npos) << wanted;
        // The set wraps both ways, and a character outside it turns into its first or last: the
        // shorter way round (each step is a pass, and the passes are what a menu test costs).
        const size_t count = TEXT_CHARACTERS.size();
        const size_t up = from == std::string::npos ? to + 1 : (to + count - from) % count;
        const size_t down = from == std::string::npos ? count - to : (from + count - to) % count;
        const ValueChangeEvent::Type way = up <= down ? ValueChangeEvent::Up : ValueChangeEvent::Down;
        for (size_t steps = std::min(up, down); steps > 0; --steps)
            turn(rig, way, 1);
        if (at + 1 < wanted.size())
            turn(rig, ValueChangeEvent::Up, 0);
    }
}
