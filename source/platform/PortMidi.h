#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One event as PortMidi hands it out: the status byte in bits 0..7 of the message, the data bytes
// in bits 8..15 and 16..23.
struct MidiEvent {
    int32_t message = 0;
    int32_t timestamp = 0;
};

struct MidiDeviceInfo {
    std::string name;
    bool input = false;
};

// The PortMidi calls the MIDI reader makes. Results are PortMidi's own codes, so that a fake can
// answer exactly as the library would. PortMidi is process-wide state: one instance serves all.
class PortMidi {
public:
    static constexpr int NO_ERROR = 0;
    static constexpr int HOST_ERROR = -10000;
    static constexpr int INVALID_DEVICE_ID = -9999;
    static constexpr int BUFFER_OVERFLOW = -9996;
    static constexpr int BAD_PTR = -9995;

    virtual ~PortMidi() = default;

    // The real library.
    static PortMidi& system();

    virtual int initialize();
    virtual int terminate();
    virtual int countDevices();
    // Empty where the library has no record for the id.
    virtual std::optional<MidiDeviceInfo> deviceInfo(int id);
    // Opens an input without driver info and without a time procedure.
    virtual int openInput(void** stream, int id, int bufferSize);
    // Returns the number of events stored in the buffer (0 when none waits) or an error code; it
    // never blocks.
    virtual int read(void* stream, MidiEvent* buffer, int length);
    virtual int close(void* stream);
    virtual std::string errorText(int error);
};

} // namespace platform
