/*
 * Tests of the immediate-mode UI, driven through a UiRig that owns the UI, its event bus, the
 * renderer and a record of every text drawn with its position and style. The tests either run one
 * frame around a lambda with rig.frame or bracket calls with NewFrame and EndFrame themselves.
 * They cover how bus events are answered within a frame and dropped at its end, and how a list
 * keeps its focus through the int passed to BeginList and scrolls to keep that element in view.
 * They also cover overlays, the layout cursor, centring, inverted focus bars, canvas clearing,
 * images and a disabled canvas, and one golden image of a scrolled list.
 */
#include "UI.h"

#include "ImageBuffer.h"
#include "support/GoldenImage.h"
#include "support/UiRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace std::chrono_literals;

namespace {

// Twenty text elements of height 17 in a list that starts at y 40 (list height 200); returns the
// y at which each visible element was drawn.
std::map<int, int> drawTwentyElements(UiRig& rig, int& focus)
{
    // Keyed by element index: the text is "item N", so substr(5) yields N.
    std::map<int, int> drawnAt;
    rig.frame([&] {
        // The frame starts at y 2, so 38 of spacing puts the list's top at y 40, the origin
        // offsetOf measures from.
        rig.ui.Spacer(38);
        rig.ui.BeginList(&focus);
        for (int i = 0; i < 20; ++i) {
            // Only elements in view answer true and draw their text, but every element still runs
            // Begin and End, so the list counts all twenty and can scroll by their positions.
            if (rig.ui.BeginListElement(17))
                rig.ui.Text("item " + std::to_string(i));
            rig.ui.EndListElement(1);
        }
        rig.ui.EndList();
    });
    for (const DrawnText& drawn : rig.texts)
        drawnAt[std::stoi(drawn.text.substr(5))] = drawn.pos.y;
    return drawnAt;
}

// The scroll offset of the frame: where the elements sit against where they would sit unscrolled.
int offsetOf(const std::map<int, int>& drawnAt)
{
    // No element drawn gives a value that no real offset can equal, so an expectation on it fails
    // plainly.
    if (drawnAt.empty())
        return 1 << 30;
    const auto& [index, y] = *drawnAt.begin();
    // Example: element 1 drawn at y 40 gives 40 - 40 - 17 = -17, one element height scrolled up.
    return y - 40 - 17 * index;
}

ImageBuffer solidImage(int width, int height, int channels, uint8_t value)
{
    // The product is formed in size_t, since the first factor is cast before the multiplication.
    const size_t size = static_cast<size_t>(width) * height * channels;
    auto* data = static_cast<unsigned char*>(std::malloc(size));
    std::memset(data, value, size);
    return ImageBuffer(width, height, channels, data);
}

} // namespace

