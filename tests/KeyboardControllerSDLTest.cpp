/*
 * Tests that the SDL keyboard controller turns key-down events into named events on the bus,
 * checked as strings collected by an InputEventRecorder. Each test builds SDL events with
 * keyEvent, feeds them to controller.update, and compares recorder.take() with the names expected.
 * Shift chooses a second mapping: digits give edit or bank numbers, and letters give slot trigger
 * or select. The slot number is offset by the registry's focused bank, read at each key press.
 */
#include "KeyboardControllerSDL.h"

#include "support/InputEventRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The defaults give an unshifted press with an unknown scancode and no repeat. The type is set
// both on the event and on its key member, and the pressed state follows from it.
SDL_Event keyEvent(SDL_Keycode key, uint16_t mod = KMOD_NONE, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN,
                   uint32_t type = SDL_KEYDOWN, uint8_t repeat = 0)
{
    SDL_Event event = {};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    event.key.keysym.scancode = scancode;
    return event;
}

class KeyboardControllerSDLTest : public ::testing::Test {
protected:
    Registry registry{Registry::Options{.readAccessPoint = false}};
    // Members are built in declaration order, so the bus exists before the recorder and controller
    // that take it.
    EventBus bus;
    InputEventRecorder recorder{bus};
    KeyboardControllerSDL controller{registry, bus};
};

} // namespace

TEST_F(KeyboardControllerSDLTest, KeysPublishTheEventsOfTheirTables)
{
    struct Case {
        const char* name;
        SDL_Event event;
        std::vector<std::string> expected;
    };
    // One controller runs every case in turn, so a case only passes if take() hands back just what
    // that case published. Control and caps lock leave a letter's slot as it is. The grave
    // scancode gives Edit 0 whatever the keycode or shift, so that key goes by position rather
    // than by symbol.
    const Case cases[] = {
        {"return", keyEvent(SDLK_RETURN), {"NavigationEnter"}},
        {"right", keyEvent(SDLK_RIGHT), {"NavigationEnter"}},
        {"escape", keyEvent(SDLK_ESCAPE), {"NavigationExit"}},
        {"left", keyEvent(SDLK_LEFT), {"NavigationExit"}},
        {"space", keyEvent(SDLK_SPACE), {"Screenshot"}},
        {"comma", keyEvent(SDLK_COMMA), {"NavigationAuxUp"}},
        {"page down", keyEvent(SDLK_PAGEDOWN), {"NavigationAuxUp"}},
        {"period", keyEvent(SDLK_PERIOD), {"NavigationAuxDown"}},
        {"page up", keyEvent(SDLK_PAGEUP), {"NavigationAuxDown"}},
        {"up", keyEvent(SDLK_UP), {"NavigationUp"}},
        {"down", keyEvent(SDLK_DOWN), {"NavigationDown"}},
        {"repeated down acts again", keyEvent(SDLK_DOWN, KMOD_NONE, SDL_SCANCODE_UNKNOWN, SDL_KEYDOWN, 1),
         {"NavigationDown"}},
        {"shift return", keyEvent(SDLK_RETURN, KMOD_LSHIFT), {"Up 0"}},
        {"right shift right", keyEvent(SDLK_RIGHT, KMOD_RSHIFT), {"Up 0"}},
        {"shift left", keyEvent(SDLK_LEFT, KMOD_LSHIFT), {"Down 0"}},
        {"shift up", keyEvent(SDLK_UP, KMOD_LSHIFT), {"Up 1"}},
        {"shift down", keyEvent(SDLK_DOWN, KMOD_LSHIFT | KMOD_RSHIFT), {"Down 1"}},
        {"shift escape", keyEvent(SDLK_ESCAPE, KMOD_LSHIFT), {}},
        {"shift space", keyEvent(SDLK_SPACE, KMOD_LSHIFT), {}},
        {"shift comma", keyEvent(SDLK_COMMA, KMOD_RSHIFT), {}},
        {"shift page up", keyEvent(SDLK_PAGEUP, KMOD_LSHIFT), {}},
        {"1", keyEvent(SDLK_1), {"Edit 0"}},
        {"8", keyEvent(SDLK_8), {"Edit 7"}},
        {"shift 3", keyEvent(SDLK_3, KMOD_LSHIFT), {"Bank 2"}},
        {"9", keyEvent(SDLK_9), {}},
        {"q", keyEvent(SDLK_q), {"Slot 0 trigger"}},
        {"i", keyEvent(SDLK_i), {"Slot 7 trigger"}},
        {"a", keyEvent(SDLK_a), {"Slot 8 trigger"}},
        {"k", keyEvent(SDLK_k), {"Slot 15 trigger"}},
        {"shift a", keyEvent(SDLK_a, KMOD_RSHIFT), {"Slot 8 select"}},
        {"control q", keyEvent(SDLK_q, KMOD_LCTRL), {"Slot 0 trigger"}},
        {"caps lock q", keyEvent(SDLK_q, KMOD_CAPS), {"Slot 0 trigger"}},
        {"grave", keyEvent(SDLK_BACKQUOTE, KMOD_NONE, SDL_SCANCODE_GRAVE), {"Edit 0"}},
        {"grave position on another layout", keyEvent(SDLK_CARET, KMOD_NONE, SDL_SCANCODE_GRAVE), {"Edit 0"}},
        {"shift grave", keyEvent(SDLK_BACKQUOTE, KMOD_LSHIFT, SDL_SCANCODE_GRAVE), {"Edit 0"}},
        {"z", keyEvent(SDLK_z), {}},
        {"key up", keyEvent(SDLK_RETURN, KMOD_NONE, SDL_SCANCODE_UNKNOWN, SDL_KEYUP), {}},
        {"key up of a media key", keyEvent(SDLK_q, KMOD_NONE, SDL_SCANCODE_UNKNOWN, SDL_KEYUP), {}},
    };
    for (const auto& c : cases) {
        controller.update(c.event);
        EXPECT_EQ(recorder.take(), c.expected) << c.name;
    }
}

// Only key events count: a text-input event carrying 'q' and a quit event publish nothing.
TEST_F(KeyboardControllerSDLTest, OtherEventsAreIgnored)
{
    SDL_Event text = {};
    text.type = SDL_TEXTINPUT;
    text.text.text[0] = 'q';
    controller.update(text);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    controller.update(quit);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(KeyboardControllerSDLTest, MediaKeysTargetTheFocusedBankReadAtTheKey)
{
    registry.inputMappings().focusedBank = 3;
    controller.update(keyEvent(SDLK_q));
    controller.update(keyEvent(SDLK_k, KMOD_LSHIFT));
    registry.inputMappings().focusedBank = 7;
    controller.update(keyEvent(SDLK_a));
    // A bank spans 16 slots, so with bank 3 q (slot 0) gives 48 and shift k (slot 15) gives 63.
    // After the bank changes to 7, a (slot 8) gives 7*16+8 = 120.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"Slot 48 trigger", "Slot 63 select", "Slot 120 trigger"}));
}
