/*
 * Runs the panel menu as a path of levels. Each frame, render draws the deepest level's page, then
 * reads the panel buttons to switch root pages, move list focus, change bank or plane, and go up a
 * level. Pages and handlers never change the path in place during a frame. New levels wait in
 * m_nextMenuPath and removed ones wait in m_retiredMenuStates, and both are settled after
 * EndFrame. This keeps valid both the page function being called and the focus indices the widget
 * layer holds. setMenu replaces the whole path with one root level, SubMenu, SubDir and
 * SpinBoxMenu queue a level, and goUpHierachy drops the deepest one.
 */
#include "MenuSystem.h"

#include "EventBus.h"
#include "Events.h"
#include "PlaybackOperator.h"
#include "Registry.h"
#include "TarselDeviceDefinitions.h"
#include "UI.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The readout appears only when enabled and the rate is under this value: 58.7 shows, 60 does not.
constexpr float FPS_SHOWN_BELOW = 59.0f;

// Slot ids arrive from the panel, the keyboards, MIDI and the settings file.
bool isSlotId(int slotId)
{
    return slotId >= 0 && slotId < MEDIA_SLOT_COUNT;
}

} // namespace

MenuSystem::MenuSystem(UI& ui, Registry& registry, EventBus& eventBus, PlaybackOperator& playbackOperator,
                       WallClock wallClock)
    : m_ui(ui), m_registry(registry), m_eventBus(eventBus), m_playbackOperator(playbackOperator),
      m_wallClock(std::move(wallClock)), m_addressLookup(NetworkTools::getIPAddress)
{
    // The bus keeps a handler that captures this, and copying and moving are unavailable, so that
    // pointer stays this object's.
    subscribeToEvents();
    setMenu(MT_StartupScreen);
}

void MenuSystem::subscribeToEvents()
{
    m_eventBus.subscribe<PlaybackEvent>([this](const PlaybackEvent& event) { showPopupMessage(event.message); });
}

void MenuSystem::reset()
{
    setMenu(MT_StartupScreen);
}

void MenuSystem::render()
{
    InputMappings& mappings = m_registry.inputMappings();
    m_ui.NewFrame();
    finishFileMove();
    const InputConfig* focused = mappings.getFocusedInputConfig(false);
    // This is set again every frame from the focused slot, so pages read the current plane; it is
    // -1 when that slot has no configuration.
    mappings.focusedPlane = focused ? focused->planeId : -1;
    // Called through the list node, which stays alive even when the page removes its own level.
    MenuState& page = m_currentMenuPath.back();
    // This is empty for a root level without a page, such as the one rootPage gives for
    // MT_AnimationTest.
    if (page.func)
        page.func();
    // A page that opens a dialog with clearing off: the dialog's frames start from this picture,
    // free of what is drawn over the page below.
    if (!m_nextMenuPath.empty() && !m_ui.clearsFrame())
        m_ui.keepBackdrop();
    const Settings& settings = m_registry.settings();
    if (settings.showFPS && settings.currentFps < FPS_SHOWN_BELOW)
        m_ui.ShowFps(settings.currentFps);
    m_ui.ShowOverlay();
    // Input is handled after the page has drawn, so a page change made here is drawn from the next
    // frame.
    handlePopupMessage();
    handleMediaAndEditButtons();
    handleUpAndDownKeys();
    handleBankSwitching();
    handleMenuHierachyNavigation();
    handlePlaneSwitching();
    if (m_ui.isNavigationEventTriggered(NavigationEvent::Screenshot))
        takeScreenshot();
    m_ui.EndFrame();
    // Queued levels join only now. A level queued this frame draws from the next, and a setMenu
    // earlier in the frame does not drop them: they land on its new root.
    for (MenuState& state : m_nextMenuPath)
        m_currentMenuPath.push_back(std::move(state));
    m_nextMenuPath.clear();
    // The widget layer forgets the lists it knows by these focus-index addresses before clear
    // frees the nodes.
    for (const MenuState& state : m_retiredMenuStates)
        m_ui.forgetList(&state.fIdx);
    m_retiredMenuStates.clear();
}

std::function<void()> MenuSystem::rootPage(MenuType type)
{
    switch (type) {
    case MT_StartupScreen:
        return [this] { StartupScreen(); };
    case MT_InfoMenu:
        return [this] { InfoMenu(); };
    case MT_SettingsMenu:
        return [this] { SettingsMenu(); };
    case MT_OutputMenu:
        return [this] { OutputMenu(); };
    case MT_SourceMenu:
        return [this] { SourceMenu(); };
    case MT_ControlMenu:
        return [this] { ControlMenu(); };
    case MT_FxMenu:
        return [this] { FxMenu(); };
    case MT_AnimationTest:
        break;
    }
    // A root level without a page function (the parameter test page, reached only from code) draws empty.
    return {};
}