TEST(UITest, EventsOfAFrameAreAnsweredAndDroppedAtItsEnd)
{
    UiRig rig;
    rig.bus.publish(MediaSlotEvent(17, false));
    rig.bus.publish(MediaSlotEvent(3, true));
    rig.bus.publish(EditModeEvent(5));
    rig.bus.publish(EditModeEvent(2));
    rig.bus.publish(BankChangeEvent(4));
    rig.bus.publish(BankChangeEvent(6));
    rig.navigate(NavigationEvent::NavigationEnter);
    rig.up(1);
    rig.down(2);

    UI& ui = rig.ui;
    int bank = -1;
    // Of two bank changes in one frame the later one, 6, is reported.
    EXPECT_TRUE(ui.isBankChangeEventTriggered(bank));
    EXPECT_EQ(bank, 6) << "the most recent bank counts";
    // Slot ids and edit buttons come back in the order they were published.
    EXPECT_EQ(ui.getTriggeredMediaSlotIds(), (std::vector<int>{17, 3}));
    EXPECT_EQ(ui.getTriggeredEditButtons(), (std::vector<int>{5, 2}));
    EXPECT_TRUE(ui.isMediaSlotEventTriggered(17)) << "the trigger flag is not consulted";
    EXPECT_TRUE(ui.isMediaSlotEventTriggered(3));
    EXPECT_FALSE(ui.isMediaSlotEventTriggered(4));
    EXPECT_TRUE(ui.isEditModeEventTriggered(2));
    EXPECT_FALSE(ui.isEditModeEventTriggered(3));
    EXPECT_TRUE(ui.isNavigationEventTriggered(NavigationEvent::NavigationEnter));
    EXPECT_FALSE(ui.isNavigationEventTriggered(NavigationEvent::NavigationExit));

    struct ValueCase {
        ValueChangeEvent::Type type;
        int id;
        bool triggered;
    };
    // rig.up(1) and rig.down(2) produced Up with id 1 and Down with id 2, so a type asked with the
    // other id, or id 0, is not triggered.
    for (const ValueCase& c : {ValueCase{ValueChangeEvent::Up, 1, true}, ValueCase{ValueChangeEvent::Down, 2, true},
                               ValueCase{ValueChangeEvent::Up, 2, false}, ValueCase{ValueChangeEvent::Down, 1, false},
                               ValueCase{ValueChangeEvent::Up, 0, false}})
        EXPECT_EQ(ui.isValueChangeEventTriggered(c.type, c.id), c.triggered) << "type " << c.type << " id " << c.id;

    // Events survive NewFrame and are dropped only at EndFrame, so every later query finds
    // nothing.
    ui.NewFrame();
    EXPECT_TRUE(ui.isNavigationEventTriggered(NavigationEvent::NavigationEnter)) << "a new frame keeps the events";
    ui.EndFrame();
    bank = -1;
    // With no bank change the out parameter is left as it was, -1 here.
    EXPECT_FALSE(ui.isBankChangeEventTriggered(bank));
    EXPECT_EQ(bank, -1);
    EXPECT_TRUE(ui.getTriggeredMediaSlotIds().empty());
    EXPECT_TRUE(ui.getTriggeredEditButtons().empty());
    EXPECT_FALSE(ui.isNavigationEventTriggered(NavigationEvent::NavigationEnter));
    EXPECT_FALSE(ui.isValueChangeEventTriggered(ValueChangeEvent::Up, 1));

    // Events queued by worker threads arrive with the next delivery, in the frame of that pass.
    rig.bus.enqueue(MediaSlotEvent(9, true));
    // An enqueued event is not visible until processEvents delivers it.
    EXPECT_FALSE(ui.isMediaSlotEventTriggered(9));
    rig.bus.processEvents();
    EXPECT_TRUE(ui.isMediaSlotEventTriggered(9));
}

TEST(UITest, ListScrollsByTheFocusedElementNearItsEdges)
{
    UiRig rig;
    int focus = 7;
    struct Step {
        const char* name;
        int focus;
        int offset;
    };
    // Two thirds of the list height 200 is 132, one third 66.
    const Step steps[] = {
        {"first frame on element 7", 7, 0},
        {"element 7 ends at 136 but the focus is on it", 7, 0},
        {"focus moves to 8: scrolls from the next frame", 8, 0},
        {"one element up", 8, -17},
        {"back to 7", 7, -17},
        {"back to 6", 6, -17},
        {"back to 5", 5, -17},
        {"back to 4 (element 5 was at 68)", 4, -17},
        {"back to 3 (element 4 was at 51)", 3, 0},
        {"stays", 3, 0},
    };
    // Each step moves the focus between frames, which works on the list drawn last, then draws one
    // frame and reads the offset that frame used.
    for (const Step& step : steps) {
        while (focus < step.focus)
            rig.ui.FocusNextElement();
        while (focus > step.focus)
            rig.ui.FocusPreviousElement();
        ASSERT_EQ(focus, step.focus) << step.name;
        // Scrolling is decided from where elements sat in the frame before, so a focus change
        // shows up as an offset one frame later, as the steps for element 8 show.
        const auto drawnAt = drawTwentyElements(rig, focus);
        EXPECT_EQ(offsetOf(drawnAt), step.offset) << step.name;
        // Whatever the offset, the focused element is among those drawn.
        EXPECT_TRUE(drawnAt.count(focus)) << step.name << ": the focused element is drawn";
    }
}

