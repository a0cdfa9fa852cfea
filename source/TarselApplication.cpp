/*
 * Ties SDL video, ImGui, the LCD canvas and the device, camera and MIDI controllers into one main
 * loop. exec starts video, falling back to a headless SDL without video, hands the canvas to the
 * LCD thread and then repeats runPass until an Exit event or the interrupt flag. Each pass takes a
 * time step, handles queued events and input, updates registry, playback and menu, posts the menu
 * canvas to the LCD mailbox and, with video, renders ImGui and every connected output. A Restart
 * event tears everything down through finalize and builds it again through initialize, and the
 * registry's settings are the state shared by all of these steps.
 */
#include "TarselApplication.h"

#include "GLHelper.h"
#include "Log.h"

#include <GLES3/gl3.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <cstdio>
#include <map>
#include <type_traits>
#include <variant>

namespace {

// The shortest spacing between passes when nothing waits for vertical blank; 16 ms gives about 62
// passes a second.
constexpr uint64_t HEADLESS_PASS_MS = 16;
// A short pause after finalize and before the LCD thread is stopped.
constexpr uint32_t EXIT_DELAY_MS = 10;
// Between the overlay's windows and the edges of the output.
constexpr float OVERLAY_MARGIN = 10.0f;

} // namespace

// m_sdl is bound to *m_ownedSdl, which is only valid if m_ownedSdl is constructed first, that is,
// declared earlier in the class.
TarselApplication::TarselApplication()
    : m_ownedSdl(std::make_unique<platform::Sdl>()), m_sdl(*m_ownedSdl),
      m_interruptRequest(ILI9341Controller::interruptRequest()), m_cameraController(m_eventBus),
      m_midiController(m_registry, m_eventBus)
{
    // The log sink goes in before anything else runs, so every later log line reaches stdout.
    subscribeToLogs();
    subscribeToEvents();
}

// Every platform service comes from the caller and m_ownedSdl stays empty, so this object owns no
// Sdl; the registry is built with access-point reading and the media watcher off.
TarselApplication::TarselApplication(platform::Sdl& sdl, platform::SysIo& sysIo, platform::Udev& udev,
                                     platform::PortMidi& portMidi, platform::HwioI2c& i2c, platform::HwioGpio& gpio,
                                     const std::atomic<bool>& interruptRequest)
    : m_sdl(sdl), m_interruptRequest(interruptRequest),
      m_registry(Registry::Options{.readAccessPoint = false, .startMediaWatcher = false}),
      m_keyboardHotplug(udev), m_deviceController(m_eventBus, m_registry, i2c, gpio),
      m_cameraController(m_eventBus, sysIo), m_midiController(m_registry, m_eventBus, portMidi)
{
    subscribeToLogs();
    subscribeToEvents();
}

TarselApplication::~TarselApplication()
{
    // The LCD thread reads the canvas, which is destroyed before the controller.
    m_ili9341Controller.stop();
}

// One line per message, tagged by level and category, such as "[I][EventBus] CC Message channel=1
// control=7 value=65".
void TarselApplication::logOutput(const char* type, const char* category, const char* message)
{
    std::printf("[%s][%s] %s\n", type, category, message);
}

void TarselApplication::subscribeToLogs()
{
    Log::Sink sink;
    sink.debug = [](const char* category, const char* message) { logOutput("D", category, message); };
    sink.info = [](const char* category, const char* message) { logOutput("I", category, message); };
    sink.warn = [](const char* category, const char* message) { logOutput("W", category, message); };
    sink.error = [](const char* category, const char* message) { logOutput("E", category, message); };
    Log::init(std::move(sink));
}

