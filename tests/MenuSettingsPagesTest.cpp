/*
 * Tests the settings page and its sub-pages by driving a MenuRig and checking the texts drawn in
 * each frame, the highlighted entry, the menu depth, registry settings and bus events. Pages are
 * reached either with setMenu and navigation events, or with openPage, which pushes a MenuState
 * whose callback calls a MenuSystem member function. The network test replaces the address lookup
 * to see which interfaces are asked for, and writes a solid-colour QR image into the rig's work
 * directory through the rig's constructor callback. The hardware tests subscribe to SystemEvent to
 * count restarts, and one of them plays out a restart to check what the page does in that frame
 * and the next.
 */
#include "MenuSystem.h"

#include "Events.h"
#include "NetworkTools.h"
#include "Settings.h"
#include "support/MenuRig.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A colour that no menu element uses, so QR pixels can be counted apart from everything else.
const Color WIFI_QR_COLOR(10, 200, 30);
constexpr int QR_SIZE = 110;

// Writes a solid 110x110 RGB image as media/wifi_qr.png; the row stride is QR_SIZE * 3 bytes, and
// a result of 0 from stbi_write_png means the write failed.
void writeWifiQr(const std::filesystem::path& work)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < QR_SIZE * QR_SIZE; ++i)
        data.insert(data.end(), {WIFI_QR_COLOR.r, WIFI_QR_COLOR.g, WIFI_QR_COLOR.b});
    ASSERT_NE(stbi_write_png((work / "media" / "wifi_qr.png").c_str(), QR_SIZE, QR_SIZE, 3, data.data(), QR_SIZE * 3),
              0);
}

// Opens `page` as a sub-level of the settings page with the given focus and draws it once.
void openPage(MenuRig& rig, void (MenuSystem::*page)(), int focus = 0)
{
    // The settings page is made current first, so the pushed state becomes a sub-level below it.
    rig.menu.setMenu(MenuSystem::MT_SettingsMenu);
    // The member pointer is captured by value and the rig by reference; the rig must outlive every
    // frame that runs the callback.
    rig.menu.appendStateToMenuPath(MenuState(focus, [&rig, page] { (rig.menu.*page)(); }, ""));
    // Two frames, so the pushed page has been drawn before the test inspects it.
    rig.pass();
    rig.pass();
}

// head is taken by value so it can be appended to and returned without touching the caller's
// vector.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

TEST(MenuSettingsPagesTest, SettingsPageListsItsEntriesHidesTheNetworkInKioskModeAndOpensItsSubPages)
{
    struct SubPage {
        int entry;
        std::string label;
        std::string firstRow;
    };
    struct Case {
        const char* name;
        bool kiosk;
        std::vector<std::string> texts;
        std::vector<SubPage> subPages;
    };
    for (const Case& c : {
             // Kiosk mode drops the network entry, so the later entries move up one index; entry
             // is the number of Down moves needed to reach each sub-page.
             Case{"normal",
                  false,
                  {"Settings", "Fade Time: 0.20", "Volume: 1", "Connect to Tarsel", "External Hardware", "About"},
                  {{2, "Connect to Tarsel", "Wifi"}, {3, "External Hardware", "Scanning..."}, {4, "About", "Show OSD"}}},
             Case{"kiosk",
                  true,
                  {"Settings", "Fade Time: 0.20", "Volume: 1", "External Hardware", "About"},
                  {{2, "External Hardware", "Scanning..."}, {3, "About", "Show OSD"}}},
         }) {
        for (const SubPage& sub : c.subPages) {
            // A fresh rig per sub-page, so the focus starts at the first entry every time.
            MenuRig rig;
            rig.registry.settings().kiosk.enabled = c.kiosk;
            rig.menu.setMenu(MenuSystem::MT_SettingsMenu);
            rig.pass();
            EXPECT_EQ(rig.textList(), c.texts) << c.name;
            for (int move = 0; move < sub.entry; ++move) {
                rig.navigate(NavigationEvent::NavigationDown);
                rig.pass();
            }
            rig.pass();
            ASSERT_EQ(rig.highlighted(), sub.label) << c.name;
            rig.navigate(NavigationEvent::NavigationEnter);
            rig.pass();
            rig.pass();
            // Depth 2 means the settings page plus the opened sub-page; the settings rows must no
            // longer be drawn.
            EXPECT_EQ(rig.depth(), 2u) << c.name << ": " << sub.label;
            EXPECT_TRUE(rig.drew(sub.firstRow)) << c.name << ": " << sub.label;
            EXPECT_FALSE(rig.drew("Fade Time: 0.20")) << c.name << ": " << sub.label;
            rig.navigate(NavigationEvent::NavigationExit);
            rig.pass();
            rig.pass();
            EXPECT_EQ(rig.depth(), 1u) << c.name << ": " << sub.label;
            // After Exit, the settings page is highlighted on the entry that was opened.
            EXPECT_EQ(rig.highlighted(), sub.label) << c.name << ": the settings page keeps its focus";
        }
    }
}

