#include "TarselApplication.h"

#include "Log.h"

#include <cstdio>
#include <map>
#include <type_traits>
#include <variant>

namespace {

constexpr double HEADLESS_PASS_SECONDS = 0.016;
constexpr uint32_t EXIT_DELAY_MS = 10;

} // namespace

TarselApplication::TarselApplication()
    : m_ownedSdl(std::make_unique<platform::Sdl>()), m_sdl(*m_ownedSdl), m_cameraController(m_eventBus)
{
    subscribeToLogs();
    subscribeToEvents();
}

TarselApplication::TarselApplication(platform::Sdl& sdl, platform::SysIo& sysIo)
    : m_sdl(sdl), m_registry(Registry::Options{.readAccessPoint = false, .startMediaWatcher = false}),
      m_cameraController(m_eventBus, sysIo)
{
    subscribeToLogs();
    subscribeToEvents();
}

TarselApplication::~TarselApplication()
{
    // The LCD thread reads the canvas, which is destroyed before the controller.
    m_ili9341Controller.stop();
}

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
    m_eventBus.subscribe<SystemEvent>([this](const SystemEvent& event) { onSystemEvent(event); });
    m_eventBus.subscribe<HdmiCaptureInitEvent>([this](const HdmiCaptureInitEvent& event) {
        Settings& settings = m_registry.settings();
        settings.isHdmiInputReady = true;
        settings.hdmiInputs = event.captureDevices;
    });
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
    m_eventBus.subscribe<MidiLearnEvent>([this](const MidiLearnEvent& event) { m_midiLearnActive = event.isActive; });
}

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

void TarselApplication::restart()
{
    m_hadKeyDown = false;
    finalize();
    if (!initialize()) {
        // Neither video nor headless SDL came back: go on headless, drawing nothing.
        m_isHeadless = true;
        m_lastTicks = m_sdl.getTicks();
    }
}

void TarselApplication::onMidiControlChange(const MidiCCEvent& event)
{
    Log::Info("EventBus", "CC Message channel=%d control=%d value=%d", event.channel, event.control, event.value);
    MidiMapping& mapping = m_registry.midiMapping();
    const auto channel = static_cast<uint8_t>(event.channel);
    const auto control = static_cast<uint8_t>(event.control);
    if (m_midiLearnActive) {
        mapping.bufferLastMidiInput(channel, control);
        return;
    }
    if (!mapping.hasLowQuality(channel, control))
        return;
    const siv::ID id = mapping.getLowQuality(channel, control).id;
    ParameterStore& store = m_registry.parameterStore();
    if (!store.has(id))
        return;
    // Relative encoders send 64 plus or minus the number of detents turned.
    static const std::map<int, int8_t> relativeEncoderMap = {{60, -4}, {61, -3}, {62, -2}, {63, -1},
                                                             {65, 1},   {66, 2},   {67, 3},   {68, 4}};
    const auto step = relativeEncoderMap.find(event.value);
    if (step == relativeEncoderMap.end())
        return;
    const int8_t steps = step->second;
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

bool TarselApplication::exec()
{
    if (!initialize())
        return false;
    platform::Sdl::log("Using ILI9341 IPS LCD display!");
    m_stbRenderer.init(ILI9341Controller::DISPLAY_WIDTH, ILI9341Controller::DISPLAY_HEIGHT);
    m_ili9341Controller.setStbRenderer(&m_stbRenderer);
    m_ili9341Controller.start();
    m_ili9341Controller.waitForReady();
    while (!m_done)
        runPass();
    finalize();
    m_sdl.delay(EXIT_DELAY_MS);
    m_ili9341Controller.stop();
    return true;
}

void TarselApplication::runPass()
{
    uint64_t now = m_sdl.getTicks();
    double timeStep = now >= m_lastTicks ? static_cast<double>(now - m_lastTicks) / 1000.0 : 0.0;
    while (m_isHeadless && timeStep < HEADLESS_PASS_SECONDS) {
        m_sdl.delay(1);
        now = m_sdl.getTicks();
        timeStep = now >= m_lastTicks ? static_cast<double>(now - m_lastTicks) / 1000.0 : 0.0;
    }
    m_registry.settings().currentTime = static_cast<float>(static_cast<double>(now) / 1000.0);
    m_lastTicks = now;

    if (m_registry.settings().kiosk.enabled)
        checkTimeoutAndReset(static_cast<float>(timeStep));

    m_eventBus.processEvents();

    if (m_isHeadless)
        processLinuxInput();
    else
        processSDLInput();
    if (m_done)
        return;

    m_deviceController.requestTarselDeviceBuffer();
    m_registry.update(static_cast<float>(timeStep));
    m_stbRenderer.update();
}

bool TarselApplication::processSDLInput()
{
    SDL_Event event;
    while (m_sdl.pollEvent(event))
        m_keyboardControllerSdl.update(event);
    return true;
}

bool TarselApplication::processLinuxInput()
{
    return true;
}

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

bool TarselApplication::initialize()
{
    if (!initializeVideo())
        return false;
    m_cameraController.setupDetached(m_registry.settings().useUvcCaptureDevice);
    if (!m_deviceController.connect(m_registry.settings().serialDevice))
        std::printf("Could not connect to Tarsel-Device on Serial or I2C.\n");
    for (int slotId : m_registry.settings().hdmiAutoPlaySlots) {
        if (slotId >= 0)
            m_eventBus.enqueue(MediaSlotEvent(slotId, true));
    }
    m_lastTicks = m_sdl.getTicks();
    return true;
}

void TarselApplication::finalize()
{
    m_deviceController.disconnect();
    Settings& settings = m_registry.settings();
    settings.hdmiOutputs[0].connected = false;
    settings.hdmiOutputs[1].connected = false;
    finalizeSDL();
}

bool TarselApplication::initializeVideo()
{
    m_isHeadless = false;
    if (!initSDL(true)) {
        if (!initSDL(false)) {
            platform::Sdl::log("Failed to initialize SDL!");
            return false;
        }
        m_isHeadless = true;
        platform::Sdl::log("Running in headless mode!");
    }
    m_registry.settings().isHdmiOutputReady = true;
    return true;
}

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
    platform::Sdl::log("Unable to create an SDL window!");
    finalizeSDL();
    return false;
}

void TarselApplication::finalizeSDL()
{
    m_sdl.quit();
}
