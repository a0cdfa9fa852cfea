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
// Also owns the interrupt path, which asks the main loop to end the run and, when it does not,
// blanks the panel and ends the process.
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
    // SIGINT, SIGTERM and SIGHUP (left ignored when the process was started with it ignored, as
    // nohup starts it). While the panel is in use, which spans the main loop, they ask for the
    // end of the run through interruptRequest; when the process has not ended a second after the
    // first of them, it is ended with status 0, the panel blanked first while still in use.
    // Either way "Handler:exit" is printed between blanking and closing the panel. At any other
    // time they end the process with status 0 at once. Installed before anything else starts,
    // so that no interrupt is ever lost.
    static void handleInterrupts();
    // Set by the first interrupt while the panel is in use; the main loop reads it every pass.
    static const std::atomic<bool>& interruptRequest();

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
    // Blanks the panel and ends the process when the grace of an interrupt runs out; runs while
    // the panel is in use.
    std::thread m_interruptThread;
};
