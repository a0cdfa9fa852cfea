#pragma once

#include "platform/PortMidi.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// PortMidi for tests: a scripted device list, scripted batches handed out by read, injected
// error codes, and a record of every call. It answers as the library does: opening an id that is
// out of range or not an input gives INVALID_DEVICE_ID, read never blocks and gives 0 when
// nothing waits.
class FakePortMidi : public platform::PortMidi {
public:
    // An empty entry has no device record.
    void setDevices(std::vector<std::optional<platform::MidiDeviceInfo>> devices);
    void failInitialize(int error);
    // One read hands out the whole batch; a batch larger than the read's buffer is split.
    void queueBatch(std::vector<int32_t> messages);
    // A read that stores the batch but claims `count` events.
    void queueBatchWithCount(std::vector<int32_t> messages, int count);
    void queueReadError(int error);

    // A read found the script empty since the last batch was queued: every batch was taken and
    // the reader has handled it.
    bool drained() const;
    // The calls in order: "initialize", "terminate", "open <id> <buffer size>", "close", and
    // "read" for every read that handed out a batch or an error (empty reads are only counted).
    std::vector<std::string> calls() const;
    int readsOfClosedStreams() const;

    int initialize() override;
    int terminate() override;
    int countDevices() override;
    std::optional<platform::MidiDeviceInfo> deviceInfo(int id) override;
    int openInput(void** stream, int id, int bufferSize) override;
    int read(void* stream, platform::MidiEvent* buffer, int length) override;
    int close(void* stream) override;
    std::string errorText(int error) override;

private:
    struct Batch {
        std::vector<int32_t> messages;
        std::optional<int> count;
        int error = 0;
    };
    struct Stream {
        bool open = true;
    };

    mutable std::mutex m_mutex;
    std::vector<std::optional<platform::MidiDeviceInfo>> m_devices;
    int m_initializeError = 0;
    std::deque<Batch> m_batches;
    std::deque<Stream> m_streams;
    std::vector<std::string> m_calls;
    int m_emptyReads = 0;
    int m_readsOfClosedStreams = 0;
};

// A MIDI message as PortMidi packs it.
inline int32_t midiMessage(int status, int data1, int data2)
{
    return static_cast<int32_t>(((data2 & 0xFF) << 16) | ((data1 & 0xFF) << 8) | (status & 0xFF));
}
