/*
 * Gives I2C devices integer handles, each backed by a descriptor from an I2cBackend. open checks
 * the bus and address, opens the bus, sets the slave address and stores the descriptor in a Device
 * record with its own mutex. Reads and writes go through transfer, which looks the handle up,
 * checks the request, locks the device and makes sure it is still open. I2cDevBackend makes the
 * Linux system calls, retrying on EINTR and returning -errno in place of -1.
 */
#include "platform/HwioI2c.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int MAX_I2C_ADDRESS = 0x7f;

int resultOrError(ssize_t result)
{
    // errno is read straight after the failed call, e.g. an open refused with EACCES gives -13.
    return result < 0 ? -errno : static_cast<int>(result);
}

} // namespace

I2cDevBackend::I2cDevBackend(std::string deviceDirectory) : m_deviceDirectory(std::move(deviceDirectory)) {}

int I2cDevBackend::open(int bus)
{
    // With the default directory, bus 1 gives "/dev/i2c-1".
    const std::string path = m_deviceDirectory + "/i2c-" + std::to_string(bus);
    return resultOrError(::open(path.c_str(), O_RDWR | O_CLOEXEC));
}

int I2cDevBackend::setSlaveAddress(int fd, int address)
{
    return resultOrError(::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)));
}

int I2cDevBackend::read(int fd, uint8_t* buffer, size_t count)
{
    ssize_t result;
    do {
        // A read interrupted by a signal is retried rather than reported.
        result = ::read(fd, buffer, count);
    } while (result < 0 && errno == EINTR);
    return resultOrError(result);
}

int I2cDevBackend::write(int fd, const uint8_t* buffer, size_t count)
{
    ssize_t result;
    do {
        result = ::write(fd, buffer, count);
    } while (result < 0 && errno == EINTR);
    return resultOrError(result);
}

void I2cDevBackend::close(int fd)
{
    ::close(fd);
}

// m_ownedBackend is declared before m_backend, so it exists before the reference is bound to it.
HwioI2c::HwioI2c() : m_ownedBackend(std::make_unique<I2cDevBackend>()), m_backend(*m_ownedBackend) {}

// m_ownedBackend stays null; the caller keeps ownership.
HwioI2c::HwioI2c(I2cBackend& backend) : m_backend(backend) {}

HwioI2c::~HwioI2c()
{
    // Closing a handle that is not open only returns HWIO_BAD_HANDLE; each real close waits for a
    // transfer under way on that device.
    for (int handle = 0; handle < MAX_HANDLES; ++handle)
        close(handle);
}

int HwioI2c::open(int bus, int address)
{
    if (bus < 0)
        return HWIO_BAD_I2C_BUS;
    if (address < 0 || address > MAX_I2C_ADDRESS)
        return HWIO_BAD_I2C_ADDR;
    const int fd = m_backend.open(bus);
    if (fd < 0)
        return HWIO_I2C_OPEN_FAILED;
    if (m_backend.setSlaveAddress(fd, address) < 0) {
        // The descriptor is closed here because no handle will ever own it.
        m_backend.close(fd);
        return HWIO_I2C_OPEN_FAILED;
    }
    auto device = std::make_shared<Device>();
    device->fd = fd;
    const int handle = m_devices.add(device);
    // The table is full: the descriptor is closed, and HWIO_NO_HANDLE is passed back as the
    // result.
    if (handle < 0)
        m_backend.close(fd);
    return handle;
}

int HwioI2c::close(int handle)
{
    const auto device = m_devices.remove(handle);
    if (!device)
        return HWIO_BAD_HANDLE;
    std::lock_guard<std::mutex> lock(device->mutex);
    m_backend.close(device->fd);
    // Marks the record closed for a transfer that looked it up before the remove and is waiting on
    // the mutex.
    device->fd = -1;
    return HWIO_OKAY;
}

int HwioI2c::transfer(int handle, bool validRequest, int failure, const std::function<int(int fd)>& call)
{
    const auto device = m_devices.get(handle);
    if (!device)
        return HWIO_BAD_HANDLE;
    // Checked before the lock, so an unknown handle is reported ahead of an invalid buffer or
    // count.
    if (!validRequest)
        return failure;
    std::lock_guard<std::mutex> lock(device->mutex);
    // Closed by another thread between the look-up and the lock.
    if (device->fd < 0)
        return HWIO_BAD_HANDLE;
    return call(device->fd);
}

int HwioI2c::readDevice(int handle, uint8_t* buffer, int count)
{
    return transfer(handle, buffer != nullptr && count > 0, HWIO_I2C_READ_FAILED, [&](int fd) {
        const int result = m_backend.read(fd, buffer, static_cast<size_t>(count));
        return result < 0 ? HWIO_I2C_READ_FAILED : result;
    });
}

int HwioI2c::writeDevice(int handle, const uint8_t* buffer, int count)
{
    return transfer(handle, buffer != nullptr && count > 0, HWIO_I2C_WRITE_FAILED, [&](int fd) {
        const int result = m_backend.write(fd, buffer, static_cast<size_t>(count));
        // A short write, e.g. 3 of 4 bytes, is a failure, and the partial count is not reported.
        return result == count ? HWIO_OKAY : HWIO_I2C_WRITE_FAILED;
    });
}

} // namespace platform
