#pragma once

#include "DeviceController.h"
#include "EventBus.h"
#include "Events.h"
#include "MenuSystem.h"
#include "PlaybackOperator.h"
#include "Registry.h"
#include "StbRenderer.h"
#include "UI.h"
#include "support/TempDir.h"
#include "support/TestClock.h"
#include "support/UiRig.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

constexpr int LOGO_WIDTH = 200;
constexpr int LOGO_HEIGHT = 120;

// The test logo: red grows to the right, green downwards, blue is fixed.
Color logoColor(int x, int y);

enum class Logo { Rgb, Rgba, Missing };

// A temporary working tree with the widget icons of the prepared one and the chosen logo, so that
// every image the menu loads is the same in every test and every build.
std::filesystem::path layOutTree(const TempDir& root, Logo logo);

// The menu on the real canvas with the real registry, bus, widget layer and playback engine (no
// player pool); the texts of the last pass are recorded and the screenshot time is set here.
class MenuRig {
public:
    // `prepare` may add files to the working tree before the registry loads its images from it.
    explicit MenuRig(Logo logo = Logo::Rgb, const std::function<void(const std::filesystem::path&)>& prepare = {});

    void pass()
    {
        widgets.texts.clear();
        menu.render();
    }
    void navigate(NavigationEvent::Type type) { widgets.navigate(type); }
    void pressMedia(int slotId) { bus.publish(MediaSlotEvent(slotId, false)); }
    void pressEdit(int id) { bus.publish(EditModeEvent(id)); }

    void assign(int slotId, int planeId);
    int focusedSlot() { return registry.inputMappings().getFocusedMediaSlot(); }

    Color pixel(glm::ivec2 p) const { return widgets.pixel(p); }
    int count(glm::ivec2 topLeft, glm::ivec2 size, Color color) const { return widgets.count(topLeft, size, color); }
    int countNotBlack() const { return 320 * 240 - count({0, 0}, {320, 240}, COLOR::BLACK); }
    std::vector<std::string> textList() const { return widgets.textList(); }
    bool drew(const std::string& text) const { return widgets.drew(text); }
    // The list entry drawn highlighted (black on its bar), or "" when none is.
    std::string highlighted() const;
    size_t depth() const { return menu.currentMenuPath().size(); }
    // The focus index of the level on screen, as the pages hand it to the list.
    int* focusOfLast() const { return const_cast<int*>(&menu.currentMenuPath().back().fIdx); }

    TempDir root;
    std::filesystem::path work;
    ScopedWorkingDirectory cwd;
    Registry registry{Registry::Options{.readAccessPoint = false, .startMediaWatcher = false}};
    // Built in the tree above: the widget layer loads its plane labels from the working directory.
    UiRig widgets;
    UI& ui = widgets.ui;
    EventBus& bus = widgets.bus;
    StbRenderer& renderer = widgets.renderer;
    TestClock& clock = widgets.clock;
    const std::vector<DrawnText>& texts = widgets.texts;
    DeviceController deviceController{bus, registry};
    PlaybackOperator playback{registry, bus, deviceController};
    std::chrono::system_clock::time_point wallTime{};
    MenuSystem menu{ui, registry, bus, playback, [this] { return wallTime; }};
};

// A list page of the given entries; entries named in `deeper` open the page given for them.
std::function<void()> listPage(MenuRig& rig, std::vector<std::string> entries,
                               std::vector<std::pair<std::string, std::function<void()>>> deeper = {});
