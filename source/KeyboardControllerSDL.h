#pragma once

#include "KeyboardController.h"
#include "platform/Sdl.h"

#include <cstdint>
#include <vector>

// Maps SDL key events, the keyboard path while video runs.
class KeyboardControllerSDL : public KeyboardController {
public:
    KeyboardControllerSDL(Registry& registry, EventBus& eventBus);

    void update(const SDL_Event& event);

private:
    // Publishes the navigation or value event of the key, if it has one in the table for the
    // shift state.
    bool publishNavigation(SDL_Keycode key, bool shift) const;

    std::vector<uint32_t> m_editKeys;
    std::vector<uint32_t> m_mediaKeys;
};
