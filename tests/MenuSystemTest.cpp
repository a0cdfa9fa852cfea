/*
 * Drives MenuSystem through a MenuRig: each case builds a fresh rig, changes the menu through bus
 * events, navigate, pressEdit, pressMedia or direct calls, and then runs passes (one frame each)
 * before reading the drawn texts, pixels, path depth, focused slot and active plane. Input given
 * before a pass is handled within it. New levels join the path at the end of the frame, and the
 * drawn highlight shows the previous frame's navigation. The fsync and fdatasync overrides let the
 * screenshot test count flushes to disk without preventing them.
 */
#include "MenuSystem.h"

#include "DeviceController.h"
#include "EventBus.h"
#include "Events.h"
#include "ImageBuffer.h"
#include "InputConfig.h"
#include "PlaybackOperator.h"
#include "Registry.h"
#include "StbRenderer.h"
#include "UI.h"
#include "support/GoldenImage.h"
#include "support/MenuRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Atomic, so flushes requested from any thread are counted without a data race.
std::atomic<int> s_diskFlushes{0};

} // namespace

// Count the flushes to disk the code asks for; they still take place.
extern "C" int fsync(int fd)
{
    // Defined with C linkage, this replaces the C library's fsync for the whole test binary. It
    // forwards through a raw syscall rather than calling fsync again, which would recurse into
    // itself.
    ++s_diskFlushes;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    ++s_diskFlushes;
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

TEST(MenuSystemTest, PathsSplitIntoTheirNamesAndSlotsIntoButtonNames)
{
    struct Case {
        std::string path;
        std::vector<std::string> names;
    };
    for (const Case& c : {
             // Empty, "." and ".." components are dropped, while names that only contain dots,
             // such as "..a" and "b.", are kept whole.
             Case{"../videos/live/a.mp4", {"videos", "live", "a.mp4"}},
             Case{"../shaders/generative/b.frag", {"shaders", "generative", "b.frag"}},
             Case{"", {}},
             Case{"/", {}},
             Case{"../..", {}},
             Case{"a//b/./c/", {"a", "b", "c"}},
             Case{"..a/b.", {"..a", "b."}},
         })
        EXPECT_EQ(MenuSystem::splitPath(c.path), c.names) << "\"" << c.path << "\"";

    struct Name {
        int slotId;
        std::string name;
    };
    // Bank letter is slotId / 16 and button is slotId % 16 + 1: 15 gives A16, 16 gives B1, and 127
    // gives 7 -> H and 16 -> H16. A negative id gives an empty name.
    for (const Name& n : {Name{-1, ""}, Name{0, "A1"}, Name{15, "A16"}, Name{16, "B1"}, Name{127, "H16"}})
        EXPECT_EQ(MenuSystem::mediaButtonNameFromSlotId(n.slotId), n.name) << n.slotId;
}

TEST(MenuSystemTest, LevelsOpenInTheNextFrameAndExitReturnsToTheFocusLeftBehind)
{
    MenuRig rig;
    rig.pass();
    // The exit is given at depth 1, the startup page alone.
    rig.navigate(NavigationEvent::NavigationExit);
    rig.pass();
    EXPECT_EQ(rig.depth(), 1u) << "exit at a root page does nothing";
    EXPECT_EQ(rig.pixel({10, 10}), logoColor(10, 10)) << "the startup page is still drawn";

    // Inner pages are built first so their parents can name them. The map ties an entry's text to
    // the page it opens.
    const auto third = listPage(rig, {"x", "y"});
    const auto second = listPage(rig, {"p", "q", "r"}, {{"q", third}});
    rig.menu.appendStateToMenuPath(MenuState(0, listPage(rig, {"one", "two", "three"}, {{"two", second}}), ""));
    EXPECT_EQ(rig.depth(), 1u) << "a queued level waits for the end of a frame";
    rig.pass();
    EXPECT_EQ(rig.depth(), 2u);
    // During that pass the startup page was still the page drawn.
    EXPECT_FALSE(rig.drew("one")) << "the frame that appended it drew the page before";

    struct Step {
        const char* name;
        std::vector<NavigationEvent::Type> events;
        std::vector<std::string> texts;
        std::string highlighted;
        size_t depthAfter;
    };
    using N = NavigationEvent;
    // Each row's events are sent before its pass. The highlight drawn in a pass still shows the
    // state before those events, while depth is read after the pass. So "down" still draws "one",
    // and the next row draws "two" and has opened the sub-menu by its end.
    for (const Step& s : {
             Step{"first level drawn", {}, {"one", "two", "three"}, "one", 2},
             Step{"down", {N::NavigationDown}, {"one", "two", "three"}, "one", 2},
             Step{"enter on a sub-menu", {N::NavigationEnter}, {"one", "two", "three"}, "two", 3},
             Step{"second level drawn", {}, {"p", "q", "r"}, "p", 3},
             Step{"down twice in a frame moves once", {N::NavigationDown, N::NavigationDown}, {"p", "q", "r"}, "p", 3},
             Step{"enter opens the third level", {N::NavigationEnter}, {"p", "q", "r"}, "q", 4},
             Step{"third level drawn", {N::NavigationDown}, {"x", "y"}, "x", 4},
             Step{"exit", {N::NavigationExit}, {"x", "y"}, "y", 3},
             Step{"second level keeps its focus", {N::NavigationExit}, {"p", "q", "r"}, "q", 2},
             Step{"first level keeps its focus", {N::NavigationUp, N::NavigationDown}, {"one", "two", "three"}, "two", 2},
             Step{"down wins over up", {}, {"one", "two", "three"}, "three", 2},
         }) {
        for (N::Type type : s.events)
            rig.navigate(type);
        rig.pass();
        EXPECT_EQ(rig.textList(), s.texts) << s.name;
        EXPECT_EQ(rig.highlighted(), s.highlighted) << s.name;
        EXPECT_EQ(rig.depth(), s.depthAfter) << s.name;
    }
}

TEST(MenuSystemTest, ALevelOpenedWhereAFreedOneLayStartsWithItsListAtTheTop)
{
    MenuRig rig;
    std::vector<std::string> longEntries;
    std::vector<std::string> otherEntries;
    for (int i = 0; i < 20; ++i) {
        longEntries.push_back("long " + std::to_string(i));
        otherEntries.push_back("other " + std::to_string(i));
    }
    // A page without a list of its own, which opens the other list when asked.
    bool openOther = false;
    // A root page with no list that queues the other list once when openOther is set.
    // std::exchange clears the flag so it does not queue it again on every frame.
    rig.menu.appendStateToMenuPath(MenuState(0, [&] {
        if (std::exchange(openOther, false))
            rig.menu.SpinBoxMenu(listPage(rig, otherEntries));
    }, ""));
    rig.pass();
    // SpinBoxMenu queues a level. The first pass opens it and the second draws it.
    rig.menu.SpinBoxMenu(listPage(rig, longEntries));
    rig.pass();
    rig.pass();
    // Records where the long list's focus value lives, so the test can tell whether the new
    // level's focus reuses that storage.
    const int* freedFocus = rig.focusOfLast();
    for (int i = 0; i < 15; ++i) {
        rig.navigate(NavigationEvent::NavigationDown);
        rig.pass();
    }
    // The drawn highlight lags one pass, so after 15 downs it takes this extra pass to show "long
    // 15".
    rig.pass();
    ASSERT_EQ(rig.highlighted(), "long 15");
    ASSERT_FALSE(rig.drew("long 0")) << "the long list is scrolled";

    rig.navigate(NavigationEvent::NavigationExit);
    rig.pass();
    openOther = true;
    // The page queues the other list during this pass. The next pass opens it, and the one after
    // draws it.
    rig.pass();
    rig.pass();
    // The path holds the startup page, the list-less page and the other list.
    ASSERT_EQ(rig.depth(), 3u);
    // The check only means something when the new level's focus occupies the freed level's
    // address, so any other placement skips the test.
    if (rig.focusOfLast() != freedFocus)
        GTEST_SKIP() << "the allocator placed the new level elsewhere (as a sanitizer's quarantine does)";
    EXPECT_EQ(rig.highlighted(), "other 0");
    EXPECT_EQ(rig.textList().at(0), "other 0") << "the new list is not scrolled like the freed one";
}

TEST(MenuSystemTest, PagesThatLeaveTheirLevelWhileRunningFinishTheirFrame)
{
    struct Case {
        const char* name;
        std::function<void(MenuRig&)> act;
        size_t depthAfter;
        MenuSystem::MenuType typeAfter;
        std::string drawnNext;
    };
    // Queues a one-entry level from inside the running page.
    const auto queueNext = [](MenuRig& rig) { rig.menu.SpinBoxMenu(listPage(rig, {"next"})); };
    for (const Case& c : {
             Case{"goes up and queues: replaced by the queued level",
                  [&](MenuRig& rig) {
                      rig.menu.goUpHierachy();
                      queueNext(rig);
                  },
                  3, MenuSystem::MT_InfoMenu, "next"},
             Case{"queues while an edit button installs a root: queued behind the root",
                  [&](MenuRig& rig) {
                      rig.pressEdit(1);
                      queueNext(rig);
                  },
                  2, MenuSystem::MT_ControlMenu, "next"},
             Case{"resets the menu while running", [](MenuRig& rig) { rig.menu.reset(); }, 1,
                  MenuSystem::MT_StartupScreen, ""},
         }) {
        MenuRig rig;
        // Edit button 5 installs the performance page as the root. The "keep" level opened above
        // it puts the test page at depth 3.
        rig.pressEdit(5);
        rig.pass();
        rig.menu.appendStateToMenuPath(MenuState(0, listPage(rig, {"keep"}), ""));
        rig.pass();
        bool acted = false;
        std::string tail = "drawn after acting";
        rig.menu.appendStateToMenuPath(MenuState(
            0,
            [&, tail] {
                rig.ui.BeginList(rig.focusOfLast());
                rig.ui.Action("before");
                // The action runs only in the first frame that draws the page, which is the pass
                // after the one that opened it.
                if (!acted) {
                    acted = true;
                    c.act(rig);
                }
                // The page goes on with its own captured state after its level has left the path.
                rig.ui.Action(tail);
                rig.ui.EndList();
            },
            ""));
        rig.pass();
        ASSERT_EQ(rig.depth(), 3u) << c.name;
        rig.navigate(NavigationEvent::NavigationDown);
        rig.pass();
        // The page finishes the frame in which it left its level: both items are drawn, while
        // depth and page type already show the change.
        EXPECT_EQ(rig.textList(), (std::vector<std::string>{"before", tail})) << c.name;
        EXPECT_EQ(rig.depth(), c.depthAfter) << c.name;
        EXPECT_EQ(rig.menu.currentMenuType(), c.typeAfter) << c.name;
        rig.pass();
        // The following pass draws whatever took the level's place: the queued list, or the
        // startup logo after a reset.
        if (c.drawnNext.empty())
            EXPECT_EQ(rig.pixel({10, 10}), logoColor(10, 10)) << c.name << ": the startup page is back";
        else
            EXPECT_EQ(rig.textList(), std::vector<std::string>{c.drawnNext}) << c.name;
    }
}

TEST(MenuSystemTest, EditButtonsInstallTopLevelPagesAtTheirRoot)
{
    struct Case {
        const char* name;
        MenuSystem::MenuType from;
        bool fromSubLevel;
        int button;
        MenuSystem::MenuType to;
        size_t depth;
    };
    using M = MenuSystem;
    for (const Case& c : {
             // Buttons 0 to 5 pick SRC, control, effects, output, settings and performance.
             // Pressing from a sub-level removes that level, leaving only the root.
             Case{"SRC from the performance page", M::MT_InfoMenu, false, 0, M::MT_SourceMenu, 1},
             Case{"SRC from inside SRC returns to its root", M::MT_SourceMenu, true, 0, M::MT_SourceMenu, 1},
             Case{"control", M::MT_StartupScreen, false, 1, M::MT_ControlMenu, 1},
             Case{"effects", M::MT_StartupScreen, false, 2, M::MT_FxMenu, 1},
             Case{"output", M::MT_StartupScreen, false, 3, M::MT_OutputMenu, 1},
             Case{"settings", M::MT_StartupScreen, false, 4, M::MT_SettingsMenu, 1},
             Case{"performance", M::MT_StartupScreen, false, 5, M::MT_InfoMenu, 1},
             Case{"its own page again returns to the root", M::MT_OutputMenu, true, 3, M::MT_OutputMenu, 1},
             Case{"button 6 changes nothing", M::MT_FxMenu, true, 6, M::MT_FxMenu, 2},
             Case{"button 7 changes nothing", M::MT_FxMenu, true, 7, M::MT_FxMenu, 2},
             Case{"other ids change nothing", M::MT_FxMenu, true, 99, M::MT_FxMenu, 2},
         }) {
        MenuRig rig;
        rig.menu.setMenu(c.from);
        if (c.fromSubLevel) {
            rig.menu.appendStateToMenuPath(MenuState(0, listPage(rig, {"sub"}), ""));
            rig.pass();
        }
        // Every press prints its id, including the ids that change nothing.
        testing::internal::CaptureStdout();
        rig.pressEdit(c.button);
        rig.pass();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "editButtonId: " + std::to_string(c.button) + "\n") << c.name;
        EXPECT_EQ(rig.menu.currentMenuType(), c.to) << c.name;
        EXPECT_EQ(rig.depth(), c.depth) << c.name;
    }

    MenuRig rig;
    // Neither value has a page, so both calls leave the startup page in place.
    rig.menu.setMenu(MenuSystem::MT_AnimationTest);
    rig.menu.setMenu(static_cast<MenuSystem::MenuType>(42));
    EXPECT_EQ(rig.menu.currentMenuType(), MenuSystem::MT_StartupScreen) << "no page for these values";
    rig.pass();
    for (const auto& [button, title] : {std::pair{1, "CTL"}, std::pair{2, "FX"}}) {
        // The press comes before the capture. Of the two passes, the first installs the page and
        // the second draws its title.
        rig.pressEdit(button);
        testing::internal::CaptureStdout();
        rig.pass();
        rig.pass();
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(rig.textList().empty()) << title;
        EXPECT_EQ(rig.textList().front(), title) << "edit button " << button << " opens its page";
    }
}