TEST(UITest, AFocusFarDownScrollsWithinOneFrameAndAnotherListStartsAtTheTop)
{
    UiRig rig;
    int focus = 0;
    // The first frame establishes the list at offset 0; the jump to 15 only takes effect from the
    // frame after the one that sees it.
    drawTwentyElements(rig, focus);
    focus = 15;
    drawTwentyElements(rig, focus);
    // The bottoms of elements 7 to 14 (136 to 255) lie below two thirds: eight heights at once.
    auto drawnAt = drawTwentyElements(rig, focus);
    // -8 * 17 = -136: element 15 then sits at 40 + 255 - 136 = 159 within the list.
    EXPECT_EQ(offsetOf(drawnAt), -8 * 17);
    EXPECT_TRUE(drawnAt.count(15));
    EXPECT_FALSE(drawnAt.count(0)) << "element 0 is far above the list";

    int otherFocus = 15;
    // A list whose focus lives at another address opens at offset 0.
    drawnAt = drawTwentyElements(rig, otherFocus);
    EXPECT_EQ(offsetOf(drawnAt), 0) << "a different list opens unscrolled";
    // The first list is not restored to its -136 either: its scroll was not kept across the other
    // list's frame.
    drawnAt = drawTwentyElements(rig, focus);
    EXPECT_EQ(offsetOf(drawnAt), 0) << "returning to the first list is a different list again";
}

TEST(UITest, AForgottenListStartsAtTheTopWhenANewListOpensAtItsAddress)
{
    UiRig rig;
    int focus = 15;
    drawTwentyElements(rig, focus);
    ASSERT_EQ(offsetOf(drawTwentyElements(rig, focus)), -8 * 17);

    // The level that owned `focus` is freed and a new one takes its place at the same address.
    rig.ui.forgetList(&focus);
    focus = 0;
    const auto drawnAt = drawTwentyElements(rig, focus);
    EXPECT_EQ(offsetOf(drawnAt), 0);
    EXPECT_TRUE(drawnAt.count(0)) << "the focused first element is on screen";
}

TEST(UITest, ElementsCountAsVisibleWithinTheOverscan)
{
    struct Case {
        float position;
        bool visible;
    };
    // List height 200 with an overscan of 4 on both sides.
    for (const Case& c : {Case{203, true}, Case{204, true}, Case{205, false}, Case{-4, true}, Case{-5, false},
                          Case{0, true}}) {
        // A fresh rig per case, so no scroll from an earlier case moves the element.
        UiRig rig;
        int focus = 0;
        bool visible = false;
        rig.frame([&] {
            rig.ui.Spacer(38);
            rig.ui.BeginList(&focus);
            // The spacer inside the list sets the element's top relative to the list: visible tops
            // run from -4 to 204, the list height 200 widened by 4 on each side.
            rig.ui.Spacer(c.position);
            visible = rig.ui.BeginListElement(17);
            rig.ui.EndListElement(1);
            rig.ui.EndList();
        });
        EXPECT_EQ(visible, c.visible) << "element at " << c.position;
    }
}

