/*
 * Reads MIDI from one PortMidi input on its own thread and turns note and control-change messages
 * into events queued on the bus. start spawns run, which opens the device, reads it in batches and
 * hands each message to onMessage. stop clears m_isRunning and joins, and the destructor calls
 * stop, so the reader does not outlive the object. onMessage unpacks the status and two data bytes
 * and routes them to three handlers that log and enqueue. getDevices opens a PortMidi session of
 * its own only to list input names.
 */
#include "MidiController.h"

#include "Events.h"
#include "Log.h"

#include <algorithm>

namespace {

constexpr const char* CATEGORY = "MidiController";

// A status byte carries the message type in its high nibble and the channel in its low nibble.
constexpr int STATUS_CONTROL_CHANGE = 0xB0;
constexpr int STATUS_NOTE_ON = 0x90;
constexpr int STATUS_NOTE_OFF = 0x80;
constexpr int MAX_DATA_BYTE = 0x7F;

} // namespace

MidiController::MidiController(Registry& registry, EventBus& eventBus, platform::PortMidi& portMidi)
    : m_registry(registry), m_eventBus(eventBus), m_portMidi(portMidi)
{
}

MidiController::~MidiController()
{
    stop();
}

void MidiController::start()
{
    // A reader runs until its flag is cleared, so it has to be told before it can be joined.
    stop();
    m_isRunning = true;
    m_thread = std::thread(&MidiController::run, this);
}

void MidiController::stop()
{
    m_isRunning = false;
    if (m_thread.joinable())
        m_thread.join();
}

void MidiController::run()
{
    // Each reader starts and ends its own PortMidi session, and every exit after a successful
    // initialize calls terminate.
    const int initializeError = m_portMidi.initialize();
    if (initializeError != platform::PortMidi::NO_ERROR) {
        Log::Error(CATEGORY, "Could not initialize: %s", m_portMidi.errorText(initializeError).c_str());
        return;
    }

    int deviceId = -1;
    std::string deviceName;
    const int deviceCount = m_portMidi.countDevices();
    for (int i = 0; i < deviceCount; ++i) {
        const auto info = m_portMidi.deviceInfo(i);
        // Only the device at INPUT_DEVICE_INDEX is taken, and only if it is an input; all other
        // inputs are skipped.
        if (!info || !info->input || i != INPUT_DEVICE_INDEX)
            continue;
        Log::Info(CATEGORY, "i: %d | Using Midi input: %s", i, info->name.c_str());
        deviceId = i;
        deviceName = info->name;
        break;
    }
    if (deviceId < 0)
        Log::Info(CATEGORY, "No midi device found!");

    void* stream = nullptr;
    // The open is tried even when no device matched, with deviceId -1; a failing open logs and
    // ends the reader.
    const int openError = m_portMidi.openInput(&stream, deviceId, INPUT_BUFFER_SIZE);
    if (openError != platform::PortMidi::NO_ERROR) {
        Log::Error(CATEGORY, "Could not open device: %s", m_portMidi.errorText(openError).c_str());
        m_portMidi.terminate();
        return;
    }
    Log::Info(CATEGORY, "Opened device: %s", deviceName.c_str());

    platform::MidiEvent buffer[READ_BATCH_SIZE];
    // The flag is checked before each batch, so stop takes effect once the current read returns.
    while (m_isRunning) {
        const int count = m_portMidi.read(stream, buffer, READ_BATCH_SIZE);
        // A negative count is a PortMidi error code; it ends the loop, which still closes the
        // stream.
        if (count < 0) {
            Log::Error(CATEGORY, "Could not read: %s", m_portMidi.errorText(count).c_str());
            break;
        }
        // The count comes from the library; the buffer holds no more than was asked for.
        const int stored = std::min(count, READ_BATCH_SIZE);
        for (int i = 0; i < stored; ++i)
            onMessage(static_cast<uint32_t>(buffer[i].message));
    }

    m_portMidi.close(stream);
    m_portMidi.terminate();
}

void MidiController::onMessage(uint32_t message)
{
    // PortMidi packs the status into the low byte, then data1, then data2. For example, 0x7F3AB1
    // gives type 0xB0 (control change), channel 2, control 58 and value 127.
    const int status = static_cast<int>(message & 0xFF);
    const int data1 = static_cast<int>((message >> 8) & 0xFF);
    const int data2 = static_cast<int>((message >> 16) & 0xFF);
    const int type = status & 0xF0;
    Log::Info(CATEGORY, "RAW MIDI MSG type=%d data1=%d data2=%d", type, data1, data2);
    // MIDI data bytes have seven bits; a message with a larger one is not passed on as a note or
    // control number.
    if (data1 > MAX_DATA_BYTE || data2 > MAX_DATA_BYTE)
        return;
    // Channels are reported as 1 to 16.
    const int channel = (status & 0x0F) + 1;
    switch (type) {
    case STATUS_CONTROL_CHANGE:
        onControlChangeMessage(channel, data1, data2);
        break;
    case STATUS_NOTE_ON:
        // A note on with velocity 0 is MIDI's form of note off and is passed on as one, with
        // velocity 0.
        if (data2 > 0)
            onNoteOnMessage(channel, data1, data2);
        else
            onNoteOffMessage(channel, data1, 0);
        break;
    case STATUS_NOTE_OFF:
        onNoteOffMessage(channel, data1, data2);
        break;
    default:
        break;
    }
}

std::vector<std::string> MidiController::getDevices()
{
    std::vector<std::string> names;
    const int initializeError = m_portMidi.initialize();
    if (initializeError != platform::PortMidi::NO_ERROR) {
        Log::Error(CATEGORY, "Could not initialize: %s", m_portMidi.errorText(initializeError).c_str());
        return names;
    }
    // This lists every input, not only the one the reader uses, and ends its session before
    // returning; a failed initialize gives an empty list.
    const int deviceCount = m_portMidi.countDevices();
    for (int i = 0; i < deviceCount; ++i) {
        const auto info = m_portMidi.deviceInfo(i);
        if (!info || !info->input)
            continue;
        names.push_back(info->name);
        Log::Info(CATEGORY, "i: %d | %s", i, info->name.c_str());
    }
    m_portMidi.terminate();
    return names;
}

void MidiController::onControlChangeMessage(int channel, int control, int value)
{
    // A control moved to 0 produces no event.
    if (value == 0)
        return;
    m_eventBus.enqueue(MidiCCEvent(channel, control, value));
}

void MidiController::onNoteOnMessage(int channel, int note, int velocity)
{
    Log::Info(CATEGORY, "NoteOn Message channel=%d control=%d value=%d", channel, note, velocity);
    m_eventBus.enqueue(MidiNoteEvent(channel, note, velocity, true));
}

void MidiController::onNoteOffMessage(int channel, int note, int velocity)
{
    Log::Info(CATEGORY, "NoteOff Message channel=%d control=%d value=%d", channel, note, velocity);
    m_eventBus.enqueue(MidiNoteEvent(channel, note, velocity, false));
}