TEST(MenuSystemTest, MediaButtonsFocusTheSlotAndTakeTheActivePlaneFromIt)
{
    struct Case {
        const char* name;
        std::vector<int> pressed;
        bool onSourceSubLevel;
        int editButton;
        int focusAfter;
        int planeAfter;
        MenuSystem::MenuType typeAfter;
        size_t depthAfter;
    };
    using M = MenuSystem;
    // Slot 5 is empty; 20 is on plane 2, 40 on plane 3, 41 holds a plane that does not exist.
    for (const Case& c : {
             // The press on an empty slot ends the handling of the frame, so the edit button
             // pressed after it is ignored too.
             Case{"empty slot: focused, edit button ignored", {5}, false, 2, 5, 0, M::MT_InfoMenu, 1},
             Case{"assigned slot on another page", {20}, false, -1, 20, 2, M::MT_InfoMenu, 1},
             Case{"assigned slot with an edit button", {20}, false, 3, 20, 2, M::MT_OutputMenu, 1},
             // At the slot's source: the video root, for the video without a file that assign() gives.
             Case{"on a SRC sub-level SRC reopens", {40}, true, -1, 40, 3, M::MT_SourceMenu, 2},
             Case{"an empty slot ends the handling", {20, 5, 40}, false, -1, 5, 2, M::MT_InfoMenu, 1},
             Case{"slot ids outside the banks are passed over", {500, -3, 20}, false, -1, 20, 2, M::MT_InfoMenu, 1},
             Case{"a plane that does not exist is not taken", {41}, false, -1, 41, 0, M::MT_InfoMenu, 1},
         }) {
        MenuRig rig;
        rig.assign(20, 2);
        rig.assign(40, 3);
        rig.assign(41, 9);
        // Every case starts with the focus on slot 7, so each row's focus shows the effect of its
        // own presses.
        rig.registry.inputMappings().setFocusedMediaSlot(7);
        rig.menu.setMenu(c.onSourceSubLevel ? M::MT_SourceMenu : M::MT_InfoMenu);
        if (c.onSourceSubLevel) {
            rig.menu.appendStateToMenuPath(MenuState(0, listPage(rig, {"sub"}), "live"));
            rig.pass();
        }
        for (int slotId : c.pressed)
            rig.pressMedia(slotId);
        if (c.editButton >= 0)
            rig.pressEdit(c.editButton);
        testing::internal::CaptureStdout();
        rig.pass();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.focusedSlot(), c.focusAfter) << c.name;
        EXPECT_EQ(rig.menu.activeOutputPlane().planeId, c.planeAfter) << c.name;
        EXPECT_EQ(rig.menu.currentMenuType(), c.typeAfter) << c.name;
        EXPECT_EQ(rig.depth(), c.depthAfter) << c.name;
    }

    MenuRig rig;
    rig.assign(20, 2);
    struct Focus {
        int slotId;
        int focusedPlane;
    };
    for (const Focus& f : {Focus{20, 2}, Focus{5, -1}, Focus{-1, -1}}) {
        rig.registry.inputMappings().setFocusedMediaSlot(f.slotId);
        rig.pass();
        // The focused plane follows the plane of the focused slot after a pass: 2 for slot 20, and
        // -1 for an empty slot or for no focus.
        EXPECT_EQ(rig.registry.inputMappings().focusedPlane, f.focusedPlane) << "focus on " << f.slotId;
    }
}