TEST(MenuSettingsPagesTest, FadeTimeAndVolumeStepWithinZeroToTen)
{
    struct Step {
        const char* name;
        int entry;
        ValueChangeEvent::Type direction;
        int encoder;
        int times;
        std::string shown;
        float fadeTime;
        int volume;
    };
    using V = ValueChangeEvent;
    // One rig serves all steps, so each step starts from the values the previous one left.
    MenuRig rig;
    rig.menu.setMenu(MenuSystem::MT_SettingsMenu);
    rig.pass();
    int entry = 0;
    for (const Step& s : {
             // Fade time steps by 0.1 from 0.2, so 5 steps down would give -0.3 and stop at 0, and
             // 150 up stop at 10. Volume steps by 1 from 1: 20 up stop at 10, 25 down at 0, then 3
             // up give 3. Fade time stays at 9.9 once the volume row is focused.
             Step{"fade time down to its floor", 0, V::Down, 0, 5, "Fade Time: 0.00", 0.0f, 1},
             Step{"fade time up to its ceiling", 0, V::Up, 1, 150, "Fade Time: 10.00", 10.0f, 1},
             Step{"fade time one step down", 0, V::Down, 0, 1, "Fade Time: 9.90", 9.9f, 1},
             Step{"volume up to its ceiling", 1, V::Up, 0, 20, "Volume: 10", 9.9f, 10},
             Step{"volume down to its floor", 1, V::Down, 1, 25, "Volume: 0", 9.9f, 0},
             Step{"volume three steps up", 1, V::Up, 0, 3, "Volume: 3", 9.9f, 3},
         }) {
        // entry survives across steps, so Down is sent only when a step needs a later row.
        for (; entry < s.entry; ++entry) {
            rig.navigate(NavigationEvent::NavigationDown);
            rig.pass();
        }
        const Settings& settings = rig.registry.settings();
        for (int i = 0; i < s.times; ++i) {
            rig.bus.publish(ValueChangeEvent(s.direction, s.encoder));
            rig.pass();
            // The bounds are checked after every frame, not only after the last one.
            ASSERT_GE(settings.fadeTime, 0.0f) << s.name;
            ASSERT_LE(settings.fadeTime, 10.0f) << s.name;
            ASSERT_GE(settings.volume, 0) << s.name;
            ASSERT_LE(settings.volume, 10) << s.name;
        }
        rig.pass();
        EXPECT_EQ(rig.highlighted(), s.shown) << s.name;
        EXPECT_NEAR(settings.fadeTime, s.fadeTime, 1e-4) << s.name;
        EXPECT_EQ(settings.volume, s.volume) << s.name;
    }
}

