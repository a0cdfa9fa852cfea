/*
 * Passes each call straight to the PortMidi C library, so subclasses can replace any of them.
 * system() returns one function-local static instance. The static asserts tie the class's error
 * constants to the library's values, so codes pass through unchanged. read copies the library's
 * PmEvent records into MidiEvent.
 */
#include "platform/PortMidi.h"

#include <portmidi.h>

#include <algorithm>

namespace platform {

// The build fails if any constant ever differs from the library's value.
static_assert(PortMidi::NO_ERROR == pmNoError);
static_assert(PortMidi::HOST_ERROR == pmHostError);
static_assert(PortMidi::INVALID_DEVICE_ID == pmInvalidDeviceId);
static_assert(PortMidi::BUFFER_OVERFLOW == pmBufferOverflow);
static_assert(PortMidi::BAD_PTR == pmBadPtr);

PortMidi& PortMidi::system()
{
    static PortMidi instance;
    return instance;
}

int PortMidi::initialize()
{
    return Pm_Initialize();
}

int PortMidi::terminate()
{
    return Pm_Terminate();
}

int PortMidi::countDevices()
{
    return Pm_CountDevices();
}

std::optional<MidiDeviceInfo> PortMidi::deviceInfo(int id)
{
    const PmDeviceInfo* info = Pm_GetDeviceInfo(id);
    if (!info)
        return std::nullopt;
    // A null name becomes an empty string.
    return MidiDeviceInfo{info->name ? info->name : "", info->input != 0};
}

int PortMidi::openInput(void** stream, int id, int bufferSize)
{
    return Pm_OpenInput(stream, id, nullptr, bufferSize, nullptr, nullptr);
}

int PortMidi::read(void* stream, MidiEvent* buffer, int length)
{
    // The reader asks again at once, so a batch lives on the stack rather than on the heap.
    constexpr int MAX_BATCH = 64;
    PmEvent events[MAX_BATCH];
    // The request is limited to the stack batch: a length of 100 asks for 64, and a negative
    // length asks for 0; a negative count skips the copy and is returned as an error.
    const int count = Pm_Read(stream, events, std::clamp(length, 0, MAX_BATCH));
    for (int i = 0; i < count && i < length && i < MAX_BATCH; ++i)
        buffer[i] = MidiEvent{events[i].message, events[i].timestamp};
    return count;
}

int PortMidi::close(void* stream)
{
    return Pm_Close(stream);
}

std::string PortMidi::errorText(int error)
{
    const char* text = Pm_GetErrorText(static_cast<PmError>(error));
    // A null text becomes an empty string.
    return text ? text : "";
}

} // namespace platform
