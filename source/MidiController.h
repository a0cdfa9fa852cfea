#pragma once

#include "EventBus.h"
#include "platform/PortMidi.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class Registry;

// Reads one MIDI input through PortMidi on a reader thread and queues its note and
// control-change messages as bus events. Nothing is opened until start.
class MidiController {
public:
    // The fourth device of PortMidi's list is the one read, when it is an input.
    static constexpr int INPUT_DEVICE_INDEX = 3;
    static constexpr int INPUT_BUFFER_SIZE = 512;
    static constexpr int READ_BATCH_SIZE = 16;

    MidiController(Registry& registry, EventBus& eventBus, platform::PortMidi& portMidi = platform::PortMidi::system());
    MidiController(const MidiController&) = delete;
    MidiController& operator=(const MidiController&) = delete;
    ~MidiController();

    // Stops and joins a reader still running, then starts a new one.
    void start();
    void run();
    std::vector<std::string> getDevices();

    void onControlChangeMessage(int channel, int control, int value);
    void onNoteOnMessage(int channel, int note, int velocity);
    void onNoteOffMessage(int channel, int note, int velocity);

private:
    void stop();
    void onMessage(uint32_t message);

    [[maybe_unused]] Registry& m_registry;
    EventBus& m_eventBus;
    platform::PortMidi& m_portMidi;
    std::thread m_thread;
    std::atomic<bool> m_isRunning{false};
};
