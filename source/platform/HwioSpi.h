#pragma once

#include "platform/HwioHandles.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

// SPI devices under handles, in the manner of lgpio: every call returns a value >= 0 or a
// negative HwioResult. Words are 8 bits.
class HwioSpi {
public:
    // One open bus/chip-select pair.
    class Device {
    public:
        virtual ~Device() = default;
        // Sends `count` bytes in one transfer; returns the count or an error.
        virtual int write(const uint8_t* data, int count) = 0;
    };

    class Backend {
    public:
        virtual ~Backend() = default;
        // `mode` is the SPI mode 0 to 3. Null with the reason in `error` when it cannot open.
        virtual std::unique_ptr<Device> open(int bus, int channel, int speedHz, int mode, int& error) = 0;
    };

    // The SPI buses of the system through spidev.
    HwioSpi();
    explicit HwioSpi(std::unique_ptr<Backend> backend);
    HwioSpi(const HwioSpi&) = delete;
    HwioSpi& operator=(const HwioSpi&) = delete;
    ~HwioSpi();

    // `flags` bits 0 and 1 are the SPI mode; the other bits must be clear.
    int spiOpen(int bus, int channel, int speedHz, int flags);
    int spiClose(int handle);
    int spiWrite(int handle, const uint8_t* data, int count);

    static constexpr int MAX_TRANSFER_BYTES = 65536;

private:
    struct OpenDevice {
        std::mutex mutex;
        std::unique_ptr<Device> device;
    };

    std::unique_ptr<Backend> m_backend;
    HwioHandleTable<OpenDevice> m_devices;
};

} // namespace platform
