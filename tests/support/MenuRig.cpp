/*
 * Lays out a temporary runtime tree holding the prepared widget icons and a generated logo, then
 * builds MenuRig on it. MenuRig's members are built in declaration order: the tree and the working
 * directory come first, then the registry and widget layer that load images from them. listPage
 * builds the page functions that menu tests hand to SubMenu.
 */
#include "support/MenuRig.h"

#include "InputConfig.h"
#include "support/PngFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

void writeLogo(const std::filesystem::path& path, int channels)
{
    std::vector<uint8_t> data;
    for (int y = 0; y < LOGO_HEIGHT; ++y)
        for (int x = 0; x < LOGO_WIDTH; ++x) {
            const Color c = logoColor(x, y);
            data.insert(data.end(), {c.r, c.g, c.b});
            // With 4 channels each pixel gets an opaque alpha byte; any other count gives three
            // bytes a pixel.
            if (channels == 4)
                data.push_back(255);
        }
    ASSERT_TRUE(writePng(path, LOGO_WIDTH, LOGO_HEIGHT, channels, data.data()));
}

std::filesystem::path prepared(const std::filesystem::path& work,
                               const std::function<void(const std::filesystem::path&)>& prepare)
{
    if (prepare)
        prepare(work);
    return work;
}

} // namespace

Color logoColor(int x, int y)
{
    // For example, logoColor(10, 20) is (10, 40, 77); within the logo, x reaches 199 and y * 2
    // reaches 238, so neither wraps.
    return Color(static_cast<uint8_t>(x), static_cast<uint8_t>(y * 2), 77);
}

std::filesystem::path layOutTree(const TempDir& root, Logo logo)
{
    const std::filesystem::path work = root.makeRuntimeTree();
    // The relative "media" directory is read before cwd switches into work, from the process's
    // current directory.
    for (const auto& entry : std::filesystem::directory_iterator("media"))
        if (entry.path().extension() == ".png")
            std::filesystem::copy_file(entry.path(), work / "media" / entry.path().filename());
    if (logo != Logo::Missing)
        writeLogo(work / "media" / "splash-screen.png", logo == Logo::Rgb ? 3 : 4);
    return work;
}

MenuRig::MenuRig(Logo logo, const std::function<void(const std::filesystem::path&)>& prepare)
    : work(prepared(layOutTree(root, logo), prepare)), cwd(work)
{
}

void MenuRig::assign(int slotId, int planeId)
{
    auto config = std::make_unique<VideoInputConfig>();
    config->planeId = planeId;
    registry.inputMappings().stageInputConfig(slotId, std::move(config));
}

std::string MenuRig::highlighted() const
{
    // Returns the first non-empty text drawn in black.
    for (const DrawnText& drawn : widgets.texts)
        if (drawn.style.color == COLOR::BLACK && !drawn.text.empty())
            return drawn.text;
    return "";
}

std::function<void()> listPage(MenuRig& rig, std::vector<std::string> entries,
                               std::vector<std::pair<std::string, std::function<void()>>> deeper)
{
    // entries and deeper are captured by copy and rig by reference, so the page outlives this call
    // but not the rig.
    return [&rig, entries, deeper] {
        rig.ui.BeginList(rig.focusOfLast());
        for (const std::string& entry : entries) {
            const auto sub = std::find_if(deeper.begin(), deeper.end(), [&](const auto& d) { return d.first == entry; });
            if (sub != deeper.end())
                rig.menu.SubMenu(entry, sub->second);
            else
                rig.ui.Action(entry);
        }
        rig.ui.EndList();
    };
}
