#include "MenuSystem.h"

#include "EventBus.h"
#include "Events.h"
#include "NetworkTools.h"
#include "PlaybackOperator.h"
#include "Registry.h"
#include "TarselDeviceDefinitions.h"
#include "UI.h"
#include "Version.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>

namespace {

constexpr float FPS_SHOWN_BELOW = 59.0f;

constexpr Color PLANE_COLORS[PLANE_COUNT] = {COLOR::PLANE_0, COLOR::PLANE_1, COLOR::PLANE_2, COLOR::PLANE_3};

// Served over the access point by a web file manager that runs beside this program.
const char* const FILE_MANAGER_ADDRESS = "http://10.42.0.1/filemanager";

const glm::ivec2 QR_CODE_POSITION{105, 100};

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
    const InputConfig* focused = mappings.getFocusedInputConfig(false);
    mappings.focusedPlane = focused ? focused->planeId : -1;
    // Called through the list node, which stays alive even when the page removes its own level.
    MenuState& page = m_currentMenuPath.back();
    if (page.func)
        page.func();
    const Settings& settings = m_registry.settings();
    if (settings.showFPS && settings.currentFps < FPS_SHOWN_BELOW)
        m_ui.ShowFps(settings.currentFps);
    m_ui.ShowOverlay();
    handlePopupMessage();
    handleMediaAndEditButtons();
    handleUpAndDownKeys();
    handleBankSwitching();
    handleMenuHierachyNavigation();
    handlePlaneSwitching();
    if (m_ui.isNavigationEventTriggered(NavigationEvent::Screenshot))
        takeScreenshot();
    m_ui.EndFrame();
    for (MenuState& state : m_nextMenuPath)
        m_currentMenuPath.push_back(std::move(state));
    m_nextMenuPath.clear();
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
    case MT_ControlMenu:
    case MT_FxMenu:
    case MT_AnimationTest:
        break;
    }
    // No page function yet: the frame draws such a root level empty.
    return {};
}

void MenuSystem::setMenu(MenuType type)
{
    if (type < MT_StartupScreen || type > MT_SettingsMenu)
        return;
    m_currentMenuType = type;
    m_retiredMenuStates.splice(m_retiredMenuStates.end(), m_currentMenuPath);
    m_currentMenuPath.emplace_back(0, rootPage(type), "");
    m_ui.setClearFrame(true);
}

bool MenuSystem::SubMenu(const std::string& label, std::function<void()> page)
{
    if (!m_ui.Action(label))
        return false;
    appendStateToMenuPath(MenuState(0, std::move(page), ""));
    return true;
}

bool MenuSystem::SubDir(const std::string& name, std::function<void()> page)
{
    if (!m_ui.Action("  > " + name))
        return false;
    appendStateToMenuPath(MenuState(0, std::move(page), name));
    return true;
}

void MenuSystem::SpinBoxMenu(std::function<void()> page)
{
    appendStateToMenuPath(MenuState(0, std::move(page), ""));
}

void MenuSystem::appendStateToMenuPath(MenuState state)
{
    m_nextMenuPath.push_back(std::move(state));
}

void MenuSystem::goUpHierachy()
{
    if (m_currentMenuPath.size() < 2)
        return;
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
        if (!config)
            return;
        if (m_currentMenuType == MT_SourceMenu)
            setMenu(MT_SourceMenu);
        // The effects and output pages index the planes with it.
        if (config->planeId >= 0 && config->planeId < planeCount)
            m_activeOutputPlane.planeId = config->planeId;
    }
    for (int editButtonId : m_ui.getTriggeredEditButtons()) {
        std::printf("editButtonId: %d\n", editButtonId);
        switch (editButtonId) {
        case 0:
            m_showActivesSource = !(m_currentMenuType == MT_SourceMenu && m_currentMenuPath.size() > 1);
            setMenu(MT_SourceMenu);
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
    if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationDown))
        m_ui.FocusNextElement();
    else if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationUp))
        m_ui.FocusPreviousElement();
}