TEST(MenuSystemTest, AuxKeysSwitchThePlaneOnlyOnTheEffectsAndOutputPages)
{
    struct Case {
        const char* name;
        MenuSystem::MenuType page;
        std::vector<std::pair<int, int>> slots;
        int startPlane;
        NavigationEvent::Type key;
        int planeAfter;
        int focusAfter;
    };
    using M = MenuSystem;
    using N = NavigationEvent;
    // Every one of the 128 slots is assigned, so when the plane changes there is no empty slot to
    // move to.
    std::vector<std::pair<int, int>> everySlotOnPlane0;
    for (int slot = 0; slot < 128; ++slot)
        everySlotOnPlane0.emplace_back(slot, 0);
    // Every case starts with the focus on slot 99.
    for (const Case& c : {
             // Planes run from 0 to 3. Down on plane 3 and up on plane 0 stay put, and the focus
             // is kept.
             Case{"down on the last plane", M::MT_FxMenu, {{10, 3}}, 3, N::NavigationAuxDown, 3, 99},
             Case{"up on the first plane", M::MT_OutputMenu, {{10, 0}}, 0, N::NavigationAuxUp, 0, 99},
             Case{"lowest slot of the new plane", M::MT_FxMenu, {{40, 1}, {5, 1}, {2, 0}}, 0, N::NavigationAuxDown, 1, 5},
             Case{"up to a plane", M::MT_OutputMenu, {{70, 2}, {33, 1}}, 3, N::NavigationAuxUp, 2, 70},
             Case{"no slot on it and one empty", M::MT_FxMenu, {{3, 0}}, 0, N::NavigationAuxDown, 1, -1},
             Case{"no slot on it and none empty", M::MT_FxMenu, everySlotOnPlane0, 0, N::NavigationAuxDown, 1, 99},
             Case{"control page", M::MT_ControlMenu, {{5, 1}}, 0, N::NavigationAuxDown, 0, 99},
             Case{"settings page", M::MT_SettingsMenu, {{5, 1}}, 0, N::NavigationAuxDown, 0, 99},
             Case{"source page", M::MT_SourceMenu, {{5, 1}}, 0, N::NavigationAuxDown, 0, 99},
             Case{"performance page", M::MT_InfoMenu, {{5, 1}}, 0, N::NavigationAuxDown, 0, 99},
         }) {
        MenuRig rig;
        for (const auto& [slot, plane] : c.slots)
            rig.assign(slot, plane);
        // The start plane is taken from a slot on it, as the panel's media button does.
        rig.assign(127, c.startPlane);
        rig.pressMedia(127);
        rig.pass();
        ASSERT_EQ(rig.menu.activeOutputPlane().planeId, c.startPlane) << c.name;
        rig.registry.inputMappings().setFocusedMediaSlot(99);
        rig.menu.setMenu(c.page);
        // The pages are set as roots with a level on top, so the keys are tried on a sub-level.
        rig.menu.appendStateToMenuPath(MenuState(0, listPage(rig, {"sub"}), ""));
        rig.pass();
        rig.navigate(c.key);
        rig.pass();
        EXPECT_EQ(rig.menu.activeOutputPlane().planeId, c.planeAfter) << c.name;
        EXPECT_EQ(rig.focusedSlot(), c.focusAfter) << c.name;
    }
}