void MenuSystem::setMenu(MenuType type)
{
    // Only StartupScreen through SettingsMenu (0 to 6) are accepted; any other value leaves the
    // type and the path as they are.
    if (type < MT_StartupScreen || type > MT_SettingsMenu)
        return;
    m_currentMenuType = type;
    // The old levels are retired, not destroyed, because setMenu may run inside the page function
    // of one of them.
    m_retiredMenuStates.splice(m_retiredMenuStates.end(), m_currentMenuPath);
    m_currentMenuPath.emplace_back(0, rootPage(type), "");
    // Every page change turns frame clearing back on.
    m_ui.setClearFrame(true);
}

bool MenuSystem::SubMenu(const std::string& label, std::function<void()> page)
{
    // Action answers true on the frame the entry is activated; the level then opens on the next
    // frame with its focus at 0.
    if (!m_ui.Action(label))
        return false;
    appendStateToMenuPath(MenuState(0, std::move(page), ""));
    return true;
}

bool MenuSystem::SubDir(const std::string& name, std::function<void()> page)
{
    if (!m_ui.Action("  > " + name))
        return false;
    // Unlike SubMenu, this level carries the folder name, which only browser levels have.
    appendStateToMenuPath(MenuState(0, std::move(page), name));
    return true;
}

void MenuSystem::SpinBoxMenu(std::function<void()> page)
{
    // This queues a level with no entry of its own, so the caller decides when it opens.
    appendStateToMenuPath(MenuState(0, std::move(page), ""));
}

void MenuSystem::appendStateToMenuPath(MenuState state)
{
    m_nextMenuPath.push_back(std::move(state));
}

void MenuSystem::goUpHierachy()
{
    // The root level is never removed, so Exit at the root does nothing.
    if (m_currentMenuPath.size() < 2)
        return;
    // Only the deepest node is moved, and it may be the page whose function is running now.
    m_retiredMenuStates.splice(m_retiredMenuStates.end(), m_currentMenuPath, std::prev(m_currentMenuPath.end()));
    m_ui.setClearFrame(true);
}

void MenuSystem::showPopupMessage(const std::string& text)
{
    m_popUp.message = text;
    m_popUp.show = true;
}

void MenuSystem::handlePopupMessage()
{
    // A message is shown once per call to showPopupMessage. An empty message leaves show set until
    // a non-empty one arrives.
    if (!m_popUp.show || m_popUp.message.empty())
        return;
    m_ui.StartOverlay([this] { m_ui.ShowPopupMessage(m_popUp.message); });
    m_popUp.show = false;
}

void MenuSystem::handleMediaAndEditButtons()
{
    InputMappings& mappings = m_registry.inputMappings();
    const int planeCount = static_cast<int>(m_registry.planes().size());
    for (int slotId : m_ui.getTriggeredMediaSlotIds()) {
        if (!isSlotId(slotId))
            continue;
        mappings.setFocusedMediaSlot(slotId);
        const InputConfig* config = mappings.getInputConfig(slotId, false);
        // A triggered slot with no configuration still becomes the focused slot, but it ends the
        // handling of the remaining triggered slots this frame.
        if (!config)
            return;
        // On the source page, a media button restarts the page and queues the browser levels
        // leading to the newly focused slot's staged source.
        if (m_currentMenuType == MT_SourceMenu) {
            setMenu(MT_SourceMenu);
            SelectActiveSourceFolder(true);
        }
        // The effects and output pages index the planes with it.
        if (config->planeId >= 0 && config->planeId < planeCount)
            m_activeOutputPlane.planeId = config->planeId;
    }
    for (int editButtonId : m_ui.getTriggeredEditButtons()) {
        std::printf("editButtonId: %d\n", editButtonId);
        switch (editButtonId) {
        case 0:
            // Pressing this while already below the source root goes back to that root without
            // reopening the source. From any other page, or from the root, it opens the source
            // page at the focused slot's staged source.
            m_showActivesSource = !(m_currentMenuType == MT_SourceMenu && m_currentMenuPath.size() > 1);
            setMenu(MT_SourceMenu);
            if (m_showActivesSource)
                SelectActiveSourceFolder(true);
            break;
        case 1:
            setMenu(MT_ControlMenu);
            break;
        case 2:
            setMenu(MT_FxMenu);
            break;
        case 3:
            setMenu(MT_OutputMenu);
            break;
        case 4:
            setMenu(MT_SettingsMenu);
            break;
        case 5:
            setMenu(MT_InfoMenu);
            break;
        case 6:
            setMenu(MT_AnimationTest);
            break;
        default:
            break;
        }
    }
}

