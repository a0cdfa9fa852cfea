#pragma once

#include "StbRenderer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// RGB888 pixels in a row to big-endian RGB565.
void packRGB565Pixels(const uint8_t* rgb, uint8_t* out, size_t pixels);

// The pure conversion the LCD thread runs: samples `image` (nearest neighbour) onto the
// 320x240 panel as big-endian RGB565 into `displayBuffer` (153,600 bytes).
void convertToRGB565(const Image& image, uint8_t* displayBuffer);

// Shows the menu canvas on the ILI9341 LCD from its own thread: takes the newest finished frame
// from the renderer's mailbox, keeps a copy for the development overlay, converts and sends it.
// Also owns the interrupt path, which blanks the panel and ends the process.
class ILI9341Controller {
public:
    static constexpr int DISPLAY_WIDTH = 320;
    static constexpr int DISPLAY_HEIGHT = 240;

    ILI9341Controller();
    ILI9341Controller(const ILI9341Controller&) = delete;
    ILI9341Controller& operator=(const ILI9341Controller&) = delete;
    ~ILI9341Controller();

    void setStbRenderer(StbRenderer* renderer);
    // Starts the LCD thread; does nothing while it already runs.
    void start();
    // Returns once the thread has set up panel and buffer (also after a failure); at once when
    // no thread runs.
    void waitForReady();
    // Ends the thread after the frame in hand. Call while the renderer still exists.
    void stop();
    // A copy of the last frame taken (RGB888, black before the first).
    Image getImageBuffer();
    // SIGINT and SIGTERM end the process with status 0, blanking the panel first while it is in
    // use. Installed before anything else starts, so that no interrupt is ever lost.
    static void handleInterrupts();

private:
    void process();
    int initializeDisplay();
    int initializeImageBuffer();
    void convertToRGB565(Image& image);
    void render();
    void startInterruptWatch();
    void stopInterruptWatch();
    static void Handler(int);

    uint8_t* m_displayBuffer = nullptr;
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_isReady{false};
    std::thread m_thread;
    StbRenderer* m_stbRenderer = nullptr;
    uint32_t m_bufferSize = 0;
    std::mutex m_mutex;
    Image m_imageBuffer{DISPLAY_WIDTH, DISPLAY_HEIGHT};
    // Reads the interrupt requests that Handler passes on; runs while the panel is in use.
    std::thread m_interruptThread;
};
