/*
 * Turns each event the bus delivers into a short text and appends it to the public events vector
 * in delivery order. take hands over what has gathered and leaves the vector empty for the next
 * step of a test. The two helpers give navigation and system types the names of their enumerators.
 */
#include "support/InputEventRecorder.h"

#include "Events.h"

#include <utility>

namespace {

const char* navigationName(NavigationEvent::Type type)
{
    switch (type) {
    case NavigationEvent::NavigationLeft:
        return "NavigationLeft";
    case NavigationEvent::NavigationRight:
        return "NavigationRight";
    case NavigationEvent::FnNavigationLeft:
        return "FnNavigationLeft";
    case NavigationEvent::FnNavigationRight:
        return "FnNavigationRight";
    case NavigationEvent::NavigationUp:
        return "NavigationUp";
    case NavigationEvent::NavigationDown:
        return "NavigationDown";
    case NavigationEvent::NavigationAuxUp:
        return "NavigationAuxUp";
    case NavigationEvent::NavigationAuxDown:
        return "NavigationAuxDown";
    case NavigationEvent::Screenshot:
        return "Screenshot";
    case NavigationEvent::NavigationEnter:
        return "NavigationEnter";
    case NavigationEvent::NavigationExit:
        return "NavigationExit";
    }
    // A value outside the listed enumerators falls out of the switch and still gets a text, this
    // placeholder, rather than none.
    return "Navigation?";
}

const char* systemName(SystemEvent::Type type)
{
    switch (type) {
    case SystemEvent::Restart:
        return "Restart";
    case SystemEvent::Exit:
        return "Exit";
    case SystemEvent::KeyDown:
        return "KeyDown";
    }
    return "System?";
}

} // namespace

// Every lambda captures this, so the recorder must outlive any publish on bus that can reach these
// subscriptions.
InputEventRecorder::InputEventRecorder(EventBus& bus)
{
    bus.subscribe<EditModeEvent>([this](const EditModeEvent& e) { events.push_back("Edit " + std::to_string(e.modeId)); });
    bus.subscribe<BankChangeEvent>(
        [this](const BankChangeEvent& e) { events.push_back("Bank " + std::to_string(e.bankId)); });
    bus.subscribe<MediaSlotEvent>([this](const MediaSlotEvent& e) {
        // triggerPlayback picks the suffix: slot 18 with true gives "Slot 18 trigger", with false
        // "Slot 18 select".
        events.push_back("Slot " + std::to_string(e.slotId) + (e.triggerPlayback ? " trigger" : " select"));
    });
    bus.subscribe<NavigationEvent>([this](const NavigationEvent& e) { events.push_back(navigationName(e.type)); });
    bus.subscribe<ValueChangeEvent>([this](const ValueChangeEvent& e) {
        events.push_back((e.type == ValueChangeEvent::Up ? "Up " : "Down ") + std::to_string(e.id));
    });
    bus.subscribe<SystemEvent>([this](const SystemEvent& e) { events.push_back(systemName(e.type)); });
}

std::vector<std::string> InputEventRecorder::take()
{
    // exchange moves the texts out and leaves an empty vector behind, so two calls in a row return
    // the texts once and then nothing.
    return std::exchange(events, {});
}