void MenuSystem::handleUpAndDownKeys()
{
    // Down wins when both are triggered in the same frame.
    if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationDown))
        m_ui.FocusNextElement();
    else if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationUp))
        m_ui.FocusPreviousElement();
}

void MenuSystem::handleBankSwitching()
{
    int bank = 0;
    // bank is meaningful only when the call answers true; banks outside 0 to BANK_COUNT-1 are
    // ignored.
    if (!m_ui.isBankChangeEventTriggered(bank) || bank < 0 || bank >= BANK_COUNT)
        return;
    m_registry.inputMappings().focusedBank = bank;
    m_ui.StartOverlay([this, bank] { m_ui.BankInfoWidget(bank); });
}

void MenuSystem::handleMenuHierachyNavigation()
{
    if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationExit))
        goUpHierachy();
}

void MenuSystem::handlePlaneSwitching()
{
    int step = 0;
    if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationAuxDown))
        step = 1;
    else if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationAuxUp))
        step = -1;
    // The aux keys change the plane only on the effects and output pages, and AuxDown steps to the
    // next plane.
    if (step == 0 || (m_currentMenuType != MT_FxMenu && m_currentMenuType != MT_OutputMenu))
        return;
    const int last = static_cast<int>(m_registry.planes().size()) - 1;
    const int plane = m_activeOutputPlane.planeId + step;
    // Stepping past either end clamps and leaves the focused slot alone: with 4 planes, plane 3
    // plus 1 gives 4, which stays 3.
    if (plane > last) {
        m_activeOutputPlane.planeId = last;
        return;
    }
    if (plane < 0) {
        m_activeOutputPlane.planeId = 0;
        return;
    }
    m_activeOutputPlane.planeId = plane;
    InputMappings& mappings = m_registry.inputMappings();
    // This focuses the first slot assigned to the new plane. Each unconfigured slot passed on the
    // way sets focus to -1. So with no match, focus ends at -1 if any slot was empty and stays as
    // it was otherwise.
    for (int slotId = 0; slotId < MEDIA_SLOT_COUNT; ++slotId) {
        const InputConfig* config = mappings.getInputConfig(slotId, false);
        if (!config) {
            mappings.setFocusedMediaSlot(-1);
            continue;
        }
        if (config->planeId == plane) {
            mappings.setFocusedMediaSlot(slotId);
            return;
        }
    }
}

void MenuSystem::takeScreenshot()
{
    // The stamp is 19 characters plus the terminator, which fits in 32 bytes; two screenshots
    // taken in one second get the same name.
    const std::time_t now = std::chrono::system_clock::to_time_t(m_wallClock());
    std::tm local{};
    // localtime_r is the reentrant POSIX form and fills local instead of a shared buffer.
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
    const std::string name = std::string(stamp) + ".png";
    std::printf("Screenshot %s\n", name.c_str());
    if (!m_ui.savePNG("screenshots/" + name))
        std::fprintf(stderr, "Could not write screenshot %s\n", name.c_str());
}

void MenuSystem::ClearSlot()
{
    InputMappings& mappings = m_registry.inputMappings();
    // This clears the focused slot's configuration, then leaves the level that offered the action.
    mappings.clearInputConfig(mappings.getFocusedMediaSlot());
    goUpHierachy();
}

std::vector<std::string> MenuSystem::splitPath(const std::string& path)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The <= makes sure the piece after the last '/' is read too. Empty pieces, "." and ".." are
    // dropped, not resolved: "a//b/./c/" gives a, b, c, and an empty path gives an empty list.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (!piece.empty() && piece != "." && piece != "..")
            names.push_back(piece);
        start = end + 1;
    }
    return names;
}

std::string MenuSystem::mediaButtonNameFromSlotId(int slotId)
{
    // The leading :: calls the free function of the same name instead of recursing into this one.
    return ::mediaButtonNameFromSlotId(slotId);
}

bool MenuSystem::isHeadless() const
{
    const std::vector<ScreenOptions>& outputs = m_registry.settings().hdmiOutputs;
    // none_of is true on an empty list, so settings that list no outputs count as headless.
    return std::none_of(outputs.begin(), outputs.end(), [](const ScreenOptions& output) { return output.connected; });
}

void MenuSystem::headlessNotice(const std::string& firstLine)
{
    // The notice is drawn as a list on the current level's focus index, like any page.
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.Spacer(100);
    BDF::TextStyle style = BDF::TEXTSTYLE::MENU_ITEM;
    style.align = CENTER;
    m_ui.TextStyle(style);
    m_ui.Label(firstLine);
    m_ui.Label("in headless mode.");
    m_ui.EndList();
}