TEST(MenuSystemTest, BankChangesFocusTheSameButtonOfTheNewBankAndShowTheStripForItsDuration)
{
    // The startup page without its logo draws nothing of its own.
    MenuRig rig(Logo::Missing);
    rig.registry.inputMappings().setFocusedMediaSlot(5);
    rig.bus.publish(BankChangeEvent(2));
    rig.bus.publish(BankChangeEvent(3));
    rig.pass();
    // Only bank 3 counts. Its focus keeps button 6 (index 5) of the previous focus, so it becomes
    // 3 * 16 + 5 = 53.
    EXPECT_EQ(rig.registry.inputMappings().focusedBank, 3) << "the last change of a frame counts";
    EXPECT_EQ(rig.focusedSlot(), 3 * 16 + 5);
    EXPECT_EQ(rig.countNotBlack(), 0) << "the overlay is first drawn in the next frame";

    // Bank boxes of 35 pixels at x = 2 + 40 b, y = 197; the current one is filled.
    const auto boxInside = [](int bank) { return glm::ivec2(2 + bank * 40 + 30, 197 + 30); };
    struct Step {
        const char* name;
        int elapsedMs;
        std::vector<int> events;
        bool stripShown;
        int focusedBank;
    };
    // The strip lasts 600 ms from the clock value at which the change arrived. It is still drawn
    // at 599 ms and gone at 600 ms. Banks 8 and -1 lie outside 0 to 7 and change nothing.
    for (const Step& s : {
             Step{"drawn in the next frame", 599, {}, true, 3},
             Step{"banks outside the eight are passed over", 599, {8, -1}, true, 3},
             Step{"gone after 600 ms", 600, {}, false, 3},
         }) {
        rig.clock.set(std::chrono::milliseconds(s.elapsedMs));
        for (int bank : s.events)
            rig.bus.publish(BankChangeEvent(bank));
        rig.pass();
        EXPECT_EQ(rig.registry.inputMappings().focusedBank, s.focusedBank) << s.name;
        // The strip names the focused bank by letter, so "D" stands for bank 3.
        EXPECT_EQ(rig.drew("D"), s.stripShown) << s.name;
        EXPECT_EQ(rig.pixel(boxInside(3)), s.stripShown ? COLOR::WHITE : COLOR::BLACK) << s.name;
        EXPECT_EQ(rig.pixel(boxInside(2)), COLOR::BLACK) << s.name;
    }
}

