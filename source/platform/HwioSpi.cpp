/*
 * Gives SPI devices integer handles and checks requests before they reach a Device. spiOpen checks
 * the bus, channel, speed and flags, then the backend opens spidev and sets the mode, the 8-bit
 * word size and the maximum speed. Each handle maps to an OpenDevice record with a mutex. spiWrite
 * checks the count and then sends one transfer under that mutex, while spiClose removes the handle
 * and drops the device under the same lock.
 */
#include "platform/HwioSpi.h"

#include "platform/UniqueFd.h"

#include <linux/spi/spidev.h>

#include <fcntl.h>
#include <sys/ioctl.h>

#include <string>

namespace platform {

namespace {

constexpr uint8_t BITS_PER_WORD = 8;

class SpidevDevice : public HwioSpi::Device {
public:
    SpidevDevice(UniqueFd fd, uint32_t speedHz) : m_fd(std::move(fd)), m_speedHz(speedHz) {}

    int write(const uint8_t* data, int count) override
    {
        // Zero-initialised, so rx_buf stays 0 and no received bytes are stored, and no delay is
        // set.
        spi_ioc_transfer transfer = {};
        transfer.tx_buf = reinterpret_cast<uintptr_t>(data);
        transfer.len = static_cast<uint32_t>(count);
        transfer.speed_hz = m_speedHz;
        transfer.bits_per_word = BITS_PER_WORD;
        if (ioctl(m_fd.get(), SPI_IOC_MESSAGE(1), &transfer) < 0)
            return HWIO_SPI_XFER_FAILED;
        // On success the full count is returned, as a single transfer sends every byte or fails.
        return count;
    }

private:
    UniqueFd m_fd;
    uint32_t m_speedHz;
};

class SpidevBackend : public HwioSpi::Backend {
public:
    std::unique_ptr<HwioSpi::Device> open(int bus, int channel, int speedHz, int mode, int& error) override
    {
        // Bus 0 with channel 1 gives "/dev/spidev0.1".
        const std::string path = "/dev/spidev" + std::to_string(bus) + "." + std::to_string(channel);
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        uint8_t spiMode = static_cast<uint8_t>(mode);
        uint8_t bits = BITS_PER_WORD;
        uint32_t speed = static_cast<uint32_t>(speedHz);
        // The check short-circuits, so no ioctl is made on a descriptor that failed to open.
        if (!fd.valid() || ioctl(fd.get(), SPI_IOC_WR_MODE, &spiMode) < 0 ||
            ioctl(fd.get(), SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
            ioctl(fd.get(), SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
            error = HWIO_SPI_OPEN_FAILED;
            return nullptr;
        }
        // The speed set as the maximum is also given to every transfer.
        return std::make_unique<SpidevDevice>(std::move(fd), speed);
    }
};

} // namespace

HwioSpi::HwioSpi() : m_backend(std::make_unique<SpidevBackend>()) {}

HwioSpi::HwioSpi(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}

HwioSpi::~HwioSpi() = default;

int HwioSpi::spiOpen(int bus, int channel, int speedHz, int flags)
{
    if (bus < 0 || channel < 0)
        return HWIO_BAD_SPI_CHANNEL;
    if (speedHz <= 0)
        return HWIO_BAD_SPI_SPEED;
    // Flags above bit 1 are refused: 5 is rejected because 5 & ~3 is 4, while 2 selects mode 2.
    if ((flags & ~3) != 0)
        return HWIO_SPI_OPEN_FAILED;
    int error = HWIO_SPI_OPEN_FAILED;
    auto open = std::make_shared<OpenDevice>();
    open->device = m_backend->open(bus, channel, speedHz, flags & 3, error);
    if (!open->device)
        return error;
    // When the table is full, HWIO_NO_HANDLE is returned and the device is dropped with the
    // record.
    return m_devices.add(std::move(open));
}

int HwioSpi::spiClose(int handle)
{
    std::shared_ptr<OpenDevice> open = m_devices.remove(handle);
    if (!open)
        return HWIO_BAD_HANDLE;
    std::lock_guard lock(open->mutex);
    open->device.reset();
    return HWIO_OKAY;
}

int HwioSpi::spiWrite(int handle, const uint8_t* data, int count)
{
    std::shared_ptr<OpenDevice> open = m_devices.get(handle);
    if (!open)
        return HWIO_BAD_HANDLE;
    // Checked before the lock, against a limit of 65536 bytes.
    if (!data || count < 1 || count > MAX_TRANSFER_BYTES)
        return HWIO_BAD_SPI_COUNT;
    std::lock_guard lock(open->mutex);
    // The device was closed by another thread between the lookup and the lock.
    if (!open->device)
        return HWIO_BAD_HANDLE;
    return open->device->write(data, count);
}

} // namespace platform