void MenuSystem::handleBankSwitching()
{
    int bank = 0;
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
    if (step == 0 || (m_currentMenuType != MT_FxMenu && m_currentMenuType != MT_OutputMenu))
        return;
    const int last = static_cast<int>(m_registry.planes().size()) - 1;
    const int plane = m_activeOutputPlane.planeId + step;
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
    const std::time_t now = std::chrono::system_clock::to_time_t(m_wallClock());
    std::tm local{};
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
    mappings.clearInputConfig(mappings.getFocusedMediaSlot());
    goUpHierachy();
}

std::vector<std::string> MenuSystem::splitPath(const std::string& path)
{
    std::vector<std::string> names;
    size_t start = 0;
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
    return ::mediaButtonNameFromSlotId(slotId);
}

void MenuSystem::StartupScreen()
{
    m_ui.Image(m_registry.mediaPool().getLogo(), {0, 0});
}

void MenuSystem::InfoMenu()
{
    const std::vector<ScreenOptions>& outputs = m_registry.settings().hdmiOutputs;
    const bool anyConnected =
        std::any_of(outputs.begin(), outputs.end(), [](const ScreenOptions& output) { return output.connected; });
    if (!anyConnected) {
        m_ui.BeginList(&m_currentMenuPath.back().fIdx);
        m_ui.Spacer(100);
        BDF::TextStyle style = BDF::TEXTSTYLE::MENU_ITEM;
        style.align = CENTER;
        m_ui.TextStyle(style);
        m_ui.Label("Performance menu disabled");
        m_ui.Label("in headless mode.");
        m_ui.EndList();
        return;
    }
    static constexpr glm::ivec2 MIXER_POSITIONS[PLANE_COUNT] = {{174, 106}, {10, 106}, {174, 24}, {10, 24}};
    for (int planeId = 0; planeId < PLANE_COUNT; ++planeId)
        m_ui.PlaneMixerWidget(m_playbackOperator.planeMixer(planeId), planeId, MIXER_POSITIONS[planeId]);
    const InputMappings& mappings = m_registry.inputMappings();
    const int bank = mappings.focusedBank;
    std::vector<int> planes;
    for (int button = 0; button < MEDIA_BUTTON_COUNT; ++button) {
        const InputConfig* config = mappings.getInputConfig(bank * MEDIA_BUTTON_COUNT + button, false);
        planes.push_back(config ? config->planeId : -1);
    }
    m_ui.MediaslotAssignmentWidget(planes, bank, {64, 184});
}

void MenuSystem::AnimationTest()
{
    m_ui.MenuTitleWidget("AnimationTest", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    ::AnimationTest& test = m_registry.animationTest();
    UI::AuxFuncResult request;
    m_ui.SpinBoxInt(test.intHandle, &request);
    m_ui.SpinBoxFloat(test.floatHandle, &request);
    m_ui.SpinBoxVec2(test.vec2Handle, &request);
    m_ui.SpinBoxIVec2(test.ivec2Handle, &request);
    handleMidiContext(request);
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::handleMidiContext(const UI::AuxFuncResult& request)
{
    if (!request.triggered)
        return;
    m_eventBus.enqueue(MidiLearnEvent(true));
    MidiMappingDialogData data{
        .title = "Midi Learn",
        .subtitle = request.name,
        .text = "move any slider",
        .func = {},
        .parameterId = request.id,
        .parameterElementIndex = 0,
    };
    m_ui.setClearFrame(false);
    appendStateToMenuPath(MenuState(0, [this, data] { MidiMappingDialog(data); }, ""));
}

void MenuSystem::MidiMappingDialog(MenuSystem::MidiMappingDialogData data)
{
    m_ui.ShowDialog(data.title, data.subtitle);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.Spacer(15);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
    m_ui.Label(data.text);
    m_ui.Spacer(15);
    MidiMapping& mapping = m_registry.midiMapping();
    const MidiMapping::MidiLearnData& learn = mapping.getLastMidiInput();
    m_ui.Label(learn.isValid ? std::to_string(learn.note) : "");
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    if (m_ui.Action("OK")) {
        if (data.func)
            data.func();
        mapping.saveLastMidiInput(data.parameterId, data.parameterElementIndex);
        m_eventBus.enqueue(MidiLearnEvent(false));
        goUpHierachy();
    } else if (m_ui.Action("Cancel")) {
        m_eventBus.enqueue(MidiLearnEvent(false));
        goUpHierachy();
    } else if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationExit)) {
        // The frame takes the dialog away on this key; learn mode must not outlive it, or every
        // control-change message from then on would be buffered instead of moving its parameter.
        m_eventBus.enqueue(MidiLearnEvent(false));
    }
    m_ui.EndList();
}

