#pragma once

#include <cstdint>

// Panel layer of the ILI9341 driver: reset, initialisation, orientation, address window and
// full-frame writes, over the port layer in DEV_Config.

constexpr uint16_t ILI9341_WIDTH = 320;
constexpr uint16_t ILI9341_HEIGHT = 240;
constexpr uint32_t ILI9341_FRAME_BYTES = uint32_t{ILI9341_WIDTH} * ILI9341_HEIGHT * 2;
// spidev's default buffer size, the largest single transfer the kernel takes.
constexpr uint32_t ILI9341_CHUNK_BYTES = 4096;

void ILI9341_Reset();
void ILI9341_Init();
void ILI9341_WriteReg(uint8_t command);
void ILI9341_WriteData(uint8_t data);
void ILI9341_WriteData_16(uint16_t data);
void ILI9341_direction(uint8_t direction);
// End values are exclusive.
void ILI9341_SetWindow(uint16_t xStart, uint16_t yStart, uint16_t xEnd, uint16_t yEnd);
// A full-screen frame of RGB565 pixels, high byte first.
void ILI9341_Display_nByte(const uint8_t* data, uint32_t length);
void ILI9341_Display(const uint16_t* image);
void ILI9341_Clear(uint16_t color);
