#pragma once

#include "EventBus.h"

#include <map>
#include <tuple>

class Registry;

enum AnimationType : int {
    AT_PlaneOpacity = 0,
    AT_MediaButton = 1,
    AT_VideoInPoint = 2,
    AT_VideoOutPoint = 3,
};

enum MidiType : int {
    MT_CC = 0,
    MT_NoteOn = 1,
    MT_NoteOff = 2,
};

struct AnimationTarget {
    AnimationType type = AT_PlaneOpacity;
    // A plane index or a media button, as the type says.
    int index = 0;
};

struct MidiIdent {
    MidiType type = MT_CC;
    int channel = 1;
    int control = 0;

    bool operator<(const MidiIdent& other) const
    {
        return std::tie(type, channel, control) < std::tie(other.type, other.channel, other.control);
    }
};

// Lets a MIDI keyboard trigger media slots of the focused bank, and holds a fixed table from
// control changes to plane and slot values. Main thread only.
class AnimationSystem {
public:
    // Notes FIRST_NOTE .. LAST_NOTE trigger media buttons 0 to 7.
    static constexpr int FIRST_NOTE = 60;
    static constexpr int LAST_NOTE = 67;
    static constexpr int MAX_CONTROL_VALUE = 127;

    AnimationSystem(Registry& registry, EventBus& eventBus);
    AnimationSystem(const AnimationSystem&) = delete;
    AnimationSystem& operator=(const AnimationSystem&) = delete;

    void onMidiNoteMessage(int channel, int note, int velocity, bool on);
    void onMidiCCMessage(int channel, int control, int value);

private:
    void subscribeToEvents();
    void setupMapping();
    void triggerMediaButton(int button);

    Registry& m_registry;
    EventBus& m_eventBus;
    std::map<MidiIdent, AnimationTarget> m_midiMapping;
};
