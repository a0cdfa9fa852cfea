/*
 * Polls the control panel over I2C, turns each report into bus events and analog settings, and
 * writes the panel's state record back when it changes. connect opens the GPIO chip and the I2C
 * handle. requestTarselDeviceBuffer reads and dispatches one report, and send compares a hash of
 * the state with the last one sent. Reading and writing do nothing while the I2C handle is closed.
 * The Fn byte changes what the controls mean: with it held, buttons and encoders publish value or
 * bank changes, and without it they publish navigation and edit-mode events.
 */
#include "DeviceController.h"

#include "Events.h"
#include "TarselDeviceDefinitions.h"

#include <array>
#include <cstdio>

namespace {

constexpr int GPIO_CHIP = 0;
constexpr int I2C_BUS = 1;
constexpr int I2C_ADDRESS = 0x08;
constexpr float ANALOG_INPUT_RANGE = 1024.0f;

// Snaps the ends of the 10-bit range so that a control at its stop reads exactly 0 or 1.
float analogValue(uint16_t raw)
{
    // A raw value of 5 gives about 0.005 and reads 0, 1020 gives about 0.996 and reads 1, and 512
    // stays 0.5.
    const float value = static_cast<float>(raw) / ANALOG_INPUT_RANGE;
    if (value < 0.01f)
        return 0.0f;
    if (value > 0.99f)
        return 1.0f;
    return value;
}

} // namespace

// This constructor owns its hardware objects, and the references point at them.
DeviceController::DeviceController(EventBus& eventBus, Registry& registry)
    : m_ownedI2c(std::make_unique<platform::HwioI2c>()),
      m_ownedGpio(std::make_unique<platform::HwioGpio>()),
      m_i2c(*m_ownedI2c),
      m_gpio(*m_ownedGpio),
      m_eventBus(eventBus),
      m_registry(registry)
{
}

// Here the caller owns the hardware objects and must keep them alive as long as this controller.
DeviceController::DeviceController(EventBus& eventBus, Registry& registry, platform::HwioI2c& i2c,
                                   platform::HwioGpio& gpio)
    : m_i2c(i2c), m_gpio(gpio), m_eventBus(eventBus), m_registry(registry)
{
}

DeviceController::~DeviceController()
{
    disconnect();
}

bool DeviceController::connect(const std::string&)
{
    // A second connect must not leak the handles of the first.
    disconnect();
    // A panel that comes back gets the state record at once, not only after it changes.
    m_lastHash = 0;
    std::printf("Failed to open Serial Connection, trying I2C...\n");
    const bool connected = connectI2C();
    if (connected)
        std::printf("Connected to Tarsel-Device via I2C.\n");
    else
        std::printf("Failed to open I2C, using standard keyboard mode.\n");
    return connected;
}

bool DeviceController::connectI2C()
{
    m_gpioHandler = m_gpio.gpiochipOpen(GPIO_CHIP);
    if (m_gpioHandler < 0) {
        std::fprintf(stderr, "Failed to open gpiochip\n");
        return false;
    }
    m_i2c_handle = m_i2c.open(I2C_BUS, I2C_ADDRESS);
    if (m_i2c_handle < 0) {
        // A missing I2C peer marks the settings as not Pro.
        m_registry.settings().isProVersion = false;
        return false;
    }
    return true;
}

void DeviceController::disconnect()
{
    m_failedReads.ended();
    if (m_i2c_handle >= 0) {
        m_i2c.close(m_i2c_handle);
        m_i2c_handle = -1;
    }
    if (m_gpioHandler >= 0) {
        m_gpio.gpiochipClose(m_gpioHandler);
        m_gpioHandler = -1;
    }
}

