/*
 * Checks the interactive list widgets of UI. Each case publishes encoder turns and navigation
 * events on a fresh UiRig, then runs one frame in which the widgets sit in a list whose focus
 * index picks the entry that reacts. Afterwards it checks the returned flag, the variable the
 * widget was given and what was drawn. Turns carry an encoder id of 0, 1 or 2, and widgets differ
 * in which ids they heed and whether they report a turn or only Enter. Chip rotation and cursor
 * blinking are stepped with rig.setTime, and the last test compares a full screen with a golden
 * image.
 */
#include "UI.h"

#include "ParameterStore.h"
#include "support/GoldenImage.h"
#include "support/UiRig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Pending input for one frame: value turns as (type, encoder id) pairs, plus navigation events.
struct Input {
    std::vector<std::pair<ValueChangeEvent::Type, int>> values;
    std::vector<NavigationEvent::Type> navigations;
};

// Publishes every value turn in order, then every navigation event, all before the frame that
// reads them.
void publish(UiRig& rig, const Input& input)
{
    for (const auto& [type, id] : input.values)
        rig.bus.publish(ValueChangeEvent(type, id));
    for (NavigationEvent::Type type : input.navigations)
        rig.navigate(type);
}

const auto UP = ValueChangeEvent::Up;
const auto DOWN = ValueChangeEvent::Down;
const auto ENTER = NavigationEvent::NavigationEnter;

// One frame whose list holds `widget` as entry 1 after an Action as entry 0; `focus` picks one.
void inList(UiRig& rig, int focus, const std::function<void()>& widget)
{
    // BeginList gets the address of this function's own copy of focus, so the caller's variable is
    // never written.
    rig.frame([&] {
        rig.ui.BeginList(&focus);
        // Entry 0 is always this Action, so a focus of 1 selects the widget under test and 0
        // leaves it unfocused.
        rig.ui.Action("other");
        widget();
        rig.ui.EndList();
    });
}

} // namespace

// Action returns true only on the focused entry, for Enter or for Up from encoder 0; Up from
// encoder 1 and Down from encoder 0 do not fire it. Outside any list the call returns false and
// draws nothing.
TEST(UIInputWidgetsTest, ActionsFireOnEnterOrUpOnTheFocusedEntryOnly)
{
    struct Case {
        const char* name;
        Input input;
        int focus;
        bool fired;
    };
    for (const Case& c : {Case{"enter", {{}, {ENTER}}, 1, true}, Case{"up 0", {{{UP, 0}}, {}}, 1, true},
                          Case{"up 1", {{{UP, 1}}, {}}, 1, false}, Case{"down 0", {{{DOWN, 0}}, {}}, 1, false},
                          Case{"enter on another entry", {{}, {ENTER}}, 0, false}}) {
        UiRig rig;
        publish(rig, c.input);
        // Starts opposite to the expected result, so a lambda that is never called cannot pass.
        bool fired = !c.fired;
        inList(rig, c.focus, [&] { fired = rig.ui.Action("OK"); });
        EXPECT_EQ(fired, c.fired) << c.name;
        EXPECT_TRUE(rig.drew("OK")) << c.name;
    }

    UiRig rig;
    rig.navigate(ENTER);
    bool fired = true;
    rig.frame([&] { fired = rig.ui.Action("OK"); });
    EXPECT_FALSE(fired) << "outside a list";
    EXPECT_FALSE(rig.drew("OK"));
}

// A 300-pixel Spacer pushes the three widgets below the 240-pixel canvas. They still count as list
// entries, so CurrentListSize is 3. Yet with focus on entry 1, the CheckBox, and Up on encoder 0
// pending, none of them changes its value, returns true or draws.
TEST(UIInputWidgetsTest, WidgetsOutOfViewCountAsEntriesButDrawAndChangeNothing)
{
    UiRig rig;
    int focus = 1;
    int value = 5;
    bool checked = true;
    rig.up(0);
    rig.frame([&] {
        rig.ui.BeginList(&focus);
        rig.ui.Spacer(300);
        EXPECT_FALSE(rig.ui.SpinBoxInt("Count", value, 0, 10, 1));
        EXPECT_FALSE(rig.ui.CheckBox("Flag", checked));
        EXPECT_FALSE(rig.ui.Action("Go"));
        EXPECT_EQ(rig.ui.CurrentListSize(), 3);
        rig.ui.EndList();
    });
    EXPECT_EQ(value, 5);
    EXPECT_TRUE(rig.texts.empty());
    EXPECT_EQ(rig.count({0, 0}, {320, 240}, COLOR::BLACK), 320 * 240);
}

