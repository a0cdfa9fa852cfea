#pragma once

#include "index_vector/index_vector.h"

#include <cstdint>
#include <map>

// The MIDI-learn table: a MIDI control (channel and control number) to a stored parameter and,
// for vector parameters, a component. Not persisted. Main thread only.
class MidiMapping {
public:
    struct Destination {
        siv::ID id = 0;
        uint8_t elementIndex = 0;
    };

    struct MidiLearnData {
        bool isValid = false;
        int channel = 0;
        int note = 0;
    };

    static uint32_t calcualateLowQualityIndex(uint8_t channel, uint8_t control);

    bool hasLowQuality(uint8_t channel, uint8_t control) const;
    // Callers ask hasLowQuality first; an absent key gets a default destination.
    const Destination& getLowQuality(uint8_t channel, uint8_t control);
    void addLowQuality(uint8_t channel, uint8_t control, const Destination& destination);

    void bufferLastMidiInput(uint8_t channel, uint8_t control);
    const MidiLearnData& getLastMidiInput() const { return m_midiLearnData; }
    // Binds the buffered input, if any, to the destination and clears the buffer.
    void saveLastMidiInput(uint64_t id, uint8_t elementIndex);

private:
    std::map<uint32_t, Destination> m_mappingTable;
    MidiLearnData m_midiLearnData;
};
