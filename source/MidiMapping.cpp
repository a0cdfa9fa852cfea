/*
 * Keeps MIDI-learn bindings keyed by one integer built from channel and control, plus a one-entry
 * buffer of the last input seen, which saveLastMidiInput turns into a binding.
 */
#include "MidiMapping.h"

#include <cstdio>

uint32_t MidiMapping::calcualateLowQualityIndex(uint8_t channel, uint8_t control)
{
    // The control fills the low 8 bits, so each pair gets its own key: channel 2, control 7 gives
    // 2*256+7 = 519.
    return (uint32_t{channel} << 8) | control;
}

bool MidiMapping::hasLowQuality(uint8_t channel, uint8_t control) const
{
    const uint32_t key = calcualateLowQualityIndex(channel, control);
    std::printf("has index: %d\n", static_cast<int>(key));
    return m_mappingTable.contains(key);
}

const MidiMapping::Destination& MidiMapping::getLowQuality(uint8_t channel, uint8_t control)
{
    // operator[] inserts a default destination for an absent key, which is why this method is not
    // const.
    return m_mappingTable[calcualateLowQualityIndex(channel, control)];
}

void MidiMapping::addLowQuality(uint8_t channel, uint8_t control, const Destination& destination)
{
    const uint32_t key = calcualateLowQualityIndex(channel, control);
    std::printf("add index: %d\n", static_cast<int>(key));
    // A later binding for the same control replaces the earlier one.
    m_mappingTable[key] = destination;
}

void MidiMapping::bufferLastMidiInput(uint8_t channel, uint8_t control)
{
    m_midiLearnData = {true, channel, control};
}

void MidiMapping::saveLastMidiInput(uint64_t id, uint8_t elementIndex)
{
    if (!m_midiLearnData.isValid)
        return;
    addLowQuality(static_cast<uint8_t>(m_midiLearnData.channel), static_cast<uint8_t>(m_midiLearnData.note),
                  {id, elementIndex});
    // The buffer is marked invalid after use, so a second save without new input binds nothing.
    m_midiLearnData.isValid = false;
}