void TarselApplication::subscribeToEvents()
{
    // Two handlers subscribe to SystemEvent: this one acts on Restart and Exit, the one below
    // records key presses for the kiosk timeout.
    m_eventBus.subscribe<SystemEvent>([this](const SystemEvent& event) { onSystemEvent(event); });
    // Marks HDMI input as ready and replaces the settings' list of capture devices with the
    // event's.
    m_eventBus.subscribe<HdmiCaptureInitEvent>([this](const HdmiCaptureInitEvent& event) {
        Settings& settings = m_registry.settings();
        settings.isHdmiInputReady = true;
        settings.hdmiInputs = event.captureDevices;
    });
    // m_keyDown is consumed by the next checkTimeoutAndReset; m_hadKeyDown stays set until restart
    // clears it, so a kiosk reset needs a key press since the last start.
    m_eventBus.subscribe<SystemEvent>([this](const SystemEvent& event) {
        if (event.type != SystemEvent::KeyDown)
            return;
        m_keyDown = true;
        m_hadKeyDown = true;
    });
    m_eventBus.subscribe<MidiNoteEvent>([](const MidiNoteEvent& event) {
        Log::Info("EventBus", "Note Message channel=%d note=%d velocity=%d on=%d", event.channel, event.note,
                  event.velocity, event.on ? 1 : 0);
    });
    m_eventBus.subscribe<MidiCCEvent>([this](const MidiCCEvent& event) { onMidiControlChange(event); });
    // While learn mode is on, onMidiControlChange only buffers incoming controls instead of
    // stepping parameters.
    m_eventBus.subscribe<MidiLearnEvent>([this](const MidiLearnEvent& event) { m_midiLearnActive = event.isActive; });
}

// Exit only sets m_done; runPass and the loop in exec stop on it. KeyDown is left to the other
// subscriber.
void TarselApplication::onSystemEvent(const SystemEvent& event)
{
    switch (event.type) {
    case SystemEvent::Restart:
        restart();
        break;
    case SystemEvent::Exit:
        m_done = true;
        break;
    case SystemEvent::KeyDown:
        break;
    }
}

// Clearing m_hadKeyDown first makes the kiosk timer wait for a new key press before it can publish
// another Restart.
void TarselApplication::restart()
{
    m_hadKeyDown = false;
    finalize();
    if (!initialize()) {
        // Neither video nor headless SDL came back: go on headless, drawing nothing.
        m_isHeadless = true;
        // Restarts the pass clock so the time spent in the failed restart is not taken as the next
        // pass's step.
        m_lastTicks = m_sdl.getTicks();
    }
}

void TarselApplication::onMidiControlChange(const MidiCCEvent& event)
{
    Log::Info("EventBus", "CC Message channel=%d control=%d value=%d", event.channel, event.control, event.value);
    MidiMapping& mapping = m_registry.midiMapping();
    // The event's channel and control are truncated to their low byte for the mapping lookups.
    const auto channel = static_cast<uint8_t>(event.channel);
    const auto control = static_cast<uint8_t>(event.control);
    if (m_midiLearnActive) {
        mapping.bufferLastMidiInput(channel, control);
        return;
    }
    // Controls without a mapping, and mapped ids missing from the parameter store, are ignored.
    if (!mapping.hasLowQuality(channel, control))
        return;
    const siv::ID id = mapping.getLowQuality(channel, control).id;
    ParameterStore& store = m_registry.parameterStore();
    if (!store.has(id))
        return;
    // Relative encoders send 64 plus or minus the number of detents turned.
    static const std::map<int, int8_t> relativeEncoderMap = {{60, -4}, {61, -3}, {62, -2}, {63, -1},
                                                             {65, 1},   {66, 2},   {67, 3},   {68, 4}};
    // Only these eight values step a parameter: 62 steps by -2 and 67 by +3, while 64 itself, and
    // absolute values such as 0 or 127, are dropped.
    const auto step = relativeEncoderMap.find(event.value);
    if (step == relativeEncoderMap.end())
        return;
    const int8_t steps = step->second;
    // Int and Float parameters take the step count alone; every other kind in the variant is
    // called with a second argument of 0.
    std::visit(
        [steps](auto& parameter) {
            using Kind = std::decay_t<decltype(parameter)>;
            if constexpr (std::is_same_v<Kind, IntParameter> || std::is_same_v<Kind, FloatParameter>)
                parameter.increase(steps);
            else
                parameter.increase(steps, 0);
        },
        store.get(id));
}

