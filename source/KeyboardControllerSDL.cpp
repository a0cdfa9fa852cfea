/*
 * Turns SDL key-down events into the application's events. Navigation and value-change keys are
 * tried first, then the eight edit keys, then the sixteen media keys, each found by its position
 * in the tables set up in the constructor. Either shift key switches Return and the arrows from
 * navigation to value changes, and the shift state is passed on to the edit and media buttons.
 */
#include "KeyboardControllerSDL.h"

#include "Events.h"

// A key's position in its table is its button index: '1' is edit button 0, 'q' is media button 0,
// 'e' is media button 2, and 'k' is media button 15.
KeyboardControllerSDL::KeyboardControllerSDL(Registry& registry, EventBus& eventBus)
    : KeyboardController(registry, eventBus),
      m_editKeys{'1', '2', '3', '4', '5', '6', '7', '8'},
      m_mediaKeys{'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'a', 's', 'd', 'f', 'g', 'h', 'j', 'k'}
{
}

void KeyboardControllerSDL::update(const SDL_Event& event)
{
    // Auto-repeated key-downs act like first presses.
    if (event.type != SDL_KEYDOWN)
        return;
    const SDL_Keysym& keysym = event.key.keysym;
    // Left and right shift count alike; every other modifier is ignored.
    const bool shift = (keysym.mod & (KMOD_LSHIFT | KMOD_RSHIFT)) != 0;
    // A key handled here goes no further, so Return, Escape, Space and the arrows never reach the
    // button tables.
    if (publishNavigation(keysym.sym, shift))
        return;

    const auto key = static_cast<uint32_t>(keysym.sym);
    // A negative index means the key is not in the table.
    if (const int edit = indexOf(m_editKeys, key); edit >= 0) {
        publishEditButton(edit, shift);
        return;
    }
    // The grave key is matched by its scancode, so the keyboard layout does not change it. It
    // switches edit mode and then still falls through to the media lookup, where it matches
    // nothing.
    if (keysym.scancode == SDL_SCANCODE_GRAVE)
        m_eventBus.publish(EditModeEvent(0));
    if (const int media = indexOf(m_mediaKeys, key); media >= 0)
        publishMediaButton(media, shift);
}

bool KeyboardControllerSDL::publishNavigation(SDL_Keycode key, bool shift) const
{
    // With shift held, any key other than these four returns false, so shift with Escape or Space
    // publishes no navigation event and goes on to the button tables.
    if (shift) {
        switch (key) {
        case SDLK_RETURN:
        case SDLK_RIGHT:
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Up, 0));
            return true;
        case SDLK_LEFT:
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Down, 0));
            return true;
        case SDLK_UP:
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Up, 1));
            return true;
        case SDLK_DOWN:
            m_eventBus.publish(ValueChangeEvent(ValueChangeEvent::Down, 1));
            return true;
        default:
            return false;
        }
    }
    switch (key) {
    case SDLK_RETURN:
    case SDLK_RIGHT:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationEnter));
        return true;
    case SDLK_ESCAPE:
    case SDLK_LEFT:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationExit));
        return true;
    case SDLK_SPACE:
        m_eventBus.publish(NavigationEvent(NavigationEvent::Screenshot));
        return true;
    case SDLK_COMMA:
    case SDLK_PAGEDOWN:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationAuxUp));
        return true;
    case SDLK_PERIOD:
    case SDLK_PAGEUP:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationAuxDown));
        return true;
    case SDLK_UP:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationUp));
        return true;
    case SDLK_DOWN:
        m_eventBus.publish(NavigationEvent(NavigationEvent::NavigationDown));
        return true;
    default:
        return false;
    }
}