void MenuSystem::SettingsMenu()
{
    m_ui.MenuTitleWidget("Settings", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    Settings& settings = m_registry.settings();
    m_ui.SpinBoxFloat("Fade Time", settings.fadeTime, 0.0f, 10.0f, 0.1f);
    m_ui.SpinBoxInt("Volume", settings.volume, 0, 10, 1);
    m_ui.Spacer(15);
    if (!settings.kiosk.enabled)
        SubMenu("Connect to Tarsel", [this] { NetworkMenu(); });
    SubMenu("External Hardware", [this] { HardwareSetupMenu(); });
    m_ui.Spacer(15);
    SubMenu("About", [this] { AboutMenu(); });
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::NetworkMenu()
{
    m_ui.MenuTitleWidget("Connect to Tarsel", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    const int focus = m_currentMenuPath.back().fIdx;
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    m_ui.Action("Wifi");
    m_ui.Action("File Manager");
    m_ui.Action("Network Addresses");
    BDF::TextStyle centered = BDF::TEXTSTYLE::MENU_ITEM;
    centered.align = CENTER;
    const MediaPool& mediaPool = m_registry.mediaPool();
    switch (focus) {
    case 0: {
        if (mediaPool.getQrCodeImageBuffer().isValid)
            m_ui.Image(mediaPool.getQrCodeImageBuffer(), QR_CODE_POSITION);
        m_ui.TextStyle(centered);
        m_ui.Spacer(125);
        const NetworkTools::APCredentials& credentials = m_registry.settings().apCredentials;
        m_ui.Label(credentials.ssid + " / " + credentials.psk);
        break;
    }
    case 1:
        if (mediaPool.getQrCodeTFMImageBuffer().isValid)
            m_ui.Image(mediaPool.getQrCodeTFMImageBuffer(), QR_CODE_POSITION);
        m_ui.TextStyle(centered);
        m_ui.Spacer(125);
        m_ui.Label(FILE_MANAGER_ADDRESS);
        break;
    case 2: {
        std::string wired;
        std::string wireless;
        m_addressLookup("eth0", wired);
        m_addressLookup("wlan0", wireless);
        m_ui.Spacer(45);
        if (!wired.empty())
            m_ui.Label("Eth. IP: " + wired);
        if (!wireless.empty())
            m_ui.Label("Wifi IP: " + wireless);
        break;
    }
    default:
        break;
    }
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::AboutMenu()
{
    m_ui.MenuTitleWidget("About", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 50);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    BDF::TextStyle credits = BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED;
    credits.align = CENTER;
    m_ui.TextStyle(credits);
    m_ui.Label(std::string("Tarsel ") + VERSION);
    m_ui.Label("Live video mixer");
    m_ui.Spacer(7);
    m_ui.Label("Fonts: Terminus");
    m_ui.Spacer(7);
    m_ui.Label("Built with FFmpeg, SDL2,");
    m_ui.Label("Dear ImGui and stb");
    m_ui.Spacer(20);
    m_ui.TextColor(COLOR::WHITE);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    Settings& settings = m_registry.settings();
    if (m_ui.CheckBox("Show OSD", settings.showUI))
        settings.showUI = !settings.showUI;
    if (m_ui.CheckBox("Show FPS ", settings.showFPS))
        settings.showFPS = !settings.showFPS;
    if (m_ui.Action("Reset Tarsel"))
        std::printf("Reset Tarsel is not available.\n");
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::HardwareSetupMenu()
{
    m_ui.MenuTitleWidget("Connected Devices", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    Settings& settings = m_registry.settings();
    if (settings.isHdmiOutputReady && settings.isHdmiInputReady) {
        if (m_ui.Action("Re-Initialize")) {
            settings.isHdmiOutputReady = false;
            settings.isHdmiInputReady = false;
            // Restarts the system within this call; the frame's list still holds this level.
            m_eventBus.publish(SystemEvent(SystemEvent::Restart));
        }
    } else {
        m_ui.Label("Scanning...");
    }
    m_ui.Spacer(15);
    for (size_t i = 0; i < settings.hdmiOutputs.size(); ++i) {
        const ScreenOptions& output = settings.hdmiOutputs[i];
        m_ui.Label("Output " + std::to_string(i + 1) + ": " + (output.connected ? output.name : "Not connected"));
    }
    for (size_t i = 0; i < settings.hdmiInputs.size(); ++i)
        m_ui.Label("Input " + std::to_string(i + 1) + ": " + settings.hdmiInputs[i].label);
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::OutputMenu()
{
    Mapping();
}

void MenuSystem::Mapping()
{
    std::vector<PlaneSettings>& planes = m_registry.planes();
    std::vector<ScreenOptions>& outputs = m_registry.settings().hdmiOutputs;
    int& planeId = m_activeOutputPlane.planeId;
    m_ui.MenuTitleWidget("OUT", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    // The page has nothing to edit without the plane and both outputs it names.
    if (planeId < 0 || planeId >= PLANE_COUNT || static_cast<size_t>(planeId) >= planes.size() || outputs.size() < 2)
        return;
    PlaneSettings& plane = planes[static_cast<size_t>(planeId)];

    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.PushTranslate(0, 50);
    m_ui.PlanePreviewWidget2(planes, outputs, planeId, UI::PLANE_PREVIEW_VERTICES);

    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    m_ui.TextColor(PLANE_COLORS[planeId]);
    m_ui.SetElementPosition({1, 164});
    m_ui.SpinBoxVec2("Pos", plane.translation, {-5.0f, -5.0f}, {5.0f, 5.0f}, {0.1f, 0.1f});
    m_ui.SetElementPosition({1, 180});
    m_ui.SpinBoxFloat("Scale ", plane.scale, 0.0f, 10.0f, 0.1f);
    m_ui.SetElementPosition({1, 196});
    m_ui.SpinBoxInt("Output", plane.hdmiId, 0, 1, 1, {"HDMI 1", "HDMI 2"});
    m_ui.SetElementPosition({170, 164});
    int blendMode = plane.blendMode;
    m_ui.SpinBoxInt("Blend", blendMode, 0, 2, 1, {"Normal", "Multiply", "Add"});
    plane.blendMode = static_cast<PlaneSettings::BlendMode>(blendMode);
    m_ui.SetElementPosition({170, 180});
    m_ui.SpinBoxFloat("Opacity", plane.opacity, 0.0f, 1.0f, 0.01f);
    m_ui.SetElementPosition({170, 196});
    if (m_ui.Action("Reset")) {
        showPopupMessage("Plane reset");
        plane.resetMapping();
        plane.resetBlending();
    }

    m_ui.TextColor(COLOR::WHITE);
    m_ui.SetElementPosition({1, 220});
    m_ui.Label("Screen Rotation");
    static const std::vector<std::string> ROTATIONS = {"0", "90", "180", "270"};
    static constexpr glm::ivec2 ROTATION_POSITIONS[2] = {{170, 220}, {246, 220}};
    for (size_t output = 0; output < 2; ++output) {
        m_ui.SetElementPosition(ROTATION_POSITIONS[output]);
        int orientation = outputs[output].orientation;
        m_ui.SpinBoxInt(std::to_string(output + 1), orientation, 0, 3, 1, ROTATIONS);
        outputs[output].orientation = static_cast<ScreenRotation>(orientation);
    }
    m_ui.EndList();
    m_ui.ResetElementPosition();
    m_ui.PopTranslate();
}

void MenuSystem::Mask()
{
    std::vector<PlaneSettings>& planes = m_registry.planes();
    m_ui.MenuTitleWidget("MASK", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PlanePreviewWidget(planes, m_activeOutputPlane.planeId, UI::PLANE_PREVIEW_LARGE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    m_ui.Label("some way to load image or create a mask...");
    m_ui.EndList();
    m_ui.PopTranslate();
}
