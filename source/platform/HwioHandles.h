#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

// Results of the hardware calls: a handle, count or level (>= 0), or one of these codes.
enum HwioResult : int {
    HWIO_OKAY = 0,
    HWIO_INIT_FAILED = -1,
    HWIO_NO_HANDLE = -4,
    HWIO_BAD_HANDLE = -5,
    HWIO_NOT_PERMITTED = -7,
    HWIO_GPIO_IN_USE = -11,
    HWIO_NO_MEMORY = -18,
    HWIO_I2C_OPEN_FAILED = -26,
    HWIO_SPI_OPEN_FAILED = -28,
    HWIO_BAD_I2C_BUS = -29,
    HWIO_BAD_I2C_ADDR = -30,
    HWIO_BAD_SPI_CHANNEL = -31,
    HWIO_BAD_SPI_SPEED = -35,
    HWIO_I2C_WRITE_FAILED = -41,
    HWIO_I2C_READ_FAILED = -42,
    HWIO_BAD_SPI_COUNT = -43,
    HWIO_SPI_XFER_FAILED = -48,
    HWIO_BAD_GPIOCHIP = -72,
    HWIO_NOT_A_GPIOCHIP = -73,
    HWIO_GPIO_NOT_ALLOCATED = -75,
    HWIO_BAD_GPIO_NUMBER = -78,
};

// Open devices of one kind under small integer handles. Lookups hand out shared ownership, so a
// device stays alive for a call in flight on one thread while another thread closes its handle.
template <typename Device, int Capacity = 64>
class HwioHandleTable {
public:
    // The lowest free handle, or HWIO_NO_HANDLE when every slot is taken.
    int add(std::shared_ptr<Device> device)
    {
        std::lock_guard lock(m_mutex);
        for (int handle = 0; handle < Capacity; ++handle) {
            if (!m_devices[handle]) {
                m_devices[handle] = std::move(device);
                return handle;
            }
        }
        return HWIO_NO_HANDLE;
    }

    std::shared_ptr<Device> get(int handle) const
    {
        if (handle < 0 || handle >= Capacity)
            return nullptr;
        std::lock_guard lock(m_mutex);
        return m_devices[handle];
    }

    // Takes the device out of the table; null when the handle was not open.
    std::shared_ptr<Device> remove(int handle)
    {
        if (handle < 0 || handle >= Capacity)
            return nullptr;
        std::lock_guard lock(m_mutex);
        return std::exchange(m_devices[handle], nullptr);
    }

private:
    mutable std::mutex m_mutex;
    std::array<std::shared_ptr<Device>, Capacity> m_devices;
};

} // namespace platform
