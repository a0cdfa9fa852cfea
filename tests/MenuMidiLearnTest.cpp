/*
 * These tests exercise the menu's MIDI learn dialog on a page of test parameters. LearnRig opens
 * the page and stands in for the application. Each delivered MidiLearnEvent switches whether
 * control-change input is buffered in the registry's MidiMapping. Pressing Enter on a control
 * opens the dialog at the next frame, and learn mode starts one pass later. The dialog shows the
 * buffered controller number. OK runs the dialog's action, binds the buffered controller to the
 * parameter and consumes the buffer, while Cancel and Exit leave the buffer as it is. Each close
 * sends a learn event turning learn mode off.
 */
#include "MenuSystem.h"

#include "Events.h"
#include "MidiMapping.h"
#include "Registry.h"
#include "UI.h"
#include "support/MenuRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The dialog's box, filled black over the page below, with its outline one pixel beyond.
constexpr glm::ivec2 DIALOG_TOP_LEFT{19, 19};
// The box spans x 19..300 and y 19..220 inclusive, since 19 + 282 = 301 and 19 + 202 = 221.
constexpr glm::ivec2 DIALOG_SIZE{282, 202};

// The page's title followed by its four controls, in focus order 0 to 3.
const std::vector<std::string> PAGE_TEXTS = {"AnimationTest", "Test Param Int: 0", "Test Param Float: 0.10",
                                             "Test Param Int: 0.10/0.20", "Test Param Int: 0/1"};

bool insideDialog(int x, int y)
{
    // Half-open bounds: x = 300 is inside, and x = 301 is outside.
    return x >= DIALOG_TOP_LEFT.x && x < DIALOG_TOP_LEFT.x + DIALOG_SIZE.x && y >= DIALOG_TOP_LEFT.y &&
           y < DIALOG_TOP_LEFT.y + DIALOG_SIZE.y;
}

// The test page opened on the menu path, with the application's side of learn mode: delivered
// learn events switch whether control-change input is buffered for learning.
class LearnRig : public MenuRig {
public:
    LearnRig()
    {
        // The handler mirrors the application: each delivered event is recorded, and it sets
        // whether controlChange buffers.
        bus.subscribe<MidiLearnEvent>([this](const MidiLearnEvent& event) {
            learnEvents.push_back(event.isActive);
            learning = event.isActive;
        });
        // The test page is pushed onto the menu path. Two passes draw it, after which the path
        // depth is 2.
        menu.appendStateToMenuPath(MenuState(0, [this] { menu.AnimationTest(); }, ""));
        pass();
        pass();
    }

    // A main-loop pass: the queued events are delivered before the frame.
    void loopPass()
    {
        // Events queued during the previous frame are delivered before this frame runs, so their
        // effects show one pass after they are sent.
        bus.processEvents();
        pass();
    }
    void controlChange(uint8_t channel, uint8_t control)
    {
        // Outside learn mode, input is dropped, as it would be without a learning dialog.
        if (learning)
            registry.midiMapping().bufferLastMidiInput(channel, control);
    }
    // Moves the focus down to the entry and draws the frame that shows it.
    void focus(int entry)
    {
        // The focus starts on control 0, so entry Down steps reach control entry.
        for (int i = 0; i < entry; ++i) {
            navigate(NavigationEvent::NavigationDown);
            loopPass();
        }
        loopPass();
    }
    // Opens the dialog from the focused control and draws its first frame.
    void openDialog()
    {
        // The first pass opens the dialog. The second delivers the learn event that starts
        // buffering, and draws the dialog.
        navigate(NavigationEvent::NavigationEnter);
        loopPass();
        loopPass();
    }
    std::vector<uint8_t> image() const { return renderer.image().pixels; }
    uint64_t controlId(int entry)
    {
        ::AnimationTest& test = registry.animationTest();
        // Entries 0 to 3 follow the page's control order. Any other entry reads past the array.
        const uint64_t ids[] = {test.intHandle.id(), test.floatHandle.id(), test.vec2Handle.id(),
                                test.ivec2Handle.id()};
        return ids[entry];
    }
    std::optional<MidiMapping::Destination> binding(uint8_t channel, uint8_t control)
    {
        MidiMapping& mapping = registry.midiMapping();
        // Returns nullopt when no binding exists for the pair.
        if (!mapping.hasLowQuality(channel, control))
            return std::nullopt;
        return mapping.getLowQuality(channel, control);
    }

