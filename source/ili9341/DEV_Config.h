#pragma once

#include <cstdint>

namespace platform {
class HwioGpio;
class HwioSpi;
}

// Port layer of the ILI9341 driver: the GPIO chip and the SPI device, pin writes, delays and
// byte writes.

constexpr uint16_t ILI9341_CS_PIN = 8;
constexpr uint16_t ILI9341_DC_PIN = 25;
constexpr uint16_t ILI9341_RST_PIN = 27;

constexpr int ILI9341_GPIO_CHIP = 0;
constexpr int ILI9341_SPI_BUS = 0;
constexpr int ILI9341_SPI_SPEED_HZ = 40000000;
constexpr int ILI9341_SPI_FLAGS = 0;

// Both -1 while closed.
extern int ILI9341_GPIO_Handle;
extern int ILI9341_SPI_Handle;

// The buses the port layer drives: the system's own unless another pair is installed (tests).
// Passing null for both returns to the system's own.
void ILI9341_DEV_SetHardware(platform::HwioGpio* gpio, platform::HwioSpi* spi);

// Failures of pin writes, byte writes and transfers are told when they start and when they end,
// with a count; opening and closing the module ends them.
uint8_t ILI9341_DEV_ModuleInit();
void ILI9341_DEV_ModuleExit();
void ILI9341_DEV_GPIO_Init();
// Modes 0 and 512 claim the line as input; any other mode claims it as output, low.
void ILI9341_DEV_GPIO_Mode(uint16_t pin, uint16_t mode);
void ILI9341_DEV_Digital_Write(uint16_t pin, uint8_t value);
uint8_t ILI9341_DEV_Digital_Read(uint16_t pin);
void ILI9341_DEV_Delay_ms(uint32_t ms);
int ILI9341_DEV_SPI_WriteByte(uint8_t value);
int ILI9341_DEV_SPI_Write_nByte(const uint8_t* data, uint32_t length);
