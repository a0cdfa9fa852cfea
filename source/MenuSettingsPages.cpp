/*
 * Builds the settings pages: fade time and volume, a network page whose detail panel follows the
 * focused item, an about page with display toggles, and a page listing detected HDMI outputs and
 * inputs. Values are edited in place in m_registry.settings(). The network page reads its focus
 * before BeginList, so the panel matches the item that had focus when the frame began.
 */
#include "MenuSystem.h"

#include "EventBus.h"
#include "Events.h"
#include "NetworkTools.h"
#include "Registry.h"
#include "UI.h"
#include "Version.h"

#include <cstdio>
#include <string>

namespace {

// Served over the access point by a web file manager that runs beside this program.
const char* const FILE_MANAGER_ADDRESS = "http://10.42.0.1/filemanager";

// Both network QR images are drawn at this point.
const glm::ivec2 QR_CODE_POSITION{105, 100};

} // namespace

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
    // The network submenu is hidden in kiosk mode.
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
    // Read before BeginList can move it; values 0, 1 and 2 match the three actions in order, and
    // any other value shows no panel.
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
        // The image is drawn only when its buffer is valid; the text below appears either way.
        if (mediaPool.getQrCodeImageBuffer().isValid)
            m_ui.Image(mediaPool.getQrCodeImageBuffer(), QR_CODE_POSITION);
        m_ui.TextStyle(centered);
        // The spacer moves the label below the image area.
        m_ui.Spacer(125);
        const NetworkTools::APCredentials& credentials = m_registry.settings().apCredentials;
        // Network name and key are shown joined by " / ".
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
        // Each lookup fills its string for the named interface; an empty result leaves that line
        // out.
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
    // CheckBox reporting true flips the setting.
    if (m_ui.CheckBox("Show OSD", settings.showUI))
        settings.showUI = !settings.showUI;
    if (m_ui.CheckBox("Show FPS ", settings.showFPS))
        settings.showFPS = !settings.showFPS;
    // This action only prints a message.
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
    Settings& settings = m_registry.settings();
    // Re-Initialize is offered only when both output and input are ready; otherwise the page shows
    // a scanning notice.
    const bool offered = settings.isHdmiOutputReady && settings.isHdmiInputReady;
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    if (offered) {
        if (m_ui.Action("Re-Initialize")) {
            // Both flags are cleared first, so the page shows "Scanning..." until they are set
            // again.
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
        // A disconnected output shows "Not connected" instead of its name.
        m_ui.Label("Output " + std::to_string(i + 1) + ": " + (output.connected ? output.name : "Not connected"));
    }
    for (size_t i = 0; i < settings.hdmiInputs.size(); ++i)
        m_ui.Label("Input " + std::to_string(i + 1) + ": " + settings.hdmiInputs[i].label);
    m_ui.EndList();
    m_ui.PopTranslate();
}