// Returns false only when the first start fails; once the loop has run it returns true.
bool TarselApplication::exec()
{
    if (!initialize())
        return false;
    platform::Sdl::log("Using ILI9341 IPS LCD display!");
    // The canvas is sized to the panel before the controller gets it, since the LCD thread reads
    // it from its own thread as soon as it starts.
    m_stbRenderer.init(ILI9341Controller::DISPLAY_WIDTH, ILI9341Controller::DISPLAY_HEIGHT);
    m_ili9341Controller.setStbRenderer(&m_stbRenderer);
    m_ili9341Controller.start();
    m_ili9341Controller.waitForReady();
    // The panel's start-up is no part of the first pass's time step.
    m_lastTicks = m_sdl.getTicks();
    // The interrupt flag and m_done are checked only between passes, so a pass always runs to its
    // end.
    while (!m_done && !m_interruptRequest)
        runPass();
    // First of the end, before anything waits on a slow medium: should the rest outlast the
    // interrupt's grace, the edits are kept all the same.
    if (m_interruptRequest)
        m_registry.saveIfChanged();
    // A move still copying is called off, one past its final rename completes and its slots follow,
    // which is saved again: the settings then name only files that exist.
    m_menuSystem.endFileMoveNow();
    // Saved once more so the slot changes made when the move completes are written too.
    if (m_interruptRequest)
        m_registry.saveIfChanged();
    // Tear-down happens while the LCD thread still runs; it is stopped last, and the destructor's
    // second stop follows.
    finalize();
    m_sdl.delay(EXIT_DELAY_MS);
    m_ili9341Controller.stop();
    return true;
}

void TarselApplication::runPass()
{
    uint64_t now = m_sdl.getTicks();
    // A clock reading earlier than the last one gives a zero step instead of a wrapped, huge
    // unsigned difference.
    uint64_t elapsed = now >= m_lastTicks ? now - m_lastTicks : 0;
    // Without an output to swap, nothing waits for vertical blank: pace the pass as headless,
    // with one sleep until the pass is due rather than a wake-up every millisecond.
    const bool paced = m_isHeadless || !anyOutputConnected();
    // Example: 5 ms since the last pass sleeps 11 ms, then re-reads the clock; the loop repeats
    // only if the delay woke early. With an output connected, the swap interval set in initSDL
    // does the pacing instead.
    while (paced && elapsed < HEADLESS_PASS_MS) {
        m_sdl.delay(static_cast<uint32_t>(HEADLESS_PASS_MS - elapsed));
        now = m_sdl.getTicks();
        elapsed = now >= m_lastTicks ? now - m_lastTicks : 0;
    }
    // Seconds for the updates below, e.g. 16 ms gives 0.016.
    const double timeStep = static_cast<double>(elapsed) / 1000.0;
    m_registry.settings().currentTime = static_cast<float>(static_cast<double>(now) / 1000.0);
    m_lastTicks = now;

    // The kiosk timer runs only while kiosk mode is on; with it off, key presses are still
    // recorded but never acted on.
    if (m_registry.settings().kiosk.enabled)
        checkTimeoutAndReset(static_cast<float>(timeStep));

    // Queued events, such as a Restart published by the kiosk check above or auto-play slots from
    // initialize, are handled here, before this pass's input.
    m_eventBus.processEvents();

    if (m_isHeadless)
        processLinuxInput();
    else
        processSDLInput();
    // An Exit handled above skips the updates and rendering of this pass.
    if (m_done)
        return;

    // Order matters: the device buffer is requested, registry and playback step by the same time,
    // the menu draws onto the canvas, and update then posts a copy of it to the LCD mailbox,
    // replacing any frame not yet taken.
    m_deviceController.requestTarselDeviceBuffer();
    m_registry.update(static_cast<float>(timeStep));
    m_playbackOperator.update(static_cast<float>(timeStep));
    m_menuSystem.render();
    m_stbRenderer.update();

    if (m_isHeadless)
        return;
    // renderImGui only builds the ImGui frame; its draw data is rendered by renderScreen onto
    // window 0.
    renderImGui();
    for (const ScreenOptions& output : m_registry.settings().hdmiOutputs) {
        if (output.connected)
            renderScreen(output);
    }
}

