#pragma once

#include "platform/HwioHandles.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// The system calls an I2C device needs. Every call returns what the kernel returns, with -errno in
// place of -1, so that a fake can answer exactly as the kernel would.
class I2cBackend {
public:
    virtual ~I2cBackend() = default;
    // Opens the character device of the bus read-write; returns a descriptor.
    virtual int open(int bus) = 0;
    virtual int setSlaveAddress(int fd, int address) = 0;
    virtual int read(int fd, uint8_t* buffer, size_t count) = 0;
    virtual int write(int fd, const uint8_t* buffer, size_t count) = 0;
    virtual void close(int fd) = 0;
};

// Linux i2c-dev: "<deviceDirectory>/i2c-<bus>", addressed with I2C_SLAVE.
class I2cDevBackend : public I2cBackend {
public:
    explicit I2cDevBackend(std::string deviceDirectory = "/dev");

    int open(int bus) override;
    int setSlaveAddress(int fd, int address) override;
    int read(int fd, uint8_t* buffer, size_t count) override;
    int write(int fd, const uint8_t* buffer, size_t count) override;
    void close(int fd) override;

private:
    std::string m_deviceDirectory;
};

// I2C with lgpio's conventions: handles are >= 0, failures are negative HwioResult codes.
// Handles may be used from several threads; closing a handle waits for a transfer on it that is
// under way.
class HwioI2c {
public:
    static constexpr int MAX_HANDLES = 64;

    // The real i2c-dev backend.
    HwioI2c();
    // Another backend (a fake in tests); it must outlive this object.
    explicit HwioI2c(I2cBackend& backend);
    HwioI2c(const HwioI2c&) = delete;
    HwioI2c& operator=(const HwioI2c&) = delete;
    ~HwioI2c();

    // Returns a handle, HWIO_BAD_I2C_BUS, HWIO_BAD_I2C_ADDR (outside 0..0x7f), HWIO_I2C_OPEN_FAILED
    // or HWIO_NO_HANDLE.
    int open(int bus, int address);
    int close(int handle);
    // Returns the number of bytes read (fewer than asked when the device sent fewer).
    int readDevice(int handle, uint8_t* buffer, int count);
    // Returns HWIO_OKAY only when every byte was written.
    int writeDevice(int handle, const uint8_t* buffer, int count);

private:
    struct Device {
        std::mutex mutex;
        int fd = -1;
    };

    // Runs the call on the device's descriptor, unless the handle is not open (HWIO_BAD_HANDLE)
    // or the request is invalid (failure).
    int transfer(int handle, bool validRequest, int failure, const std::function<int(int fd)>& call);

    std::unique_ptr<I2cBackend> m_ownedBackend;
    I2cBackend& m_backend;
    HwioHandleTable<Device, MAX_HANDLES> m_devices;
};

} // namespace platform
