/*
 * Drives the panel's GPIO chip and SPI device through replaceable hardware objects. ModuleInit
 * opens the chip, claims and presets the control pins, then opens SPI channel 0 or else 1, and
 * ModuleExit closes both. The pin and byte writers turn each result into a FailureState update, so
 * a repeated failure is printed once when it starts and once when it ends. The open handles live
 * in two globals that read -1 while closed, and every call passes them to the hardware.
 */
#include "ili9341/DEV_Config.h"

#include "FailureState.h"
#include "platform/HwioGpio.h"
#include "platform/HwioSpi.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

int ILI9341_GPIO_Handle = -1;
int ILI9341_SPI_Handle = -1;

namespace {

platform::HwioGpio* s_gpio = nullptr;
platform::HwioSpi* s_spi = nullptr;

// With no installed GPIO object, the system's own is built on first use and kept for the rest of
// the program.
platform::HwioGpio& gpio()
{
    if (s_gpio)
        return *s_gpio;
    static platform::HwioGpio systemGpio;
    return systemGpio;
}

platform::HwioSpi& spi()
{
    if (s_spi)
        return *s_spi;
    static platform::HwioSpi systemSpi;
    return systemSpi;
}

int openSpi(int channel)
{
    return spi().spiOpen(ILI9341_SPI_BUS, channel, ILI9341_SPI_SPEED_HZ, ILI9341_SPI_FLAGS);
}

// Without a panel every byte of every frame fails: each way of failing is told when it starts and
// when it ends. Every line has its own, as writes to one may fail while the others work.
FailureState s_byteWrites;
FailureState s_transfers;
// One state per pin, created the first time that pin is written.
std::map<uint16_t, FailureState> s_pinWrites;

void endFailures()
{
    s_byteWrites.ended();
    s_transfers.ended();
    for (auto& [pin, state] : s_pinWrites)
        state.ended();
}

} // namespace

void ILI9341_DEV_SetHardware(platform::HwioGpio* gpio, platform::HwioSpi* spi)
{
    s_gpio = gpio;
    s_spi = spi;
}

uint8_t ILI9341_DEV_ModuleInit()
{
    // Failures left over from a previous session are closed out, so the new one reports afresh.
    endFailures();
    ILI9341_GPIO_Handle = gpio().gpiochipOpen(ILI9341_GPIO_CHIP);
    if (ILI9341_GPIO_Handle < 0) {
        // Any negative code is normalised to -1, the value the rest of the layer treats as closed.
        ILI9341_GPIO_Handle = -1;
        std::printf("ILI9341: gpiochip0 Export Failed\n");
        return 255;
    }
    ILI9341_DEV_GPIO_Init();

    std::printf("ILI9341: USE_SPI\r\n");
    std::printf("ILI9341: Attempting to open SPI bus 0, device 0...\n");
    // Channel 0 is tried first and channel 1 only if it fails. Either way 0 means success and 255
    // failure, and on an SPI failure the GPIO chip stays open until ModuleExit.
    const int handle = openSpi(0);
    if (handle >= 0) {
        ILI9341_SPI_Handle = handle;
        std::printf("ILI9341: SPI opened successfully, handle=%d\n", handle);
        return 0;
    }
    std::printf("ILI9341: SPI open failed with error %d\n", handle);
    std::printf("ILI9341: Trying SPI bus 0, device 1 instead...\n");
    const int fallback = openSpi(1);
    if (fallback < 0) {
        std::printf("ILI9341: SPI device 1 also failed with error %d\n", fallback);
        return 255;
    }
    ILI9341_SPI_Handle = fallback;
    std::printf("ILI9341: SPI device 1 opened successfully, handle=%d\n", fallback);
    return 0;
}

void ILI9341_DEV_ModuleExit()
{
    endFailures();
    // Handles are reset to -1, so a second exit closes nothing.
    if (ILI9341_SPI_Handle >= 0) {
        spi().spiClose(ILI9341_SPI_Handle);
        ILI9341_SPI_Handle = -1;
    }
    if (ILI9341_GPIO_Handle >= 0) {
        gpio().gpiochipClose(ILI9341_GPIO_Handle);
        ILI9341_GPIO_Handle = -1;
    }
}

void ILI9341_DEV_GPIO_Init()
{
    ILI9341_DEV_GPIO_Mode(ILI9341_CS_PIN, 1);
    ILI9341_DEV_GPIO_Mode(ILI9341_RST_PIN, 1);
    ILI9341_DEV_GPIO_Mode(ILI9341_DC_PIN, 1);
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 1);
    ILI9341_DEV_Digital_Write(ILI9341_RST_PIN, 1);
    ILI9341_DEV_Digital_Write(ILI9341_DC_PIN, 0);
}

void ILI9341_DEV_GPIO_Mode(uint16_t pin, uint16_t mode)
{
    const bool input = mode == 0 || mode == 512;
    const int result = input ? gpio().gpioClaimInput(ILI9341_GPIO_Handle, pin)
                             : gpio().gpioClaimOutput(ILI9341_GPIO_Handle, pin, 0);
    if (result < 0)
        std::printf("ILI9341: GPIO %u claim failed (%d)\n", unsigned{pin}, result);
}

void ILI9341_DEV_Digital_Write(uint16_t pin, uint8_t value)
{
    const int result = gpio().gpioWrite(ILI9341_GPIO_Handle, pin, value);
    FailureState& state = s_pinWrites[pin];
    if (result < 0)
        state.failed("ILI9341: GPIO " + std::to_string(pin) + " write failed (" + std::to_string(result) + ")");
    else
        state.ended();
}

uint8_t ILI9341_DEV_Digital_Read(uint16_t pin)
{
    const int level = gpio().gpioRead(ILI9341_GPIO_Handle, pin);
    // A negative error code reads as a low level.
    return level > 0 ? 1 : 0;
}

void ILI9341_DEV_Delay_ms(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ILI9341_DEV_SPI_WriteByte(uint8_t value)
{
    if (ILI9341_SPI_Handle < 0) {
        s_byteWrites.failed("ILI9341: SPI handle invalid (" + std::to_string(ILI9341_SPI_Handle) + ")");
        return -1;
    }
    const int result = spi().spiWrite(ILI9341_SPI_Handle, &value, 1);
    // A result equal to platform::HWIO_BAD_SPI_COUNT is neither reported nor treated as a failure,
    // yet it is still returned to the caller.
    if (result < 0 && result != platform::HWIO_BAD_SPI_COUNT)
        s_byteWrites.failed("ILI9341: SPI write error " + std::to_string(result));
    else
        s_byteWrites.ended();
    return result;
}

int ILI9341_DEV_SPI_Write_nByte(const uint8_t* data, uint32_t length)
{
    // A closed handle returns -1 here without touching the failure state.
    if (ILI9341_SPI_Handle < 0)
        return -1;
    const int result = spi().spiWrite(ILI9341_SPI_Handle, data, static_cast<int>(length));
    if (result < 0)
        s_transfers.failed("ILI9341: SPI write error " + std::to_string(result));
    else
        s_transfers.ended();
    return result;
}