// False when the list is empty or every output is disconnected, which makes runPass pace itself.
bool TarselApplication::anyOutputConnected()
{
    for (const ScreenOptions& output : m_registry.settings().hdmiOutputs) {
        if (output.connected)
            return true;
    }
    return false;
}

// The ImGui context is made current before it is fed events; every SDL event goes to both ImGui
// and the keyboard controller. Always returns true.
bool TarselApplication::processSDLInput()
{
    SDL_Event event;
    ImGui::SetCurrentContext(m_imguiContext);
    while (m_sdl.pollEvent(event)) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        m_keyboardControllerSdl.update(event);
    }
    return true;
}

bool TarselApplication::processLinuxInput()
{
    // The wait for input in here is what spaces idle headless passes: the pacing check of the
    // next pass finds its 16 ms already gone.
    for (const input_event& event : m_keyboardHotplug.getAllEvents())
        m_keyboardControllerLinux.update(event);
    return true;
}

// A key press since the last pass zeroes the timer and ends the check. Example: with resetTime 60,
// sixty seconds without a key, and at least one key since the last start, publish a Restart; the
// timer is zeroed so another can only follow a full interval later.
void TarselApplication::checkTimeoutAndReset(float timeStep)
{
    if (m_keyDown) {
        m_keyDown = false;
        m_timeSinceLastKeyDown = 0.0;
        return;
    }
    m_timeSinceLastKeyDown += static_cast<double>(timeStep);
    const Settings& settings = m_registry.settings();
    if (m_hadKeyDown && m_timeSinceLastKeyDown >= static_cast<double>(settings.kiosk.resetTime)) {
        m_timeSinceLastKeyDown = 0.0;
        m_eventBus.publish(SystemEvent(SystemEvent::Restart));
    }
}

// A failed video start aborts before anything else is started. Headless, keyboard input comes from
// the hotplug reader, since no SDL events are polled.
bool TarselApplication::initialize()
{
    if (!initializeVideo())
        return false;
    if (m_isHeadless)
        m_keyboardHotplug.start();
    m_cameraController.setupDetached(m_registry.settings().useUvcCaptureDevice);
    // A failed device connection is only reported; the start goes on without it.
    if (!m_deviceController.connect(m_registry.settings().serialDevice))
        std::printf("Could not connect to Tarsel-Device on Serial or I2C.\n");
    // Auto-play slots are queued, not played, and run on the next processEvents; negative slot ids
    // are skipped.
    for (int slotId : m_registry.settings().hdmiAutoPlaySlots) {
        if (slotId >= 0)
            m_eventBus.enqueue(MediaSlotEvent(slotId, true));
    }
    m_menuSystem.reset();
    // The pass clock restarts so the first pass after a start does not count the start-up time.
    m_lastTicks = m_sdl.getTicks();
    return true;
}

// Undoes initialize: playback and device first, then ImGui or the hotplug reader depending on the
// mode, the outputs, and SDL last, after the ImGui backends have shut down while the windows and
// GL context still exist.
void TarselApplication::finalize()
{
    m_playbackOperator.finalize();
    m_deviceController.disconnect();
    if (!m_isHeadless)
        finalizeImGui();
    else
        m_keyboardHotplug.stop();
    Settings& settings = m_registry.settings();
    // All that the last start wrote goes, not only the flag: a slot must not start on an output
    // whose display vanished in a restart.
    disconnectOutput(settings.hdmiOutputs[0]);
    disconnectOutput(settings.hdmiOutputs[1]);
    finalizeSDL();
}