TEST(MenuSettingsPagesTest, NetworkPageShowsWhatItsFocusedRowChoosesAndAsksAddressesOnlyForItsRow)
{
    struct Case {
        const char* name;
        int focus;
        NetworkTools::APCredentials credentials;
        std::map<std::string, std::string> addresses;
        std::vector<std::string> below;
        bool qrDrawn;
    };
    for (const Case& c : {
             // Focus 0 shows the access point as name / key, or just the separator when no
             // credentials are set; focus 1 shows the file manager link without the QR code; focus
             // 2 lists only the interfaces that resolve, with eth0 before wlan0, and an entry
             // under any other name is never asked for.
             Case{"access point", 0, {"tarsel-ap", "k3y-phrase"}, {{"wlan0", "10.42.0.1"}}, {"tarsel-ap / k3y-phrase"}, true},
             Case{"access point not read", 0, {}, {}, {" / "}, true},
             Case{"file manager without its QR code", 1, {"tarsel-ap", "k3y-phrase"}, {},
                  {"http://10.42.0.1/filemanager"}, false},
             Case{"only the wireless interface up", 2, {"tarsel-ap", "k3y-phrase"}, {{"wlan0", "192.168.4.1"}},
                  {"Wifi IP: 192.168.4.1"}, false},
             Case{"both interfaces up", 2, {}, {{"eth0", "10.0.0.5"}, {"wlan0", "192.168.4.1"}},
                  {"Eth. IP: 10.0.0.5", "Wifi IP: 192.168.4.1"}, false},
             Case{"no interface up", 2, {}, {{"lo", "127.0.0.1"}}, {}, false},
         }) {
        MenuRig rig(Logo::Rgb, writeWifiQr);
        rig.registry.settings().apCredentials = c.credentials;
        std::vector<std::string> asked;
        // Records each interface asked for, and reports failure for any name the case does not
        // list.
        rig.menu.setAddressLookup([&](const std::string& interfaceName, std::string& address) {
            asked.push_back(interfaceName);
            const auto found = c.addresses.find(interfaceName);
            if (found == c.addresses.end())
                return false;
            address = found->second;
            return true;
        });
        // Both streams are captured so the test can check that the access point key never reaches
        // the console.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        openPage(rig, &MenuSystem::NetworkMenu, c.focus);
        rig.pass();
        const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

        EXPECT_EQ(rig.textList(), joined({"Connect to T.", "Wifi", "File Manager", "Network Addresses"}, c.below))
            << c.name;
        // The title is the first text, so focus n highlights text 1 + n.
        EXPECT_EQ(rig.highlighted(), rig.textList()[1 + c.focus]) << c.name;
        for (const std::string& line : c.below)
            EXPECT_EQ(rig.widgets.text(line).style.align, c.focus == 2 ? LEFT : CENTER) << c.name << ": " << line;
        if (c.qrDrawn) {
            // The 110-pixel image spans (105, 100) to 105 + 109 = 214 and 100 + 109 = 209; one
            // pixel to the left at x 104 and one above at y 99, the image colour must not appear.
            for (const glm::ivec2 p : {glm::ivec2(105, 100), glm::ivec2(214, 209)})
                EXPECT_EQ(rig.pixel(p), WIFI_QR_COLOR) << c.name << " at " << p.x << "," << p.y;
            EXPECT_NE(rig.pixel({104, 150}), WIFI_QR_COLOR) << c.name;
            EXPECT_NE(rig.pixel({150, 99}), WIFI_QR_COLOR) << c.name;
        } else {
            EXPECT_EQ(rig.count({0, 0}, {320, 240}, WIFI_QR_COLOR), 0) << c.name;
        }
        // The page is drawn in two frames: the last of openPage and the one after it.
        const std::vector<std::string> everyFrame = {"eth0", "wlan0", "eth0", "wlan0"};
        // Each drawn frame asks for eth0 and then wlan0, and the other rows ask nothing.
        EXPECT_EQ(asked, c.focus == 2 ? everyFrame : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(printed.find("k3y-phrase"), std::string::npos) << c.name << ": the key is only drawn";
    }
}

TEST(MenuSettingsPagesTest, AboutPageSwitchesTheDisplayOptionsAndResetChangesNothing)
{
    MenuRig rig;
    Settings& settings = rig.registry.settings();
    // The frame rate gives the "30 fps" text checked below; fade time and volume get non-default
    // values so the reset row can be shown to leave them alone.
    settings.currentFps = 30.0f;
    settings.fadeTime = 2.5f;
    settings.volume = 7;
    openPage(rig, &MenuSystem::AboutMenu);
    EXPECT_EQ(rig.textList(), (std::vector<std::string>{"About", "Tarsel 2.0.1", "Live video mixer", "Fonts: Terminus",
                                                        "Built with FFmpeg, SDL2,", "Dear ImGui and stb", "Show OSD",
                                                        "Show FPS ", "Reset Tarsel"}));
    // The credit lines are skipped by the focus, which starts on the first option.
    EXPECT_EQ(rig.highlighted(), "Show OSD") << "the credits take no focus";
    EXPECT_EQ(rig.widgets.text("Tarsel 2.0.1").style.align, CENTER);

    struct Step {
        const char* name;
        int entry;
        std::function<void()> input;
        bool showUI;
        bool showFPS;
        std::string printed;
    };
    // These build inputs to run later for a given widget id; the step names call id 2 the fader.
    const auto up = [&](int id) { return [&rig, id] { rig.widgets.up(id); }; };
    const auto down = [&](int id) { return [&rig, id] { rig.widgets.down(id); }; };
    const auto enter = [&] { rig.navigate(NavigationEvent::NavigationEnter); };
    int entry = 0;
    for (const Step& s : {
             // Up toggles the OSD, so a second up switches it off again, while down only switches
             // it off. FPS works the same way one row lower, and the reset row only prints its
             // notice.
             Step{"OSD on", 0, up(0), true, false, ""},
             Step{"OSD up again switches it off", 0, up(0), false, false, ""},
             Step{"OSD down while off keeps it off", 0, down(0), false, false, ""},
             Step{"OSD on by the fader", 0, up(2), true, false, ""},
             Step{"OSD off by down", 0, down(2), false, false, ""},
             Step{"FPS on", 1, up(0), false, true, ""},
             Step{"FPS off", 1, down(0), false, false, ""},
             Step{"FPS on again", 1, up(2), false, true, ""},
             Step{"reset", 2, enter, false, true, "Reset Tarsel is not available.\n"},
             Step{"reset by the encoder", 2, up(0), false, true, "Reset Tarsel is not available.\n"},
         }) {
        for (; entry < s.entry; ++entry) {
            rig.navigate(NavigationEvent::NavigationDown);
            rig.pass();
        }
        // A hash of the registry taken before the input shows whether the reset row changed
        // anything.
        const size_t before = rig.registry.hash();
        s.input();
        // Capturing starts after the input and before the frame, so only the frame's printing is
        // compared.
        testing::internal::CaptureStdout();
        rig.pass();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.printed) << s.name;
        EXPECT_EQ(settings.showUI, s.showUI) << s.name;
        EXPECT_EQ(settings.showFPS, s.showFPS) << s.name;
        EXPECT_EQ(rig.drew("30 fps"), s.showFPS) << s.name << ": the menu's frame rate follows in the same frame";
        // Only for the reset steps, which print a notice; the registry hash, fade time and volume
        // must all be unchanged.
        if (!s.printed.empty()) {
            EXPECT_EQ(rig.registry.hash(), before) << s.name;
            EXPECT_EQ(settings.fadeTime, 2.5f) << s.name;
            EXPECT_EQ(settings.volume, 7) << s.name;
        }
    }
}

