/*
 * Turns edit- and media-button indexes into bank, edit-mode or media-slot events on the bus, for
 * the keyboard controllers.
 */
#include "KeyboardController.h"

#include "Events.h"
#include "TarselDeviceDefinitions.h"

KeyboardController::KeyboardController(Registry& registry, EventBus& eventBus)
    : m_registry(registry), m_eventBus(eventBus)
{
}

KeyboardController::~KeyboardController() = default;

void KeyboardController::publishEditButton(int index, bool shift) const
{
    if (shift)
        m_eventBus.publish(BankChangeEvent(index));
    else
        m_eventBus.publish(EditModeEvent(index));
}

void KeyboardController::publishMediaButton(int index, bool shift) const
{
    // The slot is taken from the focused bank at the moment of the press; the flag is false while
    // shift is held.
    const int slotId = m_registry.inputMappings().focusedBank * MEDIA_BUTTON_COUNT + index;
    m_eventBus.publish(MediaSlotEvent(slotId, !shift));
}
