/*
 * Talks to an ILI9341 panel through the port layer. Init resets it, sends a fixed register table,
 * wakes it and sets the orientation; the display calls set a full-screen address window and then
 * stream RGB565 pixels. Every single register or data byte is framed by CS low and high, with DC
 * low for a command and high for data, while bulk writes keep CS low across the whole frame.
 */
#include "ili9341/ILI9341.h"

#include "ili9341/DEV_Config.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Command {
    uint8_t command;
    uint8_t length;
    // Only the first length bytes are sent; 15 is the longest entry in the table.
    uint8_t data[15];
};

constexpr Command INIT_SEQUENCE[] = {
    {0xCF, 3, {0x00, 0xC1, 0x30}},
    {0xED, 4, {0x64, 0x03, 0x12, 0x81}},
    {0xE8, 3, {0x85, 0x00, 0x78}},
    {0xCB, 5, {0x39, 0x2C, 0x00, 0x34, 0x02}},
    {0xF7, 1, {0x20}},
    {0xEA, 2, {0x00, 0x00}},
    {0xC0, 1, {0x13}},
    {0xC1, 1, {0x13}},
    {0xC5, 2, {0x22, 0x35}},
    {0xC7, 1, {0xBD}},
    {0x21, 0, {}},
    {0x36, 1, {0x08}},
    {0xB6, 2, {0x0A, 0xA2}},
    {0x3A, 1, {0x55}},
    {0xF6, 2, {0x01, 0x30}},
    {0xB1, 2, {0x00, 0x1B}},
    {0xF2, 1, {0x00}},
    {0x26, 1, {0x01}},
    {0xE0, 15, {0x0F, 0x35, 0x31, 0x0B, 0x0E, 0x06, 0x49, 0xA7, 0x33, 0x07, 0x0F, 0x03, 0x0C, 0x0A, 0x00}},
    {0xE1, 15, {0x00, 0x0A, 0x0F, 0x04, 0x11, 0x08, 0x36, 0x58, 0x4D, 0x07, 0x10, 0x0C, 0x32, 0x34, 0x0F}},
};

constexpr uint8_t SLEEP_OUT = 0x11;
constexpr uint8_t DISPLAY_ON = 0x29;
constexpr uint8_t MEMORY_ACCESS_CONTROL = 0x36;
constexpr uint8_t COLUMN_ADDRESS_SET = 0x2A;
constexpr uint8_t PAGE_ADDRESS_SET = 0x2B;
constexpr uint8_t MEMORY_WRITE = 0x2C;
// Indexed by direction & 3 and combined with 0x08, the same bit the table sends to this register;
// direction 1 gives 0x68.
constexpr uint8_t ORIENTATIONS[4] = {0x00, 0x60, 0xC0, 0xA0};

void writeRange(uint8_t command, uint16_t start, uint16_t endExclusive)
{
    // The panel takes inclusive limits, so an exclusive end of 320 becomes 319, sent high byte
    // first as 0x01 0x3F.
    const uint16_t last = static_cast<uint16_t>(endExclusive - 1);
    ILI9341_WriteReg(command);
    ILI9341_WriteData(static_cast<uint8_t>(start >> 8));
    ILI9341_WriteData(static_cast<uint8_t>(start & 0xFF));
    ILI9341_WriteData(static_cast<uint8_t>(last >> 8));
    ILI9341_WriteData(static_cast<uint8_t>(last & 0xFF));
}

} // namespace

void ILI9341_Reset()
{
    // RST is driven high, pulled low for 100 ms, then released, with 50 ms of settling on each
    // side.
    ILI9341_DEV_Digital_Write(ILI9341_RST_PIN, 1);
    ILI9341_DEV_Delay_ms(50);
    ILI9341_DEV_Digital_Write(ILI9341_RST_PIN, 0);
    ILI9341_DEV_Delay_ms(100);
    ILI9341_DEV_Digital_Write(ILI9341_RST_PIN, 1);
    ILI9341_DEV_Delay_ms(50);
}

void ILI9341_Init()
{
    ILI9341_Reset();
    for (const Command& command : INIT_SEQUENCE) {
        ILI9341_WriteReg(command.command);
        for (uint8_t i = 0; i < command.length; ++i)
            ILI9341_WriteData(command.data[i]);
    }
    // The 120 ms pause separates sleep-out from display-on; the orientation comes last and so
    // replaces the table's own write to MEMORY_ACCESS_CONTROL.
    ILI9341_WriteReg(SLEEP_OUT);
    ILI9341_DEV_Delay_ms(120);
    ILI9341_WriteReg(DISPLAY_ON);
    ILI9341_direction(1);
}