TEST(UITest, EndListKeepsTheFocusOnAnEntryAndFocusMovesStayInTheList)
{
    struct Case {
        const char* name;
        int entries;
        int focusBefore;
        int focusAfter;
    };
    // EndList clamps the focus into 0 to entries - 1: 5 becomes 2 with three entries, an empty
    // list sets -1, and -1 with rows becomes 0.
    for (const Case& c : {Case{"beyond three entries", 3, 5, 2}, Case{"on the last", 3, 2, 2},
                          Case{"empty list", 0, 0, -1},
                          Case{"rows after an empty list's -1: the first", 3, -1, 0}}) {
        UiRig rig;
        int focus = c.focusBefore;
        rig.frame([&] {
            rig.ui.BeginList(&focus);
            for (int i = 0; i < c.entries; ++i) {
                rig.ui.BeginListElement(17);
                rig.ui.EndListElement(1);
            }
            rig.ui.EndList();
            // The size is the count of elements begun since BeginList and is still readable after
            // EndList.
            EXPECT_EQ(rig.ui.CurrentListSize(), c.entries) << c.name;
        });
        EXPECT_EQ(focus, c.focusAfter) << c.name;
    }

    UiRig rig;
    int focus = 0;
    auto threeEntries = [&] {
        rig.frame([&] {
            rig.ui.BeginList(&focus);
            for (int i = 0; i < 3; ++i) {
                rig.ui.BeginListElement(17);
                rig.ui.EndListElement(1);
            }
            rig.ui.EndList();
        });
    };
    rig.frame([&] {
        rig.ui.BeginList(&focus);
        rig.ui.EndList();
        EXPECT_EQ(focus, -1);
        // From -1 a step back stays at -1.
        rig.ui.FocusPreviousElement();
        EXPECT_EQ(focus, -1) << "nothing before the first";
    });
    // A hand-run frame shows the clamp from -1 to 0 happens at EndList, before EndFrame.
    rig.ui.NewFrame();
    rig.ui.BeginList(&focus);
    for (int i = 0; i < 3; ++i) {
        rig.ui.BeginListElement(17);
        rig.ui.EndListElement(1);
    }
    rig.ui.EndList();
    EXPECT_EQ(focus, 0) << "from an empty list's -1 onto the first of three as they come";
    // Three steps from 0 in a list of three stop at 2, the last entry.
    rig.ui.FocusNextElement();
    rig.ui.FocusNextElement();
    rig.ui.FocusNextElement();
    EXPECT_EQ(focus, 2) << "the last entry is as far as it goes";
    rig.ui.EndFrame();
    // A later frame with the same three entries keeps the focus at 2.
    threeEntries();
    EXPECT_EQ(focus, 2);
}

// A listing read in the background is not there in the list's first frames: its rows then come
// with the first focused, and Enter in the frame they come in chooses it.
TEST(UITest, RowsThatComeAfterTheListsFirstFramesHaveTheFirstFocusedAtOnce)
{
    UiRig rig;
    int focus = 0;
    std::vector<std::string> rows;
    std::string chosen;
    auto page = [&] {
        rig.ui.BeginList(&focus);
        for (const std::string& row : rows)
            if (rig.ui.Action(row))
                chosen = row;
        rig.ui.EndList();
    };
    // Three frames with no rows, each with Enter pending, leave the focus at -1 and choose
    // nothing.
    for (int frame = 0; frame < 3; ++frame) {
        rig.navigate(NavigationEvent::NavigationEnter);
        rig.frame(page);
    }
    EXPECT_EQ(focus, -1) << "an empty list has nothing to focus";
    rows = {"first", "second", "third"};
    rig.navigate(NavigationEvent::NavigationEnter);
    // The rows arrive with Enter pending: the focus moves from -1 to 0 in this same frame, so
    // Action on the first row reports the choice.
    rig.frame(page);
    EXPECT_EQ(chosen, "first");
    EXPECT_EQ(focus, 0);
    // From there the keys move it as in any list.
    rig.ui.NewFrame();
    page();
    rig.ui.FocusNextElement();
    rig.ui.EndFrame();
    rig.navigate(NavigationEvent::NavigationEnter);
    rig.frame(page);
    EXPECT_EQ(chosen, "second");
}

TEST(UITest, ListCallsWithoutAnOpenListChangeNothing)
{
    UiRig rig;
    int focus = 4;
    rig.frame([&] {
        // A null focus opens no list, so each list call in this frame is ignored and the size
        // reads 0.
        rig.ui.BeginList(nullptr);
        EXPECT_FALSE(rig.ui.BeginListElement(17));
        rig.ui.EndListElement(1);
        rig.ui.EndList();
        rig.ui.FocusNextElement();
        rig.ui.FocusPreviousElement();
        EXPECT_EQ(rig.ui.CurrentListSize(), 0);
    });
    // A list left open in one frame is closed by the next frame's start.
    rig.frame([&] {
        rig.ui.BeginList(&focus);
        rig.ui.BeginListElement(17);
        rig.ui.EndListElement(1);
    });
    // This frame's focus calls act on no list, since the list left open before was closed by the
    // frame's start.
    rig.frame([&] {
        rig.ui.FocusNextElement();
        rig.ui.FocusPreviousElement();
        EXPECT_FALSE(rig.ui.BeginListElement(17));
        rig.ui.EndList();
    });
    // Still 4: EndList never ran on the open list, so the focus was never clamped to its single
    // entry.
    EXPECT_EQ(focus, 4);
}

