#pragma once

#include "support/FakeHwio.h"

#include <cstdint>
#include <vector>

// The LCD driver on fake GPIO and SPI, installed for the lifetime of the object.
class PanelRig {
public:
    explicit PanelRig(std::set<int> chips = {0}, std::set<std::pair<int, int>> spiDevices = {{0, 0}});
    PanelRig(const PanelRig&) = delete;
    PanelRig& operator=(const PanelRig&) = delete;
    ~PanelRig();

    // One byte on the wire with the lines as they were while it was sent.
    struct WireByte {
        uint8_t value;
        int chipSelect;
        int dataCommand;
    };
    std::vector<WireByte> wireBytes() const;
    // The sizes of the SPI transfers in order.
    std::vector<size_t> transferSizes() const;

    HwioRecorder recorder;
    FakeGpioBackend* gpioBackend = nullptr;
    FakeSpiBackend* spiBackend = nullptr;
    platform::HwioGpio gpio;
    platform::HwioSpi spi;
};