void ILI9341_WriteReg(uint8_t command)
{
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 0);
    ILI9341_DEV_Digital_Write(ILI9341_DC_PIN, 0);
    ILI9341_DEV_SPI_WriteByte(command);
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 1);
}

void ILI9341_WriteData(uint8_t data)
{
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 0);
    ILI9341_DEV_Digital_Write(ILI9341_DC_PIN, 1);
    ILI9341_DEV_SPI_WriteByte(data);
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 1);
}

void ILI9341_WriteData_16(uint16_t data)
{
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 0);
    ILI9341_DEV_Digital_Write(ILI9341_DC_PIN, 1);
    // High byte first, with both bytes inside one CS frame.
    ILI9341_DEV_SPI_WriteByte(static_cast<uint8_t>(data >> 8));
    ILI9341_DEV_SPI_WriteByte(static_cast<uint8_t>(data & 0xFF));
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 1);
}

void ILI9341_direction(uint8_t direction)
{
    ILI9341_WriteReg(MEMORY_ACCESS_CONTROL);
    ILI9341_WriteData(static_cast<uint8_t>(0x08 | ORIENTATIONS[direction & 3]));
}

void ILI9341_SetWindow(uint16_t xStart, uint16_t yStart, uint16_t xEnd, uint16_t yEnd)
{
    writeRange(COLUMN_ADDRESS_SET, xStart, xEnd);
    writeRange(PAGE_ADDRESS_SET, yStart, yEnd);
    // After MEMORY_WRITE the panel takes the following data bytes as pixels for the window.
    ILI9341_WriteReg(MEMORY_WRITE);
}

void ILI9341_Display_nByte(const uint8_t* data, uint32_t length)
{
    // The window is always the full screen, whatever the length. A full frame of 153600 bytes goes
    // out as 37 chunks of 4096 and one of 2048, and the first failed chunk ends the transfer,
    // though CS is still raised.
    ILI9341_SetWindow(0, 0, ILI9341_WIDTH, ILI9341_HEIGHT);
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 0);
    ILI9341_DEV_Digital_Write(ILI9341_DC_PIN, 1);
    // With no SPI handle or no data, the window is still set but no pixels follow.
    if (ILI9341_SPI_Handle >= 0 && data) {
        for (uint32_t sent = 0; sent < length;) {
            const uint32_t chunk = std::min(ILI9341_CHUNK_BYTES, length - sent);
            if (ILI9341_DEV_SPI_Write_nByte(data + sent, chunk) < 0)
                break;
            sent += chunk;
        }
    }
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 1);
}

void ILI9341_Display(const uint16_t* image)
{
    ILI9341_SetWindow(0, 0, ILI9341_WIDTH, ILI9341_HEIGHT);
    // 76800 pixels, each with its own CS frame and two byte writes.
    for (uint32_t i = 0; i < uint32_t{ILI9341_WIDTH} * ILI9341_HEIGHT; ++i)
        ILI9341_WriteData_16(image[i]);
}

void ILI9341_Clear(uint16_t color)
{
    const uint8_t high = static_cast<uint8_t>(color >> 8);
    const uint8_t low = static_cast<uint8_t>(color & 0xFF);
    auto* frame = static_cast<uint8_t*>(std::malloc(ILI9341_FRAME_BYTES));
    if (frame) {
        for (uint32_t i = 0; i < ILI9341_FRAME_BYTES; i += 2) {
            frame[i] = high;
            frame[i + 1] = low;
        }
        ILI9341_Display_nByte(frame, ILI9341_FRAME_BYTES);
        std::free(frame);
        return;
    }
    // Without a buffer, the same frame is sent one byte at a time inside a single CS frame.
    ILI9341_SetWindow(0, 0, ILI9341_WIDTH, ILI9341_HEIGHT);
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 0);
    ILI9341_DEV_Digital_Write(ILI9341_DC_PIN, 1);
    for (uint32_t i = 0; i < ILI9341_FRAME_BYTES / 2; ++i) {
        ILI9341_DEV_SPI_WriteByte(high);
        ILI9341_DEV_SPI_WriteByte(low);
    }
    ILI9341_DEV_Digital_Write(ILI9341_CS_PIN, 1);
}