    std::vector<bool> learnEvents;
    bool learning = false;
};

std::vector<std::string> dialogTexts(const std::string& subtitle, const std::string& number)
{
    return {"Midi Learn", subtitle, "move any slider", number, "OK", "Cancel"};
}

} // namespace

TEST(MenuMidiLearnTest, FramesWithoutAnEnteredControlLeaveThePathAndLearnModeAlone)
{
    struct Case {
        const char* name;
        std::function<void(LearnRig&)> input;
    };
    using N = NavigationEvent;
    for (const Case& c : {
             // None of these inputs enters a control. The path should stay at depth 2 and no learn
             // event should be sent.
             Case{"no input", [](LearnRig&) {}},
             Case{"down", [](LearnRig& rig) { rig.navigate(N::NavigationDown); }},
             Case{"up", [](LearnRig& rig) { rig.navigate(N::NavigationUp); }},
             Case{"encoder turned up", [](LearnRig& rig) { rig.widgets.up(0); }},
             Case{"second encoder turned down", [](LearnRig& rig) { rig.widgets.down(1); }},
             Case{"plane keys", [](LearnRig& rig) { rig.navigate(N::NavigationAuxDown); }},
             Case{"enter with the focus past the controls",
                  [](LearnRig& rig) {
                      *rig.focusOfLast() = 4;
                      // Focus 4 lies past the four controls, which are 0 to 3, so Enter has no
                      // control to open.
                      rig.navigate(N::NavigationEnter);
                  }},
             Case{"a request that was not triggered",
                  [](LearnRig& rig) { rig.menu.handleMidiContext(UI::AuxFuncResult{false, rig.controlId(0), "x"}); }},
         }) {
        LearnRig rig;
        ASSERT_EQ(rig.textList(), PAGE_TEXTS) << c.name;
        c.input(rig);
        rig.loopPass();
        rig.loopPass();
        EXPECT_EQ(rig.depth(), 2u) << c.name;
        EXPECT_TRUE(rig.learnEvents.empty()) << c.name;
        EXPECT_EQ(rig.textList().front(), "AnimationTest") << c.name;
        EXPECT_EQ(rig.textList().size(), PAGE_TEXTS.size()) << c.name;
    }
}

TEST(MenuMidiLearnTest, EnterOnAControlOpensTheDialogOverThePageForThatParameter)
{
    struct Case {
        int entry;
        std::string subtitle;
    };
    for (const Case& c : {Case{0, "Test Param Int"}, Case{1, "Test Param Float"}, Case{2, "Test Param Int"},
                          Case{3, "Test Param Int"}}) {
        const std::string name = "control " + std::to_string(c.entry);
        LearnRig rig;
        rig.focus(c.entry);
        const std::vector<uint8_t> page = rig.image();

        rig.navigate(NavigationEvent::NavigationEnter);
        rig.loopPass();
        EXPECT_EQ(rig.textList(), PAGE_TEXTS) << name << ": the dialog opens in the next frame";
        EXPECT_EQ(rig.depth(), 3u) << name;
        EXPECT_TRUE(rig.learnEvents.empty()) << name << ": learn mode starts with the next pass";

        rig.loopPass();
        EXPECT_EQ(rig.learnEvents, std::vector<bool>{true}) << name;
        EXPECT_EQ(rig.textList(), dialogTexts(c.subtitle, "")) << name;
        const std::vector<uint8_t> dialog = rig.image();
        int changedOutside = 0;
        int pageCovered = 0;
        // The image is 320 × 240 RGB with 3 bytes per pixel. For example, pixel (1, 1) starts at
        // byte (1 × 320 + 1) × 3 = 963. Pixels outside the box must be unchanged, and inside it at
        // least 100 must have changed to black.
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const size_t at = (static_cast<size_t>(y) * 320 + x) * 3;
                const bool same = std::equal(&page[at], &page[at] + 3, &dialog[at]);
                if (!insideDialog(x, y))
                    changedOutside += !same;
                else if (!same && rig.pixel({x, y}) == COLOR::BLACK)
                    ++pageCovered;
            }
        EXPECT_EQ(changedOutside, 0) << name << ": the page below stays around the dialog";
        EXPECT_GT(pageCovered, 100) << name << ": the page is covered inside the dialog";
        // A 6 × 192 strip inside the box must be all black, 1152 pixels in all.
        EXPECT_EQ(rig.count({24, 24}, {6, 192}, COLOR::BLACK), 6 * 192) << name << ": the dialog's margin is filled";

        // Learn mode is on at this point, so the controller is buffered. Enter then presses OK,
        // which has the focus when the dialog opens.
        rig.controlChange(1, 74);
        rig.navigate(NavigationEvent::NavigationEnter);
        rig.loopPass();
        rig.loopPass();
        const auto bound = rig.binding(1, 74);
        ASSERT_TRUE(bound) << name;
        EXPECT_EQ(bound->id, rig.controlId(c.entry)) << name;
        EXPECT_EQ(bound->elementIndex, 0) << name;
        // After the dialog closes, the page is drawn again with no trace of the dialog.
        EXPECT_EQ(rig.image(), page) << name << ": the page is drawn afresh once the dialog has gone";
    }
}

