#pragma once

#include "platform/HwioGpio.h"
#include "platform/HwioSpi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

// One thing the fake hardware was asked to do, in the order it happened across GPIO and SPI.
struct HwioEvent {
    enum Kind { ChipOpen, ChipClose, Claim, Level, SpiOpen, SpiClose, SpiWrite };
    Kind kind = Level;
    int chip = 0;
    int line = -1;
    int level = 0;
    bool output = false;
    int bus = 0;
    int channel = 0;
    int speedHz = 0;
    int mode = 0;
    std::vector<uint8_t> bytes = {};
};

// The shared timeline of the fake GPIO and SPI back ends; safe to read while another thread drives
// the hardware.
class HwioRecorder {
public:
    void add(HwioEvent event);
    std::vector<HwioEvent> events() const;
    void clear();
    // The level of every line as the events leave it.
    std::map<int, int> levels() const;
    // Every byte written to SPI, transfers joined.
    std::vector<uint8_t> spiBytes() const;
    // Runs (on the calling thread) after each event is recorded.
    std::function<void(const HwioEvent&)> onEvent;

private:
    mutable std::mutex m_mutex;
    std::vector<HwioEvent> m_events;
};

// GPIO chips that exist only in the recorder; lines behave like libgpiod's.
class FakeGpioBackend : public platform::HwioGpio::Backend {
public:
    explicit FakeGpioBackend(HwioRecorder& recorder, std::set<int> chips = {0}, int lineCount = 54)
        : m_recorder(recorder), m_chips(std::move(chips)), m_lineCount(lineCount)
    {
    }
    std::unique_ptr<platform::HwioGpio::Chip> openChip(int chipNumber, int& error) override;

    // Lines a kernel driver holds (on the board SPI0 CE0, line 8, belongs to the SPI driver):
    // claiming one fails as the kernel refuses it (EBUSY), and nothing is recorded.
    std::set<int> heldLines;

private:
    HwioRecorder& m_recorder;
    std::set<int> m_chips;
    int m_lineCount;
};

// SPI devices (bus, channel) that exist only in the recorder.
class FakeSpiBackend : public platform::HwioSpi::Backend {
public:
    explicit FakeSpiBackend(HwioRecorder& recorder, std::set<std::pair<int, int>> devices = {{0, 0}})
        : m_recorder(recorder), m_devices(std::move(devices))
    {
    }
    std::unique_ptr<platform::HwioSpi::Device> open(int bus, int channel, int speedHz, int mode, int& error) override;

    // The result of each transfer by its number (from 0) and size; the bytes are recorded either way.
    std::function<int(int index, int count)> writeResult = [](int, int count) { return count; };

private:
    HwioRecorder& m_recorder;
    std::set<std::pair<int, int>> m_devices;
    int m_writes = 0;
};