TEST(UITest, OverlayIsDrawnForItsFirst600Milliseconds)
{
    UiRig rig;
    int first = 0;
    int second = 0;
    rig.setTime(1000ms);
    // The second StartOverlay replaces the first, so only second's counter moves.
    rig.ui.StartOverlay([&] { ++first; });
    rig.ui.StartOverlay([&] { ++second; });
    struct Step {
        std::chrono::milliseconds at;
        int drawn;
    };
    // Started at 1000 ms, the overlay draws at 1000 and 1599 but not at 1600; once expired it
    // stays gone even when the clock is set back to 1300.
    for (const Step& step : {Step{1000ms, 1}, Step{1599ms, 2}, Step{1600ms, 2}, Step{1300ms, 2}}) {
        rig.setTime(step.at);
        rig.frame([&] { rig.ui.ShowOverlay(); });
        EXPECT_EQ(second, step.drawn) << "at " << step.at.count() << " ms";
    }
    EXPECT_EQ(first, 0) << "a new overlay drops the earlier one";

    rig.ui.StartOverlay([&] { ++first; });
    // StopOverlay drops the overlay before any frame draws it.
    rig.ui.StopOverlay();
    rig.frame([&] { rig.ui.ShowOverlay(); });
    EXPECT_EQ(first, 0);

    // An overlay that replaces itself while it draws (a popup chaining the next one).
    const std::string chained = "chained overlay, long enough to live outside the function object";
    std::string drawn;
    rig.ui.StartOverlay([&, chained] {
        rig.ui.StartOverlay([&] { drawn = "second"; });
        drawn = chained;
    });
    rig.frame([&] { rig.ui.ShowOverlay(); });
    EXPECT_EQ(drawn, chained);
    // The overlay started during the previous draw is the one shown next frame.
    rig.frame([&] { rig.ui.ShowOverlay(); });
    EXPECT_EQ(drawn, "second");
}

TEST(UITest, LayoutCursorSpacersAndTranslations)
{
    UiRig rig;
    int focus = 0;
    rig.frame([&] {
        rig.ui.Label("one");
        rig.ui.Spacer(8);
        rig.ui.Label("two");
        // A fractional spacer is truncated: "indented" lands at 29 + 19 + 2.9 = 50.9, drawn at 50
        // plus the translation's 10, giving 60.
        rig.ui.Spacer(2.9f);
        rig.ui.PushTranslate(20, 10);
        rig.ui.Label("indented");
        rig.ui.PushTranslate(5, 0);
        rig.ui.NewLine();
        rig.ui.Label("nested");
        rig.ui.PopTranslate();
        rig.ui.NewLine();
        rig.ui.Label("popped");
        rig.ui.PopTranslate();
        rig.ui.PopTranslate();
        rig.ui.NewLine();
        rig.ui.Label("restored");

        rig.ui.BeginList(&focus);
        rig.ui.BeginListElement(17);
        rig.ui.Text("entry 0");
        rig.ui.EndListElement(1);
        rig.ui.Spacer(8);
        rig.ui.BeginListElement(17);
        rig.ui.Text("entry 1");
        rig.ui.EndListElement(1);
        rig.ui.EndList();
        rig.ui.Label("after the list");

        // The floating label is drawn at the fixed point, yet the flow still advances: "in the
        // flow" is at 69 + 19 + 19 = 107.
        rig.ui.SetElementPosition({200, 100});
        rig.ui.Label("floating");
        rig.ui.ResetElementPosition();
        rig.ui.Label("in the flow");
    });
    struct Expect {
        const char* text;
        glm::ivec2 pos;
    };
    // Labels advance by the line height 17 and 2 of padding; the frame starts at (1, 2). NewLine
    // returns to the left edge saved by the innermost translation.
    for (const Expect& e : {Expect{"one", {1, 2}}, Expect{"two", {1, 29}}, Expect{"indented", {21, 60}},
                            Expect{"nested", {21, 79}}, Expect{"popped", {1, 79}}, Expect{"restored", {1, 50}}, Expect{"entry 0", {1, 69}}, Expect{"entry 1", {1, 94}},
                            Expect{"after the list", {1, 69}}, Expect{"floating", {200, 100}},
                            Expect{"in the flow", {1, 107}}}) {
        // rig.text looks the draw up by its text; entry 1 at 94 is 69 + 17 + 8, so list rows
        // advance by their height alone.
        EXPECT_EQ(rig.text(e.text).pos, e.pos) << e.text;
    }
}