TEST(MenuMidiLearnTest, OkCancelAndExitEndLearnModeAndOnlyOkBindsTheBufferedControl)
{
    enum class Close { Ok, Cancel, Exit };
    struct Case {
        const char* name;
        std::optional<std::pair<uint8_t, uint8_t>> buffered;
        Close close;
        std::string shown;
        bool bound;
        bool bufferKept;
    };
    for (const Case& c : {
             // The columns give the expected result of each close. "bound" means a binding is
             // stored, and "bufferKept" means the buffered input remains valid. OK with input
             // binds it and clears the buffer. Cancel and Exit keep the input and bind nothing.
             Case{"OK with nothing buffered", std::nullopt, Close::Ok, "", false, false},
             Case{"OK with controller 74 on channel 1", std::pair<uint8_t, uint8_t>{1, 74}, Close::Ok, "74", true, false},
             Case{"Cancel with controller 74 on channel 1", std::pair<uint8_t, uint8_t>{1, 74}, Close::Cancel, "74",
                  false, true},
             Case{"Cancel with nothing buffered", std::nullopt, Close::Cancel, "", false, false},
             Case{"exit key with controller 74 on channel 1", std::pair<uint8_t, uint8_t>{1, 74}, Close::Exit, "74",
                  false, true},
         }) {
        LearnRig rig;
        rig.focus(1);
        const std::vector<uint8_t> page = rig.image();
        rig.openDialog();
        if (c.buffered)
            rig.controlChange(c.buffered->first, c.buffered->second);
        rig.loopPass();
        EXPECT_EQ(rig.textList(), dialogTexts("Test Param Float", c.shown)) << c.name;

        switch (c.close) {
        case Close::Ok:
            rig.navigate(NavigationEvent::NavigationEnter);
            break;
        case Close::Cancel:
            // Down moves the focus from OK to Cancel, and the following pass draws it before
            // Enter.
            rig.navigate(NavigationEvent::NavigationDown);
            rig.loopPass();
            rig.navigate(NavigationEvent::NavigationEnter);
            break;
        case Close::Exit:
            rig.navigate(NavigationEvent::NavigationExit);
            break;
        }
        // The dialog leaves the path in the first pass. The learn event that ends learn mode is
        // delivered in the second.
        rig.loopPass();
        EXPECT_EQ(rig.depth(), 2u) << c.name;
        rig.loopPass();
        EXPECT_EQ(rig.learnEvents, (std::vector<bool>{true, false})) << c.name;
        EXPECT_EQ(rig.image(), page) << c.name << ": back on the page";

        const auto bound = rig.binding(1, 74);
        EXPECT_EQ(bound.has_value(), c.bound) << c.name;
        if (bound) {
            EXPECT_EQ(bound->id, rig.controlId(1)) << c.name;
            EXPECT_EQ(bound->elementIndex, 0) << c.name;
        }
        const MidiMapping::MidiLearnData& learn = rig.registry.midiMapping().getLastMidiInput();
        EXPECT_EQ(learn.isValid, c.bufferKept) << c.name;
        if (c.bufferKept) {
            EXPECT_EQ(learn.channel, 1) << c.name;
            EXPECT_EQ(learn.note, 74) << c.name;
        }
    }
}

