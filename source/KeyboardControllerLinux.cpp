#include "KeyboardControllerLinux.h"

#include "Events.h"

namespace {

constexpr int32_t KEY_RELEASED = 0;
constexpr int32_t KEY_PRESSED = 1;

} // namespace

KeyboardControllerLinux::KeyboardControllerLinux(Registry& registry, EventBus& eventBus)
    : KeyboardController(registry, eventBus),
      m_editKeys{KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8},
      m_mediaKeys{KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I,
                  KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K}
{
}

void KeyboardControllerLinux::update(const input_event& event)
{
    // LED and MSC records carry codes that collide with key codes.
    if (event.type != EV_KEY)
        return;
    // Releases of keys other than left shift are ignored; only presses act.
    if (event.value == KEY_RELEASED) {
        if (event.code == KEY_LEFTSHIFT)
            m_isShiftPressed = false;
        return;
    }
    // Auto-repeat (value 2) does not act again.
    if (event.value != KEY_PRESSED)
        return;
    if (event.code == KEY_LEFTSHIFT) {
        m_isShiftPressed = true;
        return;
    }
    // Navigation is checked first, so its keys never reach the edit or media tables.
    if (publishNavigation(event.code, m_isShiftPressed))
        return;
    if (const int edit = indexOf(m_editKeys, event.code); edit >= 0) {
        publishEditButton(edit, m_isShiftPressed);
        return;
    }
    if (const int media = indexOf(m_mediaKeys, event.code); media >= 0)
        publishMediaButton(media, m_isShiftPressed);
}

bool KeyboardControllerLinux::publishNavigation(uint16_t code, bool shift) const
{
    if (shift) {
        // With shift, Enter and Right step a value up and Left steps it down on index 0, while Up
        // and Down do the same on index 1. Escape and the Page keys return false here and fall
        // through to the tables, where they are absent, so they do nothing.
        switch (code) {
        case KEY_ENTER:
        case KEY_RIGHT:
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Up, 0));
            return true;
        case KEY_LEFT:
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Down, 0));
            return true;
        case KEY_UP:
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Up, 1));
            return true;
        case KEY_DOWN:
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Down, 1));
            return true;
        default:
            return false;
        }
    }
    switch (code) {
    case KEY_ENTER:
    case KEY_RIGHT:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationEnter));
        return true;
    case KEY_ESC:
    case KEY_LEFT:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationExit));
        return true;
    case KEY_UP:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationUp));
        return true;
    case KEY_DOWN:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationDown));
        return true;
    case KEY_PAGEUP:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationAuxDown));
        return true;
    case KEY_PAGEDOWN:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationAuxUp));
        return true;
    default:
        return false;
    }
}