void DeviceController::requestTarselDeviceBuffer()
{
    if (m_i2c_handle < 0)
        return;
    std::array<uint8_t, DeviceBuffer::SIZE> bytes{};
    // A short read counts as a failure just like an error, and the whole report is dropped.
    if (m_i2c.readDevice(m_i2c_handle, bytes.data(), static_cast<int>(bytes.size())) !=
        static_cast<int>(bytes.size())) {
        m_failedReads.failed("Failed to read from I2C device");
        return;
    }
    m_failedReads.ended();
    const DeviceBuffer buffer = DeviceBuffer::decode(bytes);
    // Fn counts as held only when its byte is exactly 1.
    const bool fnPressed = buffer.fnPressed == 1;
    for (const ButtonEvent& entry : buffer.buttonEvents)
        publishButtonEvent(entry, fnPressed);
    // Any event in the first slot counts as a key press; the other slots are not checked for this.
    if (buffer.buttonEvents[0].eventType != NO_EVENT)
        m_eventBus.publish(SystemEvent(SystemEvent::KeyDown));

    Settings& settings = m_registry.settings();
    settings.analog0 = analogValue(buffer.analogInput[0]);
    settings.analog1 = analogValue(buffer.analogInput[1]);
    settings.analog2 = analogValue(buffer.analogInput[2]);
    settings.analog3 = analogValue(buffer.analogInput[3]);
}

void DeviceController::publishButtonEvent(const ButtonEvent& entry, bool fnPressed)
{
    // The panel is an outside peer: an id outside the buttons it names is dropped, never turned
    // into a bank or a slot.
    const int id = entry.buttonId;
    switch (entry.eventType) {
    case EDIT_BUTTON_EVENT:
        if (id < 0 || id >= EDIT_BUTTON_COUNT)
            return;
        if (fnPressed)
            m_eventBus.publish(BankChangeEvent(id));
        else
            m_eventBus.publish(EditModeEvent(id));
        return;
    case MEDIA_BUTTON_EVENT:
        if (id < 0 || id >= MEDIA_BUTTON_COUNT)
            return;
        // The flat slot id matches AnimationSystem's: bank times MEDIA_BUTTON_COUNT plus button.
        // With Fn held the flag passed is false.
        m_eventBus.publish(
            MediaSlotEvent(m_registry.inputMappings().focusedBank * MEDIA_BUTTON_COUNT + id, !fnPressed));
        return;
    case NAVIGATION_BUTTON_EVENT:
        publishNavigationButton(id, fnPressed);
        return;
    case ROTARY_EVENT:
        publishRotary(id, fnPressed);
        return;
    case NO_EVENT:
        return;
    }
}

void DeviceController::publishNavigationButton(int buttonId, bool fnPressed)
{
    switch (buttonId) {
    case NAVIGATION_BUTTON_RIGHT:
        // With Fn held, navigation buttons send value changes with a second argument of 2, while
        // the encoders use 0 and 1.
        if (fnPressed)
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Up, 2));
        else
            m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationEnter));
        return;
    case NAVIGATION_BUTTON_LEFT:
        if (fnPressed)
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Down, 2));
        else
            m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationExit));
        return;
    default:
        return;
    }
}

void DeviceController::publishRotary(int buttonId, bool fnPressed)
{
    switch (buttonId) {
    case PRIMARY_ENCODER_CCW:
        if (fnPressed)
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Down, 0));
        else
            m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationUp));
        return;
    case PRIMARY_ENCODER_CW:
        if (fnPressed)
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Up, 0));
        else
            m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationDown));
        return;
    case SECONDARY_ENCODER_CCW:
        if (fnPressed)
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Down, 1));
        else
            m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationAuxUp));
        return;
    case SECONDARY_ENCODER_CW:
        if (fnPressed)
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Up, 1));
        else
            m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationAuxDown));
        return;
    default:
        return;
    }
}

void DeviceController::send(const TarselDeviceState& state)
{
    const uint64_t hash = state.hash();
    // A record that has not changed is never written again.
    if (hash == m_lastHash)
        return;
    // With no connection the hash is still recorded, so nothing is written until the state
    // changes. connect resets the hash to 0, which forces the next write.
    if (m_i2c_handle < 0) {
        m_lastHash = hash;
        return;
    }
    const auto bytes = state.bytes();
    // A failed write leaves the hash as it was, so the next pass sends the record again.
    if (m_i2c.writeDevice(m_i2c_handle, bytes.data(), static_cast<int>(bytes.size())) == platform::HWIO_OKAY)
        m_lastHash = hash;
}
