#include "support/SourcePagesRig.h"

#include "support/PngFile.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int TILE = 160;
const std::string TEXT_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789-.";

} // namespace

Color contactSheetTileColor(int tile, uint8_t base)
{
    return Color(static_cast<uint8_t>(tile), base, static_cast<uint8_t>(255 - tile));
}

void writeContactSheet(const fs::path& path, uint8_t base)
{
    const int side = 10 * TILE;
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const Color c = contactSheetTileColor(y / TILE * 10 + x / TILE, base);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * side + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    ASSERT_TRUE(writePng(path, side, side, 3, pixels.data()));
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
        size_t steps = from == std::string::npos ? to + 1 : (to + TEXT_CHARACTERS.size() - from) % TEXT_CHARACTERS.size();
        for (; steps > 0; --steps)
            turn(rig, ValueChangeEvent::Up, 1);
        if (at + 1 < wanted.size())
            turn(rig, ValueChangeEvent::Up, 0);
    }
}