// Tries SDL with video and ImGui; if that fails, retries with gamepad only and runs headless,
// failing only when both fail. In headless mode the display list is empty, since every failed
// video start clears it.
bool TarselApplication::initializeVideo()
{
    m_isHeadless = false;
    if (initSDL(true)) {
        initImGui();
    } else {
        if (!initSDL(false)) {
            platform::Sdl::log("Failed to initialize SDL!");
            return false;
        }
        m_isHeadless = true;
        platform::Sdl::log("Running in headless mode!");
    }
    if (!m_isHeadless)
        m_playbackOperator.initialize();
    Settings& settings = m_registry.settings();
    settings.isHdmiOutputReady = true;
    assignHdmiOutputs(m_displayConfigs, settings.hdmiOutputs);
    return true;
}

// The GL attributes are set before any window or context is created, as they only apply to those
// made afterwards; an OpenGL ES 3.1 context is requested.
bool TarselApplication::initSDL(bool withVideo)
{
    const uint32_t subsystems = withVideo
                                    ? platform::Sdl::INIT_VIDEO | platform::Sdl::INIT_AUDIO | platform::Sdl::INIT_GAMEPAD
                                    : platform::Sdl::INIT_GAMEPAD;
    if (!m_sdl.init(subsystems)) {
        std::printf("Error: SDL_Init(): %s\n", m_sdl.getError().c_str());
        return false;
    }
    if (!withVideo)
        return true;

    m_sdl.glSetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    m_sdl.glSetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    m_sdl.glSetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    m_sdl.glSetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);

    // Only displays for which a best mode was found get a window.
    m_displayConfigs = getBestDisplaysConfigs();
    for (const DisplayConf& display : m_displayConfigs)
        platform::Sdl::log("Mode: %dx%d @%f", display.bestMode.w, display.bestMode.h,
                           static_cast<double>(display.bestMode.refreshRate));

    m_sdl.glSetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    m_sdl.glSetAttribute(SDL_GL_DEPTH_SIZE, 24);
    m_sdl.glSetAttribute(SDL_GL_STENCIL_SIZE, 8);

    const platform::PropertiesId properties = m_sdl.createProperties();
    if (properties == 0) {
        platform::Sdl::log("Unable to create properties: %s", m_sdl.getError().c_str());
        finalizeSDL();
        return false;
    }
    m_sdl.setStringProperty(properties, "SDL.window.create.title", "Window");
    m_sdl.setBooleanProperty(properties, "SDL.window.create.wayland.create_egl_window", true);
    m_sdl.setBooleanProperty(properties, "SDL.window.create.fullscreen", true);
    m_sdl.setBooleanProperty(properties, "SDL.window.create.opengl", true);
    m_sdl.setNumberProperty(properties, "SDL.window.create.y", 0);

    m_windows.assign(m_displayConfigs.size(), nullptr);
    // Windows are placed side by side on one row: each starts at the sum of the widths before it,
    // e.g. displays 1920 and 1280 wide get x 0 and 1920.
    int x = 0;
    for (size_t i = 0; i < m_displayConfigs.size(); ++i) {
        const platform::DisplayMode& mode = m_displayConfigs[i].bestMode;
        m_sdl.setNumberProperty(properties, "SDL.window.create.width", mode.w);
        m_sdl.setNumberProperty(properties, "SDL.window.create.height", mode.h);
        m_sdl.setNumberProperty(properties, "SDL.window.create.x", x);
        m_windows[i] = m_sdl.createWindowWithProperties(properties);
        // Windows already created are destroyed by finalizeSDL, which skips the null slots left by
        // assign.
        if (m_windows[i] == nullptr) {
            std::printf("Error: SDL_CreateWindow(): %s\n", m_sdl.getError().c_str());
            m_sdl.destroyProperties(properties);
            finalizeSDL();
            return false;
        }
        x += mode.w;
    }
    m_sdl.destroyProperties(properties);

    for (size_t i = 0; i < m_windows.size(); ++i) {
        if (!m_sdl.setWindowFullscreenMode(m_windows[i], m_displayConfigs[i].bestMode))
            platform::Sdl::log("Unable to set fullscreen mode!");
    }

    // No usable display means no window and a failed video start, which initializeVideo turns into
    // headless mode.
    if (m_windows.empty()) {
        platform::Sdl::log("Unable to create an SDL window!");
        finalizeSDL();
        return false;
    }

    // One context, made on the first window, serves every window: renderScreen makes it current on
    // each window in turn.
    m_glContext = m_sdl.glCreateContext(m_windows[0]);
    if (m_glContext == nullptr) {
        std::printf("Error: SDL_GL_CreateContext(): %s\n", m_sdl.getError().c_str());
        finalizeSDL();
        return false;
    }

    std::printf("Init GL Helper: %d\n", GLHelper::init() ? 1 : 0);
    // A swap interval of 1 ties each swap to vertical blank, which paces the passes while an
    // output is connected.
    m_sdl.glSetSwapInterval(1);

    for (SDL_Window* window : m_windows)
        m_sdl.showWindow(window);
    m_sdl.raiseWindow(m_windows[0]);
    return true;
}