TEST(MenuSettingsPagesTest, ConnectedDevicesPageShowsOutputsAndInputsAndOffersReInitializeOnlyWhenBothAreReady)
{
    struct Case {
        const char* name;
        bool outputReady;
        bool inputReady;
        std::vector<std::pair<bool, std::string>> outputs;
        std::vector<std::string> inputLabels;
        std::vector<std::string> texts;
    };
    for (const Case& c : {
             // Until both ready flags are set the top row reads Scanning... and nothing is
             // highlighted. A listed output shows its name only when it is marked connected, and
             // an input without a label shows Not connected.
             Case{"right after start-up",
                  false,
                  false,
                  {},
                  {},
                  {"Scanning...", "Output 1: Not connected", "Output 2: Not connected", "Input 1: Not connected",
                   "Input 2: Not connected"}},
             Case{"outputs set up, capture not yet reported",
                  true,
                  false,
                  {{true, "1920x1080@60"}, {false, ""}},
                  {},
                  {"Scanning...", "Output 1: 1920x1080@60", "Output 2: Not connected", "Input 1: Not connected",
                   "Input 2: Not connected"}},
             Case{"both reported",
                  true,
                  true,
                  {{true, "1920x1080@60"}, {true, "1280x720@50"}},
                  {"1080p60", "USB Camera"},
                  {"Re-Initialize", "Output 1: 1920x1080@60", "Output 2: 1280x720@50", "Input 1: 1080p60",
                   "Input 2: USB Camera"}},
             Case{"second output without a window keeps no stale name",
                  true,
                  true,
                  {{true, "1920x1080@60"}, {false, "1280x720@50"}},
                  {},
                  {"Re-Initialize", "Output 1: 1920x1080@60", "Output 2: Not connected", "Input 1: Not connected",
                   "Input 2: Not connected"}},
         }) {
        MenuRig rig;
        Settings& settings = rig.registry.settings();
        settings.isHdmiOutputReady = c.outputReady;
        settings.isHdmiInputReady = c.inputReady;
        // Only as many outputs and inputs as the case lists are set; the rest keep their defaults.
        for (size_t i = 0; i < c.outputs.size(); ++i) {
            settings.hdmiOutputs[i].connected = c.outputs[i].first;
            settings.hdmiOutputs[i].name = c.outputs[i].second;
        }
        for (size_t i = 0; i < c.inputLabels.size(); ++i)
            settings.hdmiInputs[i].label = c.inputLabels[i];
        int restarts = 0;
        // The bool adds 1 for each Restart event and 0 for any other event.
        rig.bus.subscribe<SystemEvent>([&](const SystemEvent& event) { restarts += event.type == SystemEvent::Restart; });
        openPage(rig, &MenuSystem::HardwareSetupMenu);
        EXPECT_EQ(rig.textList(), joined({"Connected De."}, c.texts)) << c.name;
        EXPECT_EQ(rig.highlighted(), c.outputReady && c.inputReady ? "Re-Initialize" : "") << c.name;
        // Enter restarts only when Re-Initialize is offered.
        rig.navigate(NavigationEvent::NavigationEnter);
        rig.pass();
        EXPECT_EQ(restarts, c.outputReady && c.inputReady ? 1 : 0)
            << c.name << ": the restart is only offered when both are ready";
    }
}

