#pragma once

#include "DeviceBuffer.h"
#include "EventBus.h"
#include "FailureState.h"
#include "Registry.h"
#include "TarselDeviceState.h"
#include "platform/HwioGpio.h"
#include "platform/HwioI2c.h"

#include <cstdint>
#include <memory>
#include <string>

// The link to the hardware control panel on I2C: polls its report once per pass and publishes
// what it reports at once, and writes the state record back whenever it changes. A panel that
// stops answering is told on standard error when it starts and when it ends, not at every pass.
// Main thread only.
class DeviceController {
public:
    DeviceController(EventBus& eventBus, Registry& registry);
    // Other hardware back ends (fakes in tests); they must outlive this object.
    DeviceController(EventBus& eventBus, Registry& registry, platform::HwioI2c& i2c, platform::HwioGpio& gpio);
    DeviceController(const DeviceController&) = delete;
    DeviceController& operator=(const DeviceController&) = delete;
    ~DeviceController();

    // No serial link exists; the path is not used.
    bool connect(const std::string& serialDevice);
    void disconnect();
    void requestTarselDeviceBuffer();
    void send(const TarselDeviceState& state);

private:
    bool connectI2C();
    void publishButtonEvent(const ButtonEvent& entry, bool fnPressed);
    void publishNavigationButton(int buttonId, bool fnPressed);
    void publishRotary(int buttonId, bool fnPressed);

    std::unique_ptr<platform::HwioI2c> m_ownedI2c;
    std::unique_ptr<platform::HwioGpio> m_ownedGpio;
    platform::HwioI2c& m_i2c;
    platform::HwioGpio& m_gpio;
    int m_i2c_handle = -1;
    int m_gpioHandler = -1;
    uint64_t m_lastHash = 0;
    FailureState m_failedReads{stderr};
    EventBus& m_eventBus;
    Registry& m_registry;
};