// A display without a current mode or without fullscreen modes ends the enumeration, returning
// only the displays before it; a display where chooseBestMode fails is skipped and the loop goes
// on.
std::vector<DisplayConf> TarselApplication::getBestDisplaysConfigs()
{
    std::vector<DisplayConf> configs;
    const std::vector<int> displays = m_sdl.getDisplays();
    platform::Sdl::log("Found %d display(s)", static_cast<int>(displays.size()));
    for (int displayId : displays) {
        platform::Sdl::log("Display ID: %d", displayId);
        DisplayConf display;
        display.name = m_sdl.getDisplayName(displayId);
        if (!display.name.empty())
            std::printf("%s\n", display.name.c_str());

        if (!m_sdl.getCurrentDisplayMode(displayId, display.defaultMode)) {
            platform::Sdl::log("Could not get default display mode!");
            return configs;
        }
        getDefaultMode(displayId, display.defaultMode);
        platform::Sdl::log("Default Mode: %dx%d @%f", display.defaultMode.w, display.defaultMode.h,
                           static_cast<double>(display.defaultMode.refreshRate));

        const std::vector<platform::DisplayMode> modes = m_sdl.getFullscreenDisplayModes(displayId);
        if (modes.empty()) {
            platform::Sdl::log("No display modes found!");
            return configs;
        }
        for (const platform::DisplayMode& mode : modes)
            platform::Sdl::log("Mode: %dx%d @%f", mode.w, mode.h, static_cast<double>(mode.refreshRate));
        if (chooseBestMode(modes, display.bestMode))
            configs.push_back(display);
    }
    return configs;
}

// Can follow a start that stopped half way: null windows and a missing context are skipped, and
// both lists are emptied so the next start begins fresh.
void TarselApplication::finalizeSDL()
{
    for (SDL_Window* window : m_windows) {
        if (window != nullptr)
            m_sdl.destroyWindow(window);
    }
    if (m_glContext != nullptr) {
        m_sdl.glDestroyContext(m_glContext);
        m_glContext = nullptr;
    }
    m_windows.clear();
    m_displayConfigs.clear();
    m_sdl.quit();
}