TEST(UITest, CentredLabelsAndTextsUseTheCanvasMiddle)
{
    UiRig rig;
    int focus = 0;
    BDF::TextStyle centred = BDF::TEXTSTYLE::MENU_ITEM;
    // With centred alignment the reported position is the text's centre, x 160 on the 320-wide
    // canvas.
    centred.align = CENTER;
    rig.frame([&] {
        rig.ui.TextStyle(centred);
        rig.ui.Label("ABC");
        rig.ui.BeginList(&focus);
        rig.ui.BeginListElement(17);
        // Text answers true for the focused element, here element 0.
        EXPECT_TRUE(rig.ui.Text("ABCDE"));
        rig.ui.EndListElement(1);
        rig.ui.EndList();
    });
    EXPECT_EQ(rig.text("ABC").pos, glm::ivec2(160, 2));
    // y 21 is the start 2 plus one label advance of 19.
    EXPECT_EQ(rig.text("ABCDE").pos, glm::ivec2(160, 21));
    // The bar of the five-letter text (50 wide) is centred on 160 like the text: 135 to 184.
    EXPECT_EQ(rig.pixel({135, 20}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({184, 20}), COLOR::WHITE);
    EXPECT_EQ(rig.pixel({134, 20}), COLOR::BLACK);
    EXPECT_EQ(rig.pixel({185, 20}), COLOR::BLACK);
}

TEST(UITest, FocusedTextIsInvertedOnABarOfItsSize)
{
    UiRig rig;
    int focus = 1;
    bool focusedAnswer = false;
    bool otherAnswer = true;
    rig.frame([&] {
        // 2 + 18 puts the list at y 20, so element 1 starts at 37 and its bar at 36.
        rig.ui.Spacer(18);
        rig.ui.BeginList(&focus);
        rig.ui.BeginListElement(17);
        otherAnswer = rig.ui.Text("Volume");
        rig.ui.EndListElement(1);
        rig.ui.BeginListElement(17);
        focusedAnswer = rig.ui.Text("Fade Time");
        rig.ui.EndListElement(1);
        rig.ui.EndList();
        rig.ui.Label("after");
    });
    EXPECT_TRUE(focusedAnswer);
    EXPECT_FALSE(otherAnswer);
    // The focused text is drawn black on the bar; texts outside it stay white.
    const DrawnText focused = rig.text("Fade Time");
    ASSERT_EQ(focused.pos, glm::ivec2(1, 37));
    EXPECT_EQ(focused.style.color, COLOR::BLACK);
    EXPECT_EQ(rig.text("Volume").style.color, COLOR::WHITE);
    EXPECT_EQ(rig.text("after").style.color, COLOR::WHITE) << "the colour is white again, and no bar after the list";

    // 9 glyphs of 10: the bar covers x 1 to 90 and y 36 to 52, broken only by the black text.
    const glm::ivec2 barTopLeft(1, 36);
    const glm::ivec2 barSize(90, 17);
    const int white = rig.count(barTopLeft, barSize, COLOR::WHITE);
    // More than half of the bar's 1530 pixels are white, but not all, since the glyphs are cut out
    // in black.
    EXPECT_GT(white, 90 * 17 / 2);
    EXPECT_LT(white, 90 * 17) << "the text is cut out of the bar in black";
    // The four corners of the 90 by 17 bar are white; one pixel beyond each edge is black.
    for (const glm::ivec2 corner : {glm::ivec2(1, 36), glm::ivec2(90, 36), glm::ivec2(1, 52), glm::ivec2(90, 52)})
        EXPECT_EQ(rig.pixel(corner), COLOR::WHITE) << corner.x << "," << corner.y;
    for (const glm::ivec2 outside : {glm::ivec2(0, 40), glm::ivec2(91, 40), glm::ivec2(40, 35), glm::ivec2(40, 53)})
        EXPECT_EQ(rig.pixel(outside), COLOR::BLACK) << outside.x << "," << outside.y;
}

TEST(UITest, FramesClearTheCanvasUnlessToldNotToAndResetTheRotation)
{
    UiRig rig;
    rig.frame([&] { rig.ui.Label("kept"); });
    const int ink = rig.count({0, 0}, {320, 240}, COLOR::WHITE);
    ASSERT_GT(ink, 0);

    rig.ui.setClearFrame(false);
    // The rotation is set between frames; the frame's start puts it back, so rotatePoint returns
    // its argument unchanged.
    rig.renderer.setRotation(SR_Rotate_90, {10, 10});
    rig.frame([] {});
    // With clearing off, the earlier ink is kept exactly.
    EXPECT_EQ(rig.count({0, 0}, {320, 240}, COLOR::WHITE), ink);
    EXPECT_EQ(rig.renderer.rotatePoint({20, 10}), glm::ivec2(20, 10));

    rig.ui.setClearFrame(true);
    rig.frame([] {});
    // With clearing back on, all 320 * 240 pixels are black.
    EXPECT_EQ(rig.count({0, 0}, {320, 240}, COLOR::BLACK), 320 * 240);
}

TEST(UITest, ImagesAreCopiedWhenTheyHaveThreeChannels)
{
    struct Case {
        const char* name;
        int channels;
        glm::ivec2 pos;
        int copied;
    };
    // Only three channels are copied, clipped to the canvas: at (300, 230) just 20 by 10 of the 40
    // by 30 pixels land; four channels copy nothing.
    for (const Case& c : {Case{"inside", 3, {10, 20}, 40 * 30}, Case{"cut at the corner", 3, {300, 230}, 20 * 10},
                          Case{"four channels", 4, {10, 20}, 0}}) {
        UiRig rig;
        const ImageBuffer image = solidImage(40, 30, c.channels, 200);
        rig.frame([&] { rig.ui.Image(image, c.pos); });
        EXPECT_EQ(rig.count({0, 0}, {320, 240}, Color(200, 200, 200)), c.copied) << c.name;
    }
    UiRig rig;
    // An image whose file does not exist draws nothing.
    rig.frame([&] { rig.ui.Image(ImageBuffer("media/no-such-image.png"), {0, 0}); });
    EXPECT_EQ(rig.count({0, 0}, {320, 240}, COLOR::BLACK), 320 * 240);
}

TEST(UITest, ADisabledCanvasDrawsNothingAndLabelsKeepTheirPlace)
{
    UiRig rig;
    rig.renderer.setEnabled(false);
    rig.frame([&] { rig.ui.Label("hidden"); });
    rig.renderer.setEnabled(true);
    // A disabled canvas records no text.
    EXPECT_TRUE(rig.texts.empty());
    rig.frame([&] {
        rig.renderer.setEnabled(false);
        rig.ui.Label("hidden");
        rig.renderer.setEnabled(true);
        rig.ui.Label("shown");
    });
    // "shown" sits at the frame's start, so the hidden label took no line.
    EXPECT_EQ(rig.text("shown").pos, glm::ivec2(1, 2));
}

TEST(UITest, ScrolledListFrame)
{
    UiRig rig;
    int focus = 0;
    // Twelve frames, each followed by a step down, leave the focus on element 12 for the frame
    // compared with the golden image.
    for (int step = 0; step < 12; ++step) {
        drawTwentyElements(rig, focus);
        rig.ui.FocusNextElement();
    }
    drawTwentyElements(rig, focus);
    EXPECT_EQ(focus, 12);
    EXPECT_TRUE(matchesGolden(rig.renderer, "scrolled-list"));
}