TEST(MenuSystemTest, PopupsReplaceTheRunningOverlayInTheNextFrame)
{
    MenuRig rig;
    rig.menu.setMenu(MenuSystem::MT_ControlMenu);
    rig.bus.publish(BankChangeEvent(1));
    rig.pass();
    rig.pass();
    // The strip for bank 1 is drawn with "B".
    ASSERT_TRUE(rig.drew("B")) << "the bank strip runs";

    rig.menu.showPopupMessage("");
    rig.pass();
    EXPECT_TRUE(rig.drew("B")) << "an empty popup starts nothing";

    rig.clock.set(std::chrono::milliseconds(300));
    // A NoMedia playback event carries a message that is shown as a popup.
    rig.bus.publish(PlaybackEvent(PlaybackEvent::NoMedia, "Mediaslot empty"));
    rig.pass();
    EXPECT_TRUE(rig.drew("B")) << "the popup starts at the end of the frame";
    EXPECT_FALSE(rig.drew("Mediaslot empty"));

    struct Step {
        int elapsedMs;
        bool popupShown;
    };
    // The popup starts at 300 ms and lasts 600 ms, so it is shown at 899 ms and gone at 900 ms.
    // The bank strip, which started earlier, is not drawn again.
    for (const Step& s : {Step{300, true}, Step{899, true}, Step{900, false}}) {
        rig.clock.set(std::chrono::milliseconds(s.elapsedMs));
        rig.pass();
        EXPECT_EQ(rig.drew("Mediaslot empty"), s.popupShown) << s.elapsedMs;
        EXPECT_FALSE(rig.drew("B")) << s.elapsedMs << ": the bank strip was replaced";
    }
}

