/*
 * Tests KeyboardControllerLinux by feeding it Linux input_event records one at a time and
 * comparing what it publishes on the EventBus with expected lists. InputEventRecorder names the
 * published events. Only EV_KEY presses act; repeats and releases publish nothing. Left shift held
 * turns keys into select, bank and up or down events. Media keys name slots in the bank focused at
 * the moment of the key.
 */
#include "KeyboardControllerLinux.h"

#include "support/InputEventRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These are evdev's values for an EV_KEY record: 0 is release, 1 is press and 2 is autorepeat.
constexpr int32_t RELEASE = 0;
constexpr int32_t PRESS = 1;
constexpr int32_t REPEAT = 2;

input_event record(uint16_t type, uint16_t code, int32_t value)
{
    // Zeroed first, so the timestamp and any unset field are 0.
    input_event event = {};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

input_event key(uint16_t code, int32_t value = PRESS)
{
    return record(EV_KEY, code, value);
}

class KeyboardControllerLinuxTest : public ::testing::Test {
protected:
    // take() returns only what was recorded since the last call, so each case sees just its own
    // events.
    std::vector<std::string> feed(const std::vector<input_event>& records)
    {
        for (const auto& r : records)
            controller.update(r);
        return recorder.take();
    }

    // Members are built in declaration order. The registry and bus must exist before the recorder
    // and controller that take them by reference.
    Registry registry{Registry::Options{.readAccessPoint = false}};
    EventBus bus;
    InputEventRecorder recorder{bus};
    KeyboardControllerLinux controller{registry, bus};
};

} // namespace

TEST_F(KeyboardControllerLinuxTest, RecordSequencesPublishTheEventsOfTheTables)
{
    struct Case {
        const char* name;
        std::vector<input_event> records;
        std::vector<std::string> expected;
    };
    const input_event shiftDown = key(KEY_LEFTSHIFT);
    const input_event shiftUp = key(KEY_LEFTSHIFT, RELEASE);
    // Digits 1 to 8 give Edit 0 to 7. q to i give slots 0 to 7, and a to k give slots 8 to 15.
    // With shift, digit 3 gives Bank 2. Enter and right give Up 0, left gives Down 0, up gives Up
    // 1 and down gives Down 1.
    const Case cases[] = {
        {"enter", {key(KEY_ENTER)}, {"NavigationEnter"}},
        {"right", {key(KEY_RIGHT)}, {"NavigationEnter"}},
        {"escape", {key(KEY_ESC)}, {"NavigationExit"}},
        {"left", {key(KEY_LEFT)}, {"NavigationExit"}},
        {"up", {key(KEY_UP)}, {"NavigationUp"}},
        {"down", {key(KEY_DOWN)}, {"NavigationDown"}},
        {"page up", {key(KEY_PAGEUP)}, {"NavigationAuxDown"}},
        {"page down", {key(KEY_PAGEDOWN)}, {"NavigationAuxUp"}},
        {"space has no screenshot", {key(KEY_SPACE)}, {}},
        {"comma has no aux", {key(KEY_COMMA)}, {}},
        {"grave has no edit mode", {key(KEY_GRAVE)}, {}},
        {"held down acts once", {key(KEY_DOWN), key(KEY_DOWN, REPEAT), key(KEY_DOWN, REPEAT), key(KEY_DOWN, RELEASE)},
         {"NavigationDown"}},
        {"1", {key(KEY_1)}, {"Edit 0"}},
        {"8", {key(KEY_8)}, {"Edit 7"}},
        {"9", {key(KEY_9)}, {}},
        {"q", {key(KEY_Q)}, {"Slot 0 trigger"}},
        {"i", {key(KEY_I)}, {"Slot 7 trigger"}},
        {"a", {key(KEY_A)}, {"Slot 8 trigger"}},
        {"k", {key(KEY_K)}, {"Slot 15 trigger"}},
        {"released keys do nothing", {key(KEY_Q, RELEASE), key(KEY_ENTER, RELEASE)}, {}},
        {"shift q, release, q", {shiftDown, key(KEY_Q), shiftUp, key(KEY_Q)}, {"Slot 0 select", "Slot 0 trigger"}},
        {"shift held through repeats", {shiftDown, key(KEY_LEFTSHIFT, REPEAT), key(KEY_3), shiftUp}, {"Bank 2"}},
        {"shift arrows and enter",
         {shiftDown, key(KEY_ENTER), key(KEY_RIGHT), key(KEY_LEFT), key(KEY_UP), key(KEY_DOWN), shiftUp},
         {"Up 0", "Up 0", "Down 0", "Up 1", "Down 1"}},
        {"shift escape and page keys", {shiftDown, key(KEY_ESC), key(KEY_PAGEUP), key(KEY_PAGEDOWN), shiftUp}, {}},
        {"right shift is no shift", {key(KEY_RIGHTSHIFT), key(KEY_Q), key(KEY_RIGHTSHIFT, RELEASE)}, {"Slot 0 trigger"}},
        {"right shift release keeps left shift", {shiftDown, key(KEY_RIGHTSHIFT, RELEASE), key(KEY_W), shiftUp},
         {"Slot 1 select"}},
        // LED and MSC records reuse key codes: LED_CAPSL is 1 (KEY_ESC), MSC_SCAN 4 (KEY_3).
        {"led record", {record(EV_LED, LED_CAPSL, PRESS)}, {}},
        {"scan code record", {record(EV_MSC, MSC_SCAN, PRESS)}, {}},
        {"sync record", {record(EV_SYN, SYN_REPORT, 0)}, {}},
        {"led record is no shift release", {shiftDown, record(EV_LED, KEY_LEFTSHIFT, RELEASE), key(KEY_Q), shiftUp},
         {"Slot 0 select"}},
        {"typical press report", {record(EV_MSC, MSC_SCAN, 0x70014), key(KEY_Q), record(EV_SYN, SYN_REPORT, 0)},
         {"Slot 0 trigger"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(feed(c.records), c.expected) << c.name;
}

// The slot is bank*16 + key. q and k in bank 3 give 48 and 63, and shifted a in bank 1 gives 1*16
// + 8 = 24.
TEST_F(KeyboardControllerLinuxTest, MediaKeysTargetTheFocusedBankReadAtTheKey)
{
    registry.inputMappings().focusedBank = 3;
    EXPECT_EQ(feed({key(KEY_Q), key(KEY_K)}), (std::vector<std::string>{"Slot 48 trigger", "Slot 63 trigger"}));
    registry.inputMappings().focusedBank = 1;
    EXPECT_EQ(feed({key(KEY_LEFTSHIFT), key(KEY_A), key(KEY_LEFTSHIFT, RELEASE)}),
              (std::vector<std::string>{"Slot 24 select"}));
}