// SpinBoxInt changes the value only when focused, stepping by step on a turn of encoder 0 or 1 and
// clamping to the range. It still returns true for any such turn, focused or not, while encoder 2
// and Enter return false. With Down 0 and Up 1 both pending only the Up applies, so 4 becomes 5. A
// step that would pass the int range still ends exactly at INT_MAX or INT_MIN.
TEST(UIInputWidgetsTest, SpinBoxIntStepsTheFocusedValueAndReportsAnyEncoderTurn)
{
    struct Case {
        const char* name;
        Input input;
        int focus;
        int value, minValue, maxValue, step;
        int expected;
        bool result;
    };
    for (const Case& c : {
             Case{"up 0 at the maximum", {{{UP, 0}}, {}}, 1, 3, 0, 3, 1, 3, true},
             Case{"unfocused entry keeps its value", {{{UP, 0}}, {}}, 0, 3, 0, 3, 1, 3, true},
             Case{"up 1", {{{UP, 1}}, {}}, 1, 1, 0, 9, 2, 3, true},
             Case{"down 1 clamps at the minimum", {{{DOWN, 1}}, {}}, 1, 1, 0, 9, 2, 0, true},
             Case{"up wins over down", {{{DOWN, 0}, {UP, 1}}, {}}, 1, 4, 0, 9, 1, 5, true},
             Case{"id 2 is not a turn", {{{UP, 2}}, {}}, 1, 4, 0, 9, 1, 4, false},
             Case{"enter is not a turn", {{}, {ENTER}}, 1, 4, 0, 9, 1, 4, false},
             Case{"a step beyond the int range clamps", {{{UP, 0}}, {}}, 1, INT_MAX - 1, 0, INT_MAX, 10, INT_MAX, true},
             Case{"and below it", {{{DOWN, 0}}, {}}, 1, INT_MIN + 1, INT_MIN, 0, 10, INT_MIN, true},
         }) {
        UiRig rig;
        publish(rig, c.input);
        int value = c.value;
        bool result = !c.result;
        inList(rig, c.focus, [&] { result = rig.ui.SpinBoxInt("Count", value, c.minValue, c.maxValue, c.step); });
        EXPECT_EQ(value, c.expected) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

// A value that indexes the names list shows that name after the label; 5 and -1 lie outside the
// three names and show as numbers.
TEST(UIInputWidgetsTest, SpinBoxIntShowsOptionNamesWhereTheyExist)
{
    const std::vector<std::string> names = {"None", "Keyframe", "Frame"};
    struct Case {
        int value;
        const char* shown;
    };
    for (const Case& c : {Case{1, "Loop: Keyframe"}, Case{0, "Loop: None"}, Case{5, "Loop: 5"}, Case{-1, "Loop: -1"}}) {
        UiRig rig;
        int value = c.value;
        inList(rig, 0, [&] { rig.ui.SpinBoxInt("Loop", value, -5, 5, 1, names); });
        EXPECT_TRUE(rig.drew(c.shown)) << c.shown;
    }
}

// The cases share gain, seconds, pair and grid and run in order, so each starts from the value the
// previous case of the same widget left. Gain goes 0.5, 0.75, then 1.00 by clamping, stays there
// for Enter, then drops to 0.75. SpinBoxFloat returns true only for Enter on its focused entry.
// The seconds and pair boxes report every turn. The int pair reports an unfocused turn but not
// Enter.
TEST(UIInputWidgetsTest, FloatSecondsAndPairSpinBoxesStepAndClamp)
{
    struct Case {
        const char* name;
        Input input;
        int focus;
        std::function<bool(UiRig&)> widget;
        std::string shown;
        bool result;
    };
    float gain = 0.5f;
    double seconds = 1.0;
    glm::vec2 pair(0.5f, 0.5f);
    glm::ivec2 grid(3, 3);
    const auto gainBox = [&](UiRig& rig) { return rig.ui.SpinBoxFloat("Gain", gain, 0.0f, 1.0f, 0.25f); };
    // Bounds 0.96 and 1.04 at 25 fps lie one frame either side of 1.0, and values print as seconds
    // then frames: 1.04 shows as 1.01, and 0.96 is 0 s and 24 frames, shown as 0.24.
    const auto secondsBox = [&](UiRig& rig) { return rig.ui.SpinBoxSeconds("In", seconds, 0.96, 1.04, 25.0); };
    // x steps by 0.25 on encoder 0 and y by 0.1 on encoder 1, each clamped to its own bound, so y
    // from 0.5 stops at 0.6. With Up and Down on encoder 0 both pending, Up wins and 0.75 goes to
    // 1.00.
    const auto pairBox = [&](UiRig& rig) {
        return rig.ui.SpinBoxVec2("Pos", pair, glm::vec2(0.0f, 0.0f), glm::vec2(1.0f, 0.6f), glm::vec2(0.25f, 0.1f));
    };
    // The int pair steps x by 1 and y by 2, so y 3 + 2 = 5 clamps to 4.
    const auto gridBox = [&](UiRig& rig) {
        return rig.ui.SpinBoxIVec2("Grid", grid, glm::ivec2(0, 0), glm::ivec2(4, 4), glm::ivec2(1, 2));
    };
    const std::vector<Case> cases = {
        {"float up", {{{UP, 0}}, {}}, 1, gainBox, "Gain: 0.75", false},
        {"float up clamps", {{{UP, 1}}, {}}, 1, gainBox, "Gain: 1.00", false},
        {"float enter reports", {{}, {ENTER}}, 1, gainBox, "Gain: 1.00", true},
        {"float enter on another entry", {{}, {ENTER}}, 0, gainBox, "Gain: 1.00", false},
        {"float down", {{{DOWN, 0}}, {}}, 1, gainBox, "Gain: 0.75", false},
        {"seconds one frame up", {{{UP, 0}}, {}}, 1, secondsBox, "In: 1.01", true},
        {"seconds clamp at the maximum", {{{UP, 1}}, {}}, 1, secondsBox, "In: 1.01", true},
        {"seconds down", {{{DOWN, 0}}, {}}, 1, secondsBox, "In: 1.00", true},
        {"seconds down again", {{{DOWN, 0}}, {}}, 1, secondsBox, "In: 0.24", true},
        {"seconds clamp at the minimum", {{{DOWN, 1}}, {}}, 1, secondsBox, "In: 0.24", true},
        {"pair up 0 moves x", {{{UP, 0}}, {}}, 1, pairBox, "Pos: 0.75/0.50", true},
        {"pair up 1 moves y to its own bound", {{{UP, 1}}, {}}, 1, pairBox, "Pos: 0.75/0.60", true},
        {"pair: up 0 before down 0 before up 1", {{{UP, 1}, {DOWN, 0}, {UP, 0}}, {}}, 1, pairBox, "Pos: 1.00/0.60", true},
        {"pair: down 0 before up 1", {{{UP, 1}, {DOWN, 0}}, {}}, 1, pairBox, "Pos: 0.75/0.60", true},
        {"pair down 1", {{{DOWN, 1}}, {}}, 1, pairBox, "Pos: 0.75/0.50", true},
        {"int pair up 1", {{{UP, 1}}, {}}, 1, gridBox, "Grid: 3/4", true},
        {"int pair down 0", {{{DOWN, 0}}, {}}, 1, gridBox, "Grid: 2/4", true},
        {"int pair unfocused", {{{DOWN, 0}}, {}}, 0, gridBox, "Grid: 2/4", true},
        {"int pair enter", {{}, {ENTER}}, 1, gridBox, "Grid: 2/4", false},
    };
    for (const Case& c : cases) {
        UiRig rig;
        publish(rig, c.input);
        bool result = !c.result;
        inList(rig, c.focus, [&] { result = c.widget(rig); });
        EXPECT_TRUE(rig.drew(c.shown)) << c.name << ": drew " << testing::PrintToString(rig.textList());
        EXPECT_EQ(result, c.result) << c.name;
    }
    // 25 frames per second: one step is 0.04 s; the last clamp held the minimum exactly.
    EXPECT_DOUBLE_EQ(seconds, 0.96);
}

// A frame rate of zero, below zero, infinite or NaN leaves the seconds unchanged even with a turn
// pending, yet the call still returns true. With an empty label only the value is drawn, in plain
// seconds: 1.50.
TEST(UIInputWidgetsTest, SpinBoxSecondsWithoutAFrameRateKeepsItsValue)
{
    for (const double fps : {0.0, -25.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        UiRig rig;
        rig.up(0);
        double seconds = 1.5;
        bool result = false;
        inList(rig, 1, [&] { result = rig.ui.SpinBoxSeconds("", seconds, 0.0, 10.0, fps); });
        EXPECT_EQ(seconds, 1.5) << "fps " << fps;
        EXPECT_TRUE(result) << "the turn still arrived";
        EXPECT_TRUE(rig.drew("1.50")) << "no label, and the seconds as they are without a frame rate";
    }
}

// A focused CheckBox returns true when its state changed. Up on encoder 0 or 2 toggles it, and
// Down on 0 clears it. Down on 2 leaves an off box off, and Up on 1 does nothing. With Up and Down
// on 0 together the box ends off: from off nothing changes, from on it turns off. Unfocused, it
// does nothing.
TEST(UIInputWidgetsTest, CheckBoxesReportAChangeOfTheirState)
{
    struct Case {
        const char* name;
        Input input;
        int focus;
        bool checked;
        bool result;
    };
    for (const Case& c : {Case{"up 0 toggles on", {{{UP, 0}}, {}}, 1, false, true},
                          Case{"up 0 toggles off", {{{UP, 0}}, {}}, 1, true, true},
                          Case{"up 2 toggles", {{{UP, 2}}, {}}, 1, false, true},
                          Case{"down 0 sets off", {{{DOWN, 0}}, {}}, 1, true, true},
                          Case{"down 2 on an off box", {{{DOWN, 2}}, {}}, 1, false, false},
                          Case{"up 0 and down 0 end off", {{{UP, 0}, {DOWN, 0}}, {}}, 1, false, false},
                          Case{"up 0 and down 0 turn off", {{{UP, 0}, {DOWN, 0}}, {}}, 1, true, true},
                          Case{"up 1 does nothing", {{{UP, 1}}, {}}, 1, false, false},
                          Case{"unfocused", {{{UP, 0}}, {}}, 0, false, false}}) {
        UiRig rig;
        publish(rig, c.input);
        bool result = !c.result;
        inList(rig, c.focus, [&] { result = rig.ui.CheckBox("Loop", c.checked); });
        EXPECT_EQ(result, c.result) << c.name;
        // Entry 1 starts at y 19; the box is at (1, 21), its outline 8x8, the label 10 further right.
        const bool nowChecked = c.checked != result;
        EXPECT_EQ(rig.pixel({1, 21}), COLOR::WHITE) << c.name;
        EXPECT_EQ(rig.pixel({8, 28}), COLOR::WHITE) << c.name;
        EXPECT_EQ(rig.pixel({9, 29}), COLOR::BLACK) << c.name;
        EXPECT_EQ(rig.pixel({4, 24}) == COLOR::WHITE, nowChecked) << c.name << ": filled when on";
        EXPECT_EQ(rig.text("Loop").pos, glm::ivec2(11, 19)) << c.name;
    }

    // SetElementPosition makes the next entry draw at (100, 50) instead of at the list cursor, box
    // included, with its label 10 further right at (110, 50).
    UiRig rig;
    int focus = 0;
    rig.frame([&] {
        rig.ui.BeginList(&focus);
        rig.ui.SetElementPosition({100, 50});
        rig.ui.CheckBox("Floating", true);
        rig.ui.ResetElementPosition();
        rig.ui.EndList();
    });
    EXPECT_EQ(rig.text("Floating").pos, glm::ivec2(110, 50));
    EXPECT_EQ(rig.pixel({104, 55}), COLOR::WHITE) << "the box sits at the floating position";
}

// A focused RadioButton on an inactive entry returns true for Up on encoder 0 or 2. On the active
// entry, for Down 0, or for Enter it returns false. Enter sets the flag behind the last argument
// whether or not the entry is active, but only on the focused entry. RadioButtonSourceSelection,
// run with the same input in the second pass, gives the same results.
TEST(UIInputWidgetsTest, RadioButtonsSelectOnlyInactiveEntriesAndReportEnter)
{
    struct Case {
        const char* name;
        Input input;
        int focus;
        bool active;
        bool result;
        bool entered;
    };
    for (const Case& c : {Case{"up 0 on the active entry", {{{UP, 0}}, {}}, 1, true, false, false},
                          Case{"up 0 on an inactive entry", {{{UP, 0}}, {}}, 1, false, true, false},
                          Case{"up 2 selects too", {{{UP, 2}}, {}}, 1, false, true, false},
                          Case{"down 0 does not", {{{DOWN, 0}}, {}}, 1, false, false, false},
                          Case{"enter on the active entry", {{}, {ENTER}}, 1, true, false, true},
                          Case{"enter on an inactive entry", {{}, {ENTER}}, 1, false, false, true},
                          Case{"enter elsewhere", {{}, {ENTER}}, 0, false, false, false}}) {
        for (const bool plain : {true, false}) {
            UiRig rig;
            publish(rig, c.input);
            bool result = !c.result;
            bool entered = false;
            inList(rig, c.focus, [&] {
                result = plain ? rig.ui.RadioButton("/live", c.active, &entered)
                               : rig.ui.RadioButtonSourceSelection("clip.mp4", c.active, {}, &entered);
            });
            EXPECT_EQ(result, c.result) << c.name << (plain ? "" : " (source selection)");
            EXPECT_EQ(entered, c.entered) << c.name << (plain ? "" : " (source selection)");
        }
    }

    // Enter on the active entry returns false even without an entered pointer, and only the active
    // entry draws a box.
    UiRig rig;
    rig.navigate(ENTER);
    rig.frame([&] {
        int focus = 0;
        rig.ui.BeginList(&focus);
        EXPECT_FALSE(rig.ui.RadioButton("/", true));
        rig.ui.RadioButton("/live", false);
        rig.ui.EndList();
    });
    EXPECT_EQ(rig.text("/").pos, glm::ivec2(11, 2));
    EXPECT_EQ(rig.count({1, 4}, {8, 8}, COLOR::WHITE), 64) << "the active entry's filled box";
    EXPECT_EQ(rig.count({1, 21}, {8, 8}, COLOR::WHITE), 0) << "no box for an inactive entry";
}

// With several slots the chip shows one name at a time and moves on every 1.5 s, counted from the
// list's first frame. From 10 s: A1 until 11.499 s, B2 from 11.5 s, C3 from 13 s, and A1 again at
// 14.5 s. Passing a different focus variable counts as a different list and restarts the count at
// the current 14.5 s, so B2 appears at 16 s.
TEST(UIInputWidgetsTest, SourceSelectionChipsTakeTurnsWithTheListTimer)
{
    const std::vector<std::string> slots = {"A1", "B2", "C3"};
    struct Step {
        std::chrono::milliseconds at;
        const char* shown;
    };
    UiRig rig;
    int focus = 0;
    // Runs one frame with the source selection in a list tied to the given focus variable, in the
    // monospaced style.
    const auto page = [&](int& listFocus) {
        rig.frame([&] {
            rig.ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
            rig.ui.BeginList(&listFocus);
            rig.ui.RadioButtonSourceSelection("clip.mp4", false, slots);
            rig.ui.EndList();
        });
    };
    rig.setTime(10s);
    page(focus);
    for (const Step& step : {Step{10s, "A1"}, Step{11499ms, "A1"}, Step{11500ms, "B2"}, Step{12999ms, "B2"},
                             Step{13s, "C3"}, Step{14500ms, "A1"}}) {
        rig.setTime(step.at);
        page(focus);
        EXPECT_TRUE(rig.drew(step.shown)) << step.at.count() << " ms: " << testing::PrintToString(rig.textList());
    }
    int otherFocus = 0;
    page(otherFocus);
    EXPECT_TRUE(rig.drew("A1")) << "a different list restarts the timer";
    rig.setTime(16s);
    page(otherFocus);
    EXPECT_TRUE(rig.drew("B2"));
}

// The focused active entry draws its chip text in black, centred at (11, 3), inside a
// white-outlined chip. The unfocused entry's chip text and outline take the text colour set before
// the list. Labels start at x 24, left-aligned in the text colour, and an entry without slots
// draws no chip.
TEST(UIInputWidgetsTest, SourceSelectionDrawsItsChipLabelAndHalfWidthFocusBar)
{
    UiRig rig;
    int focus = 0;
    const Color textColor = COLOR::PLANE_1;
    rig.frame([&] {
        rig.ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
        rig.ui.TextColor(textColor);
        rig.ui.BeginList(&focus);
        rig.ui.RadioButtonSourceSelection("active.mp4", true, {"H16"});
        rig.ui.RadioButtonSourceSelection("other.mp4", false, {"A1"});
        rig.ui.RadioButtonSourceSelection("free.mp4", false, {});
        rig.ui.EndList();
    });
    // Entry 0 at y 2 (focused), entry 1 at 15, entry 2 at 28; line height 13.
    const DrawnText activeChip = rig.text("H16");
    EXPECT_EQ(activeChip.pos, glm::ivec2(11, 3));
    EXPECT_EQ(activeChip.style.color, COLOR::BLACK);
    EXPECT_EQ(activeChip.style.align, CENTER);
    const DrawnText otherChip = rig.text("A1");
    EXPECT_EQ(otherChip.pos, glm::ivec2(11, 16));
    EXPECT_EQ(otherChip.style.color, textColor);
    for (const char* label : {"active.mp4", "other.mp4", "free.mp4"}) {
        EXPECT_EQ(rig.text(label).style.align, LEFT) << label;
        EXPECT_EQ(rig.text(label).style.color, textColor) << label;
        EXPECT_EQ(rig.text(label).pos.x, 24) << label;
    }
    EXPECT_EQ(rig.text("free.mp4").pos.y, 28);

    EXPECT_EQ(rig.pixel({0, 2}), COLOR::WHITE) << "active chip outline";
    EXPECT_EQ(rig.pixel({21, 7}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({0, 15}), textColor) << "inactive chip outline";
    EXPECT_EQ(rig.pixel({21, 26}), textColor);
    EXPECT_EQ(rig.count({0, 29}, {22, 11}, textColor), 0) << "no chip without slots";
    // The focus bar inverts from x 23 to 159 (width 160 - 24) over 11 rows, outlined in white.
    EXPECT_EQ(rig.pixel({23, 2}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({159, 13}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({150, 8}), COLOR::WHITE) << "inverted black";
    EXPECT_EQ(rig.pixel({160, 8}), COLOR::BLACK);
    EXPECT_EQ(rig.pixel({150, 21}), COLOR::BLACK) << "unfocused entry";
}

// Encoder 0 moves the cursor, left on Down and right on Up, stopping at the first character; Up at
// the last character appends an a and moves onto it. Down on encoder 2 removes the character under
// the cursor, except the first. Encoder 1 wheels the character through a set where 0 follows z and
// the full stop wraps to a. A capital X goes to a on Up and to the full stop on Down.
// FnNavigationRight also moves right. The editor reacts whether or not its entry is focused.
TEST(UIInputWidgetsTest, TextEditorWheelsCharactersAndMovesItsCursor)
{
    struct Case {
        const char* name;
        std::string text;
        int cursor;
        Input input;
        int focus;
        std::string expectedText;
        int expectedCursor;
    };
    for (const Case& c : {
             Case{"up 0 at the end appends an a", "ab", 1, {{{UP, 0}}, {}}, 0, "aba", 2},
             Case{"down 2 removes it again", "aba", 2, {{{DOWN, 2}}, {}}, 0, "ab", 1},
             Case{"fn right moves on", "abc", 0, {{}, {NavigationEvent::FnNavigationRight}}, 0, "abc", 1},
             Case{"down 0 moves left", "abc", 2, {{{DOWN, 0}}, {}}, 0, "abc", 1},
             Case{"down 0 stops at the first", "abc", 0, {{{DOWN, 0}}, {}}, 0, "abc", 0},
             Case{"the first character is never removed", "abc", 0, {{{DOWN, 2}}, {}}, 0, "abc", 0},
             Case{"up 1 on a capital", "aXb", 1, {{{UP, 1}}, {}}, 0, "aab", 1},
             Case{"down 1 on a capital", "aXb", 1, {{{DOWN, 1}}, {}}, 0, "a.b", 1},
             Case{"up 1 wraps from the full stop", ".", 0, {{{UP, 1}}, {}}, 0, "a", 0},
             Case{"down 1 wraps from the a", "a", 0, {{{DOWN, 1}}, {}}, 0, ".", 0},
             Case{"up 1 steps through the set", "z9", 0, {{{UP, 1}}, {}}, 0, "09", 0},
             Case{"up 1 before everything else", "ab", 0, {{{DOWN, 2}, {UP, 0}, {UP, 1}}, {}}, 0, "bb", 0},
             Case{"an unfocused editor acts too", "ab", 0, {{{UP, 0}}, {}}, 1, "ab", 1},
         }) {
        UiRig rig;
        publish(rig, c.input);
        std::string text = c.text;
        int cursor = c.cursor;
        bool visible = false;
        rig.frame([&] {
            int focus = c.focus;
            rig.ui.BeginList(&focus);
            visible = rig.ui.SpinBoxTextEdit(text, cursor);
            rig.ui.Action("OK");
            rig.ui.EndList();
        });
        // In the case with Down 2, Up 0 and Up 1 all pending, only Up 1 takes effect: ab becomes
        // bb and the cursor stays at 0.
        EXPECT_EQ(text, c.expectedText) << c.name;
        EXPECT_EQ(cursor, c.expectedCursor) << c.name;
        EXPECT_TRUE(visible) << c.name;
        EXPECT_TRUE(rig.drew(c.expectedText)) << c.name;
    }
}

// When the cursor is past the end, negative, or in empty text, the editor returns false, adds no
// list entry, draws nothing and ignores the pending Up on encoder 1.
TEST(UIInputWidgetsTest, TextEditorWithoutACharacterUnderItsCursorDoesNothing)
{
    struct Case {
        const char* name;
        std::string text;
        int cursor;
    };
    for (const Case& c : {Case{"beyond the text", "ab", 2}, Case{"far beyond", "ab", 40}, Case{"empty text", "", 0},
                          Case{"negative cursor", "ab", -1}}) {
        UiRig rig;
        rig.up(1);
        std::string text = c.text;
        int cursor = c.cursor;
        int size = -1;
        bool visible = true;
        rig.frame([&] {
            int focus = 0;
            rig.ui.BeginList(&focus);
            visible = rig.ui.SpinBoxTextEdit(text, cursor);
            size = rig.ui.CurrentListSize();
            rig.ui.EndList();
        });
        EXPECT_FALSE(visible) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(cursor, c.cursor) << c.name;
        EXPECT_EQ(size, 0) << c.name;
        EXPECT_TRUE(rig.texts.empty()) << c.name;
    }
}

TEST(UIInputWidgetsTest, TextEditorCursorBlinksEvery300Milliseconds)
{
    struct Step {
        std::chrono::milliseconds at;
        bool shown;
    };
    UiRig rig;
    std::string text = "abc";
    int cursor = 1;
    int focus = 0;
    rig.setTime(5s);
    for (const Step& step : {Step{5s, false}, Step{5299ms, false}, Step{5300ms, true}, Step{5599ms, true},
                             Step{5600ms, false}, Step{5900ms, true}}) {
        rig.setTime(step.at);
        rig.frame([&] {
            rig.ui.BeginList(&focus);
            rig.ui.SpinBoxTextEdit(text, cursor);
            rig.ui.EndList();
        });
        // The block covers the b: x 11 to 20, y 1 to 17.
        EXPECT_EQ(rig.count({11, 1}, {10, 17}, COLOR::WHITE) > 100, step.shown) << step.at.count() << " ms";
        EXPECT_EQ(rig.countOutside({11, 1}, {10, 17}, COLOR::WHITE) > 0, true) << "the other letters";
    }
}

// Parameter-backed spin boxes take their label and value from the handle but step by fixed
// amounts, ignoring each parameter's stored step. Int and ivec2 step by 1 even though steps of 5
// and 4 are stored; float and vec2 step by 0.01. Enter on a focused parameter fills the
// AuxFuncResult with triggered, the parameter's id and its name. A default PHandle returns false,
// adds no entry and draws nothing, so the five entries are speed, gain, offset, cells and Back at
// focus 0 to 4.
TEST(UIInputWidgetsTest, ParameterSpinBoxesUseTheParameterAndAskForLearning)
{
    ParameterStore store;
    auto speed = store.add(IntParameter("speed", 4, 0, 10, 5));
    auto gain = store.add(FloatParameter("gain", 0.5f, 0.0f, 1.0f, 0.25f));
    auto offset = store.add(Vec2Parameter("offset", {0.5f, 0.5f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}));
    auto cells = store.add(IVec2Parameter("cells", {2, 2}, {0, 0}, {8, 8}, {4, 4}));
    PHandle<FloatParameter> invalid;

    struct Case {
        const char* name;
        Input input;
        int focus;
        std::string shown;
        bool triggered;
        uint64_t id;
    };
    const std::vector<Case> cases = {
        {"int steps by 1, not its own step", {{{UP, 0}}, {}}, 0, "speed: 5", false, 0},
        {"float steps by 0.01", {{{UP, 0}}, {}}, 1, "gain: 0.51", false, 0},
        {"vec2 steps by 0.01", {{{DOWN, 1}}, {}}, 2, "offset: 0.50/0.49", false, 0},
        {"ivec2 steps by 1", {{{UP, 0}}, {}}, 3, "cells: 3/2", false, 0},
        {"enter on the float asks to learn it", {{}, {ENTER}}, 1, "gain: 0.51", true, gain.id()},
        {"enter on the int", {{}, {ENTER}}, 0, "speed: 5", true, speed.id()},
        {"enter on the ivec2", {{}, {ENTER}}, 3, "cells: 3/2", true, cells.id()},
        {"enter on the action after them", {{}, {ENTER}}, 4, "cells: 3/2", false, 0},
    };
    for (const Case& c : cases) {
        UiRig rig;
        publish(rig, c.input);
        UI::AuxFuncResult learn;
        int size = -1;
        rig.frame([&] {
            int focus = c.focus;
            rig.ui.BeginList(&focus);
            rig.ui.SpinBoxInt(speed, &learn);
            rig.ui.SpinBoxFloat(gain, &learn);
            EXPECT_FALSE(rig.ui.SpinBoxFloat(invalid, &learn));
            rig.ui.SpinBoxVec2(offset, &learn);
            rig.ui.SpinBoxIVec2(cells, &learn);
            rig.ui.Action("Back");
            size = rig.ui.CurrentListSize();
            rig.ui.EndList();
        });
        EXPECT_TRUE(rig.drew(c.shown)) << c.name << ": " << testing::PrintToString(rig.textList());
        EXPECT_EQ(learn.triggered, c.triggered) << c.name;
        if (c.triggered) {
            EXPECT_EQ(learn.id, c.id) << c.name;
            EXPECT_EQ(learn.name, c.shown.substr(0, c.shown.find(':'))) << c.name;
        }
        EXPECT_EQ(size, 5) << c.name << ": the invalid handle is no entry";
        EXPECT_EQ(rig.texts.size(), 5u) << c.name;
    }

    // The focused parameter scrolled out of view is not mistaken for the visible entry before it.
    UiRig rig;
    rig.navigate(ENTER);
    UI::AuxFuncResult learn;
    rig.frame([&] {
        int focus = 0;
        rig.ui.BeginList(&focus);
        rig.ui.Action("Back");
        rig.ui.Spacer(400);
        rig.ui.SpinBoxFloat(gain, &learn);
        rig.ui.EndList();
    });
    // With Enter pending and focus 0 on Back, the only entry on screen, the gain 400 pixels
    // further down leaves learn untriggered.
    EXPECT_FALSE(learn.triggered);
}

// A full input screen is compared with the input-widgets golden image. It holds every list widget
// once, shifted by PushTranslate(10, 10), with focus 5 on the text editor. Frames run at 1000 and
// 1350 ms, and the comparison follows the second one. That frame is 350 ms after the first, when
// the cursor block is in its shown phase as in the blink test.
TEST(UIInputWidgetsTest, InputWidgetFrame)
{
    UiRig rig;
    rig.setTime(1s);
    int focus = 5;
    std::string name = "noname";
    int cursor = 2;
    int loop = 1;
    float gain = 0.25f;
    double inPoint = 2.0;
    for (const std::chrono::milliseconds at : {1000ms, 1350ms}) {
        rig.setTime(at);
        rig.frame([&] {
            rig.ui.PushTranslate(10, 10);
            rig.ui.BeginList(&focus);
            rig.ui.CheckBox("Loop video", true);
            rig.ui.CheckBox("Mute", false);
            rig.ui.RadioButton("/", true);
            rig.ui.RadioButton("/live", false);
            rig.ui.SpinBoxInt("Loop", loop, 0, 2, 1, {"None", "Keyframe", "Frame"});
            rig.ui.SpinBoxTextEdit(name, cursor);
            rig.ui.SpinBoxFloat("Gain", gain, 0.0f, 1.0f, 0.01f);
            rig.ui.SpinBoxSeconds("In", inPoint, 0.0, 10.0, 25.0);
            rig.ui.Spacer(6);
            // The source rows use the monospaced style, switched back afterwards so OK draws in
            // the menu style.
            rig.ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
            rig.ui.RadioButtonSourceSelection("testcard.mp4", true, {"A1", "B2"});
            rig.ui.RadioButtonSourceSelection("bars.mp4", false, {"C3"});
            rig.ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
            rig.ui.Action("OK");
            rig.ui.EndList();
            rig.ui.PopTranslate();
        });
    }
    EXPECT_TRUE(matchesGolden(rig.renderer, "input-widgets"));
}
