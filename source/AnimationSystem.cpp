/*
 * Turns MIDI input into application actions. Note events arrive through the event bus and trigger
 * media slots of the focused bank as queued MediaSlotEvents. Control changes come only through
 * direct calls to onMidiCCMessage; they are looked up in a fixed table and applied straight to a
 * plane's opacity, a media slot, or the focused slot's video in or out point. The constructor
 * subscribes and fills the table, so both are in place before any message can arrive. Nothing in
 * this code changes the table after that.
 */
#include "AnimationSystem.h"

#include "Events.h"
#include "Log.h"
#include "Registry.h"
#include "TarselDeviceDefinitions.h"

namespace {

constexpr const char* CATEGORY = "AnimationSystem";

} // namespace

AnimationSystem::AnimationSystem(Registry& registry, EventBus& eventBus) : m_registry(registry), m_eventBus(eventBus)
{
    subscribeToEvents();
    setupMapping();
}

void AnimationSystem::subscribeToEvents()
{
    // Only note messages are subscribed here; control changes never come through the bus in this
    // code.
    m_eventBus.subscribe<MidiNoteEvent>([this](const MidiNoteEvent& event) {
        onMidiNoteMessage(event.channel, event.note, event.velocity, event.on);
    });
}

void AnimationSystem::setupMapping()
{
    m_midiMapping = {
        {{MT_CC, 1, 48}, {AT_MediaButton, 0}},
        {{MT_CC, 1, 0}, {AT_PlaneOpacity, 0}},
        {{MT_CC, 1, 16}, {AT_VideoInPoint, 0}},
        {{MT_CC, 1, 17}, {AT_VideoOutPoint, 0}},
    };
}

void AnimationSystem::triggerMediaButton(int button)
{
    // Slot ids run on across banks: bank 2, button 3 gives 2 * MEDIA_BUTTON_COUNT + 3.
    const int slotId = m_registry.inputMappings().focusedBank * MEDIA_BUTTON_COUNT + button;
    m_eventBus.enqueue(MediaSlotEvent(slotId, true));
}

void AnimationSystem::onMidiNoteMessage(int, int note, int, bool)
{
    // A release triggers as well, so a held key starts a slot and letting go toggles it again.
    if (note < FIRST_NOTE || note > LAST_NOTE)
        return;
    // Note 60 becomes button 0 and note 67 becomes button 7.
    triggerMediaButton(note - FIRST_NOTE);
}

void AnimationSystem::onMidiCCMessage(int channel, int control, int value)
{
    Log::Info(CATEGORY, "onMidiCCMessage: %d, %d, %d", channel, control, value);
    const auto found = m_midiMapping.find(MidiIdent{MT_CC, channel, control});
    if (found == m_midiMapping.end())
        return;
    Log::Info(CATEGORY, "Target Found");

    const AnimationTarget& target = found->second;
    // The 0..127 control range maps onto 0..1, so a value of 64 gives 64 / 127, about 0.504.
    const float ratio = static_cast<float>(value) / static_cast<float>(MAX_CONTROL_VALUE);
    switch (target.type) {
    case AT_PlaneOpacity: {
        auto& planes = m_registry.planes();
        // The index comes from the table and is checked against the planes that exist right now.
        if (target.index < 0 || target.index >= static_cast<int>(planes.size()))
            return;
        planes[static_cast<size_t>(target.index)].opacity = ratio;
        break;
    }
    case AT_MediaButton:
        triggerMediaButton(target.index);
        break;
    case AT_VideoInPoint:
    case AT_VideoOutPoint: {
        InputMappings& mappings = m_registry.inputMappings();
        const int slotId = mappings.getFocusedMediaSlot();
        if (slotId < 0)
            return;
        VideoInputConfig* config = mappings.getVideoInputConfig(slotId, false);
        // A duration not yet known (-1 until the file has been opened) would give a point before
        // the start of the file.
        if (!config || !(config->duration >= 0.0))
            return;
        // The product is taken in float and then widened: a ratio of 0.5 on a 120-second file
        // gives an in or out point of 60.
        const double point = static_cast<double>(ratio * static_cast<float>(config->duration));
        if (target.type == AT_VideoInPoint)
            config->inPoint = point;
        else
            config->outPoint = point;
        break;
    }
    }
}