TEST(MenuSystemTest, FrameRateIsShownOnlyWhenOnAndBelow59)
{
    struct Case {
        bool showFPS;
        float fps;
        bool shown;
    };
    for (const Case& c : {Case{true, 58.9f, true}, Case{true, 59.0f, false}, Case{true, 12.0f, true},
                          Case{false, 12.0f, false}}) {
        MenuRig rig;
        rig.registry.settings().showFPS = c.showFPS;
        rig.registry.settings().currentFps = c.fps;
        rig.pass();
        // The number is truncated toward zero, so 58.9 is drawn as "58 fps". 59.0 is not drawn at
        // all.
        const std::string text = std::to_string(static_cast<int>(c.fps)) + " fps";
        EXPECT_EQ(rig.drew(text), c.shown) << c.showFPS << " " << c.fps;
    }
}

TEST(MenuSystemTest, ScreenshotsHoldTheirWholeFrameUnderTheLocalTimeAndReportAFailedWrite)
{
    const char* previousTz = std::getenv("TZ");
    const std::string savedTz = previousTz ? previousTz : "";
    // The file name is built from local time, so TZ is fixed to UTC here and restored when the
    // test ends.
    setenv("TZ", "UTC", 1);
    tzset();

    MenuRig rig;
    rig.wallTime = std::chrono::system_clock::from_time_t(1772600767); // 2026-03-04 05:06:07 UTC
    const std::string name = "2026-03-04-05-06-07.png";
    rig.registry.settings().showFPS = true;
    rig.registry.settings().currentFps = 20.0f;
    rig.bus.publish(BankChangeEvent(4));
    // This pass starts the bank 4 overlay, so the screenshots include it.
    rig.pass();

    rig.navigate(NavigationEvent::Screenshot);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    rig.pass();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Screenshot " + name + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not write screenshot " + name + "\n");
    // Without a screenshots folder the name is still printed, the write fails, and the failure is
    // reported on stderr.
    EXPECT_FALSE(std::filesystem::exists(rig.work / "screenshots")) << "the folder is not created";

    std::filesystem::create_directory(rig.work / "screenshots");
    struct Shot {
        const char* name;
        std::function<void()> before;
    };
    for (const Shot& s : {Shot{"page, frame rate and overlay", [] {}},
                          Shot{"the same second replaces it", [&] {
                                   rig.registry.settings().showFPS = false;
                                   // Adding 900 ms stays within the same second, so the name is
                                   // the same and the second shot replaces the first. The folder
                                   // then holds a single file.
                                   rig.wallTime += std::chrono::milliseconds(900);
                               }}}) {
        s.before();
        rig.navigate(NavigationEvent::Screenshot);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        s_diskFlushes = 0;
        rig.pass();
        const int flushes = s_diskFlushes;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Screenshot " + name + "\n") << s.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << s.name;
        // Writing the shot asks for no fsync or fdatasync at all.
        EXPECT_EQ(flushes, 0) << s.name << ": the render loop does not wait for the card";
        const ImageBuffer saved((rig.work / "screenshots" / name).string());
        ASSERT_TRUE(saved.isValid) << s.name;
        ASSERT_EQ(saved.channels, 3) << s.name;
        // The saved PNG matches the renderer's frame byte for byte, overlay included.
        EXPECT_TRUE(std::equal(rig.renderer.image().pixels.begin(), rig.renderer.image().pixels.end(), saved.data))
            << s.name;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rig.work / "screenshots"), {}), 1) << s.name;
    }
    // Bank 4 is drawn as "E". The frame rate is missing because showFPS was cleared before the
    // second shot.
    EXPECT_TRUE(rig.drew("E")) << "the second shot holds the bank overlay of its frame";
    EXPECT_FALSE(rig.drew("20 fps"));

    if (previousTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(MenuSystemTest, ClearSlotRemovesTheFocusedSlotAndGoesUp)
{
    struct Case {
        const char* name;
        int focus;
        std::vector<int> remaining;
    };
    for (const Case& c : {Case{"focused slot", 5, {6}}, Case{"no focus", -1, {5, 6}}}) {
        MenuRig rig;
        rig.assign(5, 1);
        rig.assign(6, 1);
        rig.registry.inputMappings().setFocusedMediaSlot(c.focus);
        rig.menu.setMenu(MenuSystem::MT_SourceMenu);
        // The page's only item calls ClearSlot. After Enter, the next pass activates it.
        rig.menu.appendStateToMenuPath(MenuState(0,
                                                 [&rig] {
                                                     rig.ui.BeginList(rig.focusOfLast());
                                                     if (rig.ui.Action("Clear"))
                                                         rig.menu.ClearSlot();
                                                     rig.ui.EndList();
                                                 },
                                                 ""));
        rig.pass();
        rig.navigate(NavigationEvent::NavigationEnter);
        rig.pass();
        // ClearSlot also goes up, from the level back to the SRC root, even when no slot was
        // removed.
        EXPECT_EQ(rig.depth(), 1u) << c.name;
        std::vector<int> remaining;
        for (const auto& [slot, config] : rig.registry.inputMappings().mediaSlots())
            remaining.push_back(slot);
        // The expected lists are in ascending slot order, the order in which the mappings list the
        // remaining slots.
        EXPECT_EQ(remaining, c.remaining) << c.name;
    }
}

TEST(MenuSystemTest, StartupPageShowsTheThreeChannelLogoAtTheOrigin)
{
    struct Case {
        const char* name;
        Logo logo;
        bool drawn;
    };
    // Only a three-channel logo is drawn. A logo with alpha, or a missing logo, leaves the page
    // black.
    for (const Case& c : {Case{"RGB logo", Logo::Rgb, true}, Case{"logo with alpha", Logo::Rgba, false},
                          Case{"missing logo", Logo::Missing, false}}) {
        MenuRig rig(c.logo);
        rig.pass();
        EXPECT_EQ(rig.menu.currentMenuType(), MenuSystem::MT_StartupScreen) << c.name;
        EXPECT_TRUE(rig.textList().empty()) << c.name;
        if (!c.drawn) {
            EXPECT_EQ(rig.countNotBlack(), 0) << c.name;
            continue;
        }
        for (const glm::ivec2 p : {glm::ivec2(0, 0), glm::ivec2(199, 0), glm::ivec2(0, 119), glm::ivec2(120, 77)})
            EXPECT_EQ(rig.pixel(p), logoColor(p.x, p.y)) << c.name << " at " << p.x << "," << p.y;
        // The two regions, 120 x 240 and 200 x 120, cover everything outside a 200 x 120 logo.
        // 52800 black pixels out of 76800 means the rest of the canvas is black.
        EXPECT_EQ(rig.count({200, 0}, {120, 240}, COLOR::BLACK) + rig.count({0, 120}, {200, 120}, COLOR::BLACK),
                  320 * 240 - LOGO_WIDTH * LOGO_HEIGHT)
            << c.name;
        EXPECT_TRUE(matchesGolden(rig.renderer, "menu-startup"));
    }

    MenuRig rig;
    rig.pressEdit(5);
    testing::internal::CaptureStdout();
    rig.pass();
    testing::internal::GetCapturedStdout();
    // Reset leaves the performance page, and the logo is drawn again on the next pass.
    rig.menu.reset();
    rig.pass();
    EXPECT_EQ(rig.menu.currentMenuType(), MenuSystem::MT_StartupScreen) << "reset returns to the startup page";
    EXPECT_EQ(rig.pixel({50, 50}), logoColor(50, 50));
}

TEST(MenuSystemTest, PerformancePageShowsHeadlessNoticeOrMixersAndTheBankAssignment)
{
    {
        MenuRig rig;
        rig.menu.setMenu(MenuSystem::MT_InfoMenu);
        rig.pass();
        ASSERT_EQ(rig.textList(), (std::vector<std::string>{"Performance menu disabled", "in headless mode."}));
        const int lineHeight = rig.texts[0].style.lineHeight;
        // With no output connected, two centred lines are drawn: the first at y = 102, the second
        // one line height plus 2 pixels below it.
        EXPECT_EQ(rig.texts[0].pos, glm::ivec2(160, 2 + 100));
        EXPECT_EQ(rig.texts[1].pos, glm::ivec2(160, 2 + 100 + lineHeight + 2));
        EXPECT_EQ(rig.texts[0].style.align, CENTER);
        EXPECT_EQ(rig.texts[0].style.font, BDF::TEXTSTYLE::MENU_ITEM.font);
        for (Color plane : {COLOR::PLANE_0, COLOR::PLANE_1, COLOR::PLANE_2, COLOR::PLANE_3})
            EXPECT_EQ(rig.count({0, 0}, {320, 240}, plane), 0) << "no plane is drawn";
    }

    MenuRig rig;
    // Connecting output 1 shows the mixers, and bank 2 becomes the bank shown.
    rig.registry.settings().hdmiOutputs[1].connected = true;
    rig.registry.inputMappings().focusedBank = 2;
    // Slot 35 is button 4 of bank 2 on plane 2, and slot 39 is button 8 on plane 0. Slot 51 lies
    // in bank 3, so it does not appear.
    rig.assign(2 * 16 + 3, 2);
    rig.assign(2 * 16 + 7, 0);
    rig.assign(3 * 16 + 3, 1);
    rig.menu.setMenu(MenuSystem::MT_InfoMenu);
    rig.pass();

    // Each mixer takes the 136x64 box right of its corner, in its plane's colour only.
    const glm::ivec2 corners[4] = {{174, 106}, {10, 106}, {174, 24}, {10, 24}};
    const Color colors[4] = {COLOR::PLANE_0, COLOR::PLANE_1, COLOR::PLANE_2, COLOR::PLANE_3};
    for (int box = 0; box < 4; ++box)
        for (int plane = 0; plane < 4; ++plane)
            EXPECT_EQ(rig.count(corners[box], {136, 65}, colors[plane]) > 0, box == plane)
                << "box " << box << ", colour of plane " << plane;

    // The assignment squares of buttons 1 to 8 are 16x16 from (64 + offset, 184).
    const auto square = [](int button) {
        // Buttons are 24 pixels apart, with a wider 32-pixel gap between buttons 4 and 5. The
        // point sampled is the square's centre.
        static const int offsets[8] = {-2, 22, 46, 70, 102, 126, 150, 174};
        return glm::ivec2(64 + offsets[button] + 8, 184 + 8);
    };
    const std::vector<std::pair<int, Color>> expected = {
        {0, COLOR::BLACK}, {3, COLOR::PLANE_2}, {6, COLOR::BLACK}, {7, COLOR::PLANE_0}};
    for (const auto& [button, color] : expected)
        EXPECT_EQ(rig.pixel(square(button)), color) << "button " << button + 1;
    EXPECT_TRUE(rig.drew("BANK"));
    // "C" names the shown bank 2.
    EXPECT_TRUE(rig.drew("C"));
    EXPECT_TRUE(matchesGolden(rig.renderer, "menu-performance"));

    // Changing only the staged plane of slot 35 recolours its square on the next pass.
    rig.registry.inputMappings().getInputConfig(2 * 16 + 3, false)->planeId = 3;
    rig.pass();
    EXPECT_EQ(rig.pixel(square(3)), COLOR::PLANE_3) << "the list follows the staged configuration";
}