TEST(MenuSettingsPagesTest, ReInitializeIsFocusedAndCanBeChosenOnceScanningEnds)
{
    MenuRig rig;
    Settings& settings = rig.registry.settings();
    int restarts = 0;
    rig.bus.subscribe<SystemEvent>([&](const SystemEvent& event) { restarts += event.type == SystemEvent::Restart; });
    openPage(rig, &MenuSystem::HardwareSetupMenu);
    ASSERT_TRUE(rig.drew("Scanning..."));
    rig.pass();

    // The flags change while the page is open; in the next frame the page offers Re-Initialize and
    // focuses it.
    settings.isHdmiOutputReady = true;
    settings.isHdmiInputReady = true;
    rig.pass();
    EXPECT_EQ(rig.highlighted(), "Re-Initialize");
    rig.navigate(NavigationEvent::NavigationEnter);
    rig.pass();
    EXPECT_EQ(restarts, 1);
}

TEST(MenuSettingsPagesTest, ReInitializeClearsBothReadyFlagsBeforeTheRestartAndFinishesItsFrame)
{
    MenuRig rig;
    Settings& settings = rig.registry.settings();
    settings.isHdmiOutputReady = true;
    settings.isHdmiInputReady = true;
    settings.hdmiOutputs[0].connected = true;
    settings.hdmiOutputs[0].name = "1920x1080@60";
    struct Seen {
        bool outputReady;
        bool inputReady;
    };
    std::vector<Seen> restarts;
    // As the application restarts: shut down, mark the outputs disconnected, start again at the startup page.
    rig.bus.subscribe<SystemEvent>([&](const SystemEvent& event) {
        if (event.type != SystemEvent::Restart)
            return;
        restarts.push_back({settings.isHdmiOutputReady, settings.isHdmiInputReady});
        for (ScreenOptions& output : settings.hdmiOutputs)
            output.connected = false;
        rig.menu.reset();
    });
    openPage(rig, &MenuSystem::HardwareSetupMenu);
    ASSERT_EQ(rig.highlighted(), "Re-Initialize");

    rig.navigate(NavigationEvent::NavigationEnter);
    rig.pass();
    ASSERT_EQ(restarts.size(), 1u);
    // Both ready flags are already cleared by the time the Restart event is handled.
    EXPECT_FALSE(restarts[0].outputReady);
    EXPECT_FALSE(restarts[0].inputReady);
    EXPECT_FALSE(settings.isHdmiOutputReady);
    EXPECT_FALSE(settings.isHdmiInputReady);
    // The frame in which the restart happens still draws the hardware page to its end, with the
    // outputs now shown as Not connected.
    EXPECT_EQ(rig.textList(), (std::vector<std::string>{"Connected De.", "Re-Initialize", "Output 1: Not connected",
                                                        "Output 2: Not connected", "Input 1: Not connected",
                                                        "Input 2: Not connected"}))
        << "the page finishes the frame it restarted in, with the settings after the restart";
    // reset() has already returned the menu to the startup screen at depth 1.
    EXPECT_EQ(rig.depth(), 1u);
    EXPECT_EQ(rig.menu.currentMenuType(), MenuSystem::MT_StartupScreen);

    // The next frame draws the startup page, which has no text and shows the logo's colour at the
    // probed pixel.
    rig.pass();
    EXPECT_TRUE(rig.textList().empty());
    EXPECT_EQ(rig.pixel({50, 50}), logoColor(50, 50)) << "the startup page is shown after the restart";
}