// Outputs whose window index is outside the created windows are skipped. The shared context is
// made current on the output's window, cleared to black and the plane drawn; ImGui is drawn only
// on window 0, the window its SDL backend was set up for.
void TarselApplication::renderScreen(const ScreenOptions& output)
{
    if (!output.connected || output.windowIndex < 0 || output.windowIndex >= static_cast<int>(m_windows.size()))
        return;
    SDL_Window* window = m_windows[static_cast<size_t>(output.windowIndex)];
    m_sdl.glMakeCurrent(window, m_glContext);
    // The viewport follows the output's resolution, not the window's size.
    glViewport(0, 0, output.res.x, output.res.y);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    ImGui::SetCurrentContext(m_imguiContext);
    ImGui::SetMouseCursor(m_registry.settings().showUI ? ImGuiMouseCursor_Arrow : ImGuiMouseCursor_None);
    m_playbackOperator.renderPlane(output);

    if (!m_isHeadless && output.windowIndex == 0) {
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    m_sdl.glSwapWindow(window);
}

// With no ini file, ImGui keeps no saved window positions, so both overlay windows open at their
// first-use places after each start. Always returns true.
bool TarselApplication::initImGui()
{
    IMGUI_CHECKVERSION();
    m_imguiContext = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(m_windows[0], m_glContext);
    ImGui_ImplOpenGL3_Init("#version 300 es");
    ImGui::StyleColorsDark();
    // The mini display texture is made here, while the new GL context is current.
    glGenTextures(1, &m_miniDisplayTexture);
    return true;
}

// Returns at once when no ImGui context exists.
void TarselApplication::finalizeImGui()
{
    if (m_imguiContext == nullptr)
        return;
    ImGui::SetCurrentContext(m_imguiContext);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(m_imguiContext);
    m_imguiContext = nullptr;
    // The texture goes with the GL context, which finalizeSDL destroys next.
    m_miniDisplayTexture = 0;
}

// Builds one ImGui frame per pass; EndFrame closes it even with the UI hidden, and Render is
// called later from renderScreen.
void TarselApplication::renderImGui()
{
    ImGui::SetCurrentContext(m_imguiContext);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();

    Settings& settings = m_registry.settings();
    const float framerate = ImGui::GetIO().Framerate;
    // ImGui's averaged framerate is published to the settings.
    settings.currentFps = framerate;
    if (settings.showUI) {
        // At opposite corners of the output, so that neither opens over the other; where they
        // are left after that is the performer's.
        const ImVec2 output = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos(ImVec2(OVERLAY_MARGIN, OVERLAY_MARGIN), ImGuiCond_FirstUseEver);
        ImGui::Begin("Development");
        if (ImGui::Button("Save Registry"))
            m_registry.save();
        ImGui::Button("Setup HDMI2CSI");
        ImGui::Text("Application average %.3f ms/frame (%.1f FPS)", static_cast<double>(1000.0f / framerate),
                    static_cast<double>(framerate));
        ImGui::End();

        // The pivot (1, 1) anchors the window's bottom-right corner at the point, e.g. on a
        // 1920x1080 output at (1910, 1070).
        ImGui::SetNextWindowPos(ImVec2(output.x - OVERLAY_MARGIN, output.y - OVERLAY_MARGIN), ImGuiCond_FirstUseEver,
                                ImVec2(1.0f, 1.0f));
        ImGui::Begin("Mini Display");
        // The texture is refreshed before Image refers to it, and shown at the panel's own size.
        updateMiniDisplayTexture();
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(m_miniDisplayTexture)),
                     ImVec2(ILI9341Controller::DISPLAY_WIDTH, ILI9341Controller::DISPLAY_HEIGHT), ImVec2(0, 0),
                     ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
        ImGui::End();
    }
    ImGui::EndFrame();
}

void TarselApplication::updateMiniDisplayTexture()
{
    glBindTexture(GL_TEXTURE_2D, m_miniDisplayTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A copy taken under the LCD component's frame lock, so the LCD thread cannot replace the
    // frame while it is read.
    const Image frame = m_ili9341Controller.getImageBuffer();
    // The frame is uploaded only when its buffer holds exactly width × height × 3 bytes, e.g. 320
    // × 240 needs 230400; otherwise the texture keeps its last upload.
    if (frame.width > 0 && frame.height > 0 && frame.pixels.size() == static_cast<size_t>(frame.width) * frame.height * 3) {
        // Rows of 3-byte pixels need not be a multiple of 4 bytes long, e.g. a width of 1 gives
        // 3-byte rows, so unpack alignment is set to 1.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, frame.width, frame.height, 0, GL_RGB, GL_UNSIGNED_BYTE,
                     frame.pixels.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}
