#pragma once

#include "AnimationSystem.h"
#include "CameraController.h"
#include "DeviceController.h"
#include "DisplayConf.h"
#include "EventBus.h"
#include "Events.h"
#include "ILI9341Controller.h"
#include "KeyboardHotplug.h"
#include "KeyboardControllerLinux.h"
#include "KeyboardControllerSDL.h"
#include "MenuSystem.h"
#include "MidiController.h"
#include "PlaybackOperator.h"
#include "Registry.h"
#include "StbRenderer.h"
#include "UI.h"
#include "platform/PortMidi.h"
#include "platform/Sdl.h"
#include "platform/SysIo.h"
#include "platform/Udev.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct ImGuiContext;

// Owns every subsystem, wires them, and runs start-up, the main loop, restart and shut-down on
// the main thread.
class TarselApplication {
public:
    TarselApplication();
    // The back ends are chosen here; tests pass a fake clock and SDL start, a device table, a udev
    // table, a MIDI library, the control panel's I2C bus and GPIO chip and the flag an interrupt
    // would set, and the registry does not ask NetworkManager for the access point.
    TarselApplication(platform::Sdl& sdl, platform::SysIo& sysIo, platform::Udev& udev, platform::PortMidi& portMidi,
                      platform::HwioI2c& i2c, platform::HwioGpio& gpio, const std::atomic<bool>& interruptRequest);
    TarselApplication(const TarselApplication&) = delete;
    TarselApplication& operator=(const TarselApplication&) = delete;
    ~TarselApplication();

    bool exec();
    bool initialize();
    void finalize();

    Registry& registry() { return m_registry; }
    EventBus& eventBus() { return m_eventBus; }
    StbRenderer& stbRenderer() { return m_stbRenderer; }
    ILI9341Controller& ili9341Controller() { return m_ili9341Controller; }
    MenuSystem& menuSystem() { return m_menuSystem; }
    const PlaybackOperator& playbackOperator() const { return m_playbackOperator; }
    bool isHeadless() const { return m_isHeadless; }

    static void logOutput(const char* type, const char* category, const char* message);

private:
    void subscribeToLogs();
    void subscribeToEvents();
    void runPass();
    bool processSDLInput();
    bool processLinuxInput();
    void checkTimeoutAndReset(float timeStep);
    void onSystemEvent(const SystemEvent& event);
    void onMidiControlChange(const MidiCCEvent& event);
    void restart();

    bool initializeVideo();
    bool initSDL(bool withVideo);
    std::vector<DisplayConf> getBestDisplaysConfigs();
    void finalizeSDL();
    void renderScreen(const ScreenOptions& output);
    bool anyOutputConnected();

    bool initImGui();
    void finalizeImGui();
    void renderImGui();
    void updateMiniDisplayTexture();

    std::unique_ptr<platform::Sdl> m_ownedSdl;
    platform::Sdl& m_sdl;
    // Ends the run after the pass in progress, keeping what changed since the last autosave.
    const std::atomic<bool>& m_interruptRequest;
    // Tick count the next time step is measured from; re-read after every start, because SDL
    // counts from its own initialisation, which a restart repeats.
    uint64_t m_lastTicks = 0;

    bool m_hadKeyDown = false;
    bool m_done = false;
    bool m_isHeadless = true;
    double m_timeSinceLastKeyDown = 0.0;
    bool m_keyDown = false;
    bool m_midiLearnActive = false;
    SDL_GLContext m_glContext = nullptr;
    std::vector<SDL_Window*> m_windows;
    std::vector<DisplayConf> m_displayConfigs;
    ImGuiContext* m_imguiContext = nullptr;
    Registry m_registry;
    EventBus m_eventBus;
    ILI9341Controller m_ili9341Controller;
    uint32_t m_miniDisplayTexture = 0;
    KeyboardHotplug m_keyboardHotplug;
    KeyboardControllerSDL m_keyboardControllerSdl{m_registry, m_eventBus};
    KeyboardControllerLinux m_keyboardControllerLinux{m_registry, m_eventBus};
    // Built before the panel link it reports to; it only keeps the reference.
    PlaybackOperator m_playbackOperator{m_registry, m_eventBus, m_deviceController};
    StbRenderer m_stbRenderer;
    UI m_ui{m_stbRenderer, m_eventBus};
    MenuSystem m_menuSystem{m_ui, m_registry, m_eventBus, m_playbackOperator};
    DeviceController m_deviceController{m_eventBus, m_registry};
    CameraController m_cameraController;
    // Built with the others; its reader is never started here.
    MidiController m_midiController;
    AnimationSystem m_animationSystem{m_registry, m_eventBus};
};