TEST(MenuMidiLearnTest, InputLeftByCancelIsShownByTheNextDialogUntilANewerOneArrives)
{
    LearnRig rig;
    rig.openDialog();
    // The input is buffered and then cancelled, so it is still in the buffer when the next dialog
    // opens.
    rig.controlChange(1, 74);
    rig.navigate(NavigationEvent::NavigationDown);
    rig.loopPass();
    rig.navigate(NavigationEvent::NavigationEnter);
    rig.loopPass();
    rig.loopPass();
    ASSERT_EQ(rig.depth(), 2u);
    EXPECT_FALSE(rig.binding(1, 74));

    struct Step {
        const char* name;
        std::optional<std::pair<uint8_t, uint8_t>> arrives;
        std::string shown;
    };
    rig.focus(2);
    rig.openDialog();
    // The first step shows the input left behind by Cancel. A newer control change replaces it,
    // and the newest input stays shown when nothing newer arrives.
    for (const Step& s : {Step{"the input left behind", std::nullopt, "74"},
                          Step{"a newer one", std::pair<uint8_t, uint8_t>{2, 10}, "10"},
                          Step{"nothing newer", std::nullopt, "10"}}) {
        if (s.arrives)
            rig.controlChange(s.arrives->first, s.arrives->second);
        rig.loopPass();
        EXPECT_EQ(rig.textList(), dialogTexts("Test Param Int", s.shown)) << s.name;
    }
    rig.navigate(NavigationEvent::NavigationEnter);
    rig.loopPass();
    rig.loopPass();
    EXPECT_EQ(rig.learnEvents, (std::vector<bool>{true, false, true, false}));
    // Only the input shown when OK is pressed is bound. The cancelled pair 1, 74 stays unbound.
    EXPECT_FALSE(rig.binding(1, 74)) << "only the newest input is bound";
    const auto bound = rig.binding(2, 10);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->id, rig.controlId(2));
    EXPECT_FALSE(rig.registry.midiMapping().getLastMidiInput().isValid);
}

TEST(MenuMidiLearnTest, ADialogsActionRunsOnOkBeforeTheBindingIsStored)
{
    struct Case {
        const char* name;
        bool ok;
    };
    for (const Case& c : {Case{"OK", true}, Case{"Cancel", false}}) {
        LearnRig rig;
        std::vector<bool> bufferSeenByAction;
        MidiMapping& mapping = rig.registry.midiMapping();
        const MenuSystem::MidiMappingDialogData data{
            .title = "Learn",
            .subtitle = "",
            .text = "turn a knob",
            .func = [&] { bufferSeenByAction.push_back(mapping.getLastMidiInput().isValid); },
            .parameterId = 42,
            .parameterElementIndex = 1,
        };
        // The dialog is pushed directly, not opened from a control, so no learn event turns learn
        // mode on. Only the closing false event is sent.
        rig.menu.appendStateToMenuPath(MenuState(0, [&rig, data] { rig.menu.MidiMappingDialog(data); }, ""));
        // The buffer is filled before the dialog opens, so the dialog shows controller 5 at its
        // first frame.
        mapping.bufferLastMidiInput(3, 5);
        rig.loopPass();
        rig.loopPass();
        EXPECT_EQ(rig.textList(), (std::vector<std::string>{"Learn", "turn a knob", "5", "OK", "Cancel"})) << c.name;
        if (!c.ok) {
            rig.navigate(NavigationEvent::NavigationDown);
            rig.loopPass();
        }
        rig.navigate(NavigationEvent::NavigationEnter);
        rig.loopPass();
        rig.loopPass();
        EXPECT_EQ(rig.depth(), 2u) << c.name;
        EXPECT_EQ(rig.learnEvents, std::vector<bool>{false}) << c.name;
        // Under OK, the action runs while the buffer is still valid, so it runs before the binding
        // consumes the buffer. Under Cancel, the action does not run.
        EXPECT_EQ(bufferSeenByAction, c.ok ? std::vector<bool>{true} : std::vector<bool>{}) << c.name;
        const auto bound = rig.binding(3, 5);
        EXPECT_EQ(bound.has_value(), c.ok) << c.name;
        if (bound) {
            // The binding takes the dialog's parameterId and parameterElementIndex, not those of a
            // page control.
            EXPECT_EQ(bound->id, 42u) << c.name;
            EXPECT_EQ(bound->elementIndex, 1) << c.name;
        }
    }
}
