/*
 * Drives PlaneMixer2 through scripted sequences of engine operations and checks, after every step,
 * both buses, the latest bus, isBusActive, what toggle returned and what was printed. Op packs one
 * operation into a kind, two ints and a float. apply turns it into a single mixer call or a direct
 * write to a bus, and Step holds the state expected after it. Each Case in CASES becomes one named
 * test of a parameterised suite. Separate tests cover activePlayerIds, reset, and fade times that
 * could never end.
 */
#include "PlaneMixer2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bus = PlaneMixer2::Bus;

// One operation on the mixer, as the engine makes them.
struct Op {
    // Picture and FadeOut write a bus field directly instead of calling the mixer, standing for
    // the first decoded picture and for the end of a video.
    enum Kind { Start, Toggle, Picture, Update, FadeTime, Clear, ShowNow, FadeOut };
    Kind kind;
    int a = 0;
    int b = 0;
    float f = 0.0f;
};

// Slot comes first and player second, the order in which setPlayerId takes them.
Op start(int slot, int player) { return {Op::Start, slot, player}; }
Op toggle(int slot) { return {Op::Toggle, slot}; }
Op picture(int bus) { return {Op::Picture, bus}; }
Op update(float dt) { return {Op::Update, 0, 0, dt}; }
Op fadeTime(float seconds) { return {Op::FadeTime, 0, 0, seconds}; }
Op clear(int bus) { return {Op::Clear, bus}; }
Op showNow(bool hasPicture) { return {Op::ShowNow, hasPicture ? 1 : 0}; }
Op fadeOut(int bus) { return {Op::FadeOut, bus}; }

// Buses are written {playerId, slotId, fade, fadeTarget, hasPicture}, the order expectBus
// compares. toggleResult stays empty except on Toggle steps, since apply returns nothing for the
// other kinds; printed defaults to no output.
struct Step {
    Op op;
    Bus bus0;
    Bus bus1;
    int latest;
    bool active = false;
    std::optional<bool> toggleResult = std::nullopt;
    std::string printed = "";
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// Lets gtest show a case by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A start that moves to a bus prints both lines; restarting the slot already on the latest bus
// prints only the first.
const std::string BOTH = "Promote Other Before\nPromote Other After\n";
const std::string BEFORE_ONLY = "Promote Other Before\n";

// The state a bus is expected to have before any start and after clearBus or reset.
constexpr Bus CLEARED{};

// Returns toggle's answer for Toggle and nothing for every other kind.
std::optional<bool> apply(PlaneMixer2& mixer, const Op& op)
{
    switch (op.kind) {
    case Op::Start: mixer.setPlayerId(op.a, op.b); break;
    case Op::Toggle: return mixer.toggle(op.a);
    case Op::Picture: mixer.getBus(op.a).hasPicture = true; break;
    case Op::Update: mixer.update(op.f); break;
    case Op::FadeTime: mixer.setFadeTime(op.f); break;
    case Op::Clear: mixer.clearBus(op.a); break;
    case Op::ShowNow: mixer.showBusNow(op.a != 0); break;
    case Op::FadeOut: mixer.getBus(op.a).fadeTarget = 0.0f; break;
    }
    return std::nullopt;
}

void expectBus(const Bus& actual, const Bus& expected, const std::string& where)
{
    EXPECT_EQ(actual.playerId, expected.playerId) << where;
    EXPECT_EQ(actual.slotId, expected.slotId) << where;
    EXPECT_FLOAT_EQ(actual.fade, expected.fade) << where;
    EXPECT_FLOAT_EQ(actual.fadeTarget, expected.fadeTarget) << where;
    EXPECT_EQ(actual.hasPicture, expected.hasPicture) << where;
}

// Fade time 0.2 s with steps of 0.05 s moves a level by exactly 0.25.
const std::vector<Case> CASES = {
    {"StartOnEmptyPlaneWaitsForThePictureThenRises",
     {
         {fadeTime(0.2f), CLEARED, CLEARED, 0},
         {start(5, 0), CLEARED, {0, 5, 0, 1, false}, 1, false, {}, BOTH},
         {picture(1), CLEARED, {0, 5, 0, 1, true}, 1, true},
         {update(0.05f), CLEARED, {0, 5, 0.25f, 1, true}, 1, true},
         {update(0.15f), CLEARED, {0, 5, 1, 1, true}, 1, true},
         {update(0.05f), CLEARED, {0, 5, 1, 1, true}, 1, true},
     }},
    {"SecondStartFreezesUntilItsPictureThenCrossfadesAndTheOldBusIsCleared",
     {
         {fadeTime(0.2f), CLEARED, CLEARED, 0},
         {start(5, 0), CLEARED, {0, 5, 0, 1, false}, 1, false, {}, BOTH},
         {showNow(true), CLEARED, {0, 5, 1, 1, true}, 1, true},
         {start(6, 1), {1, 6, 0, 1, false}, {0, 5, 1, 0, true}, 0, false, {}, BOTH},
         {picture(0), {1, 6, 0, 1, true}, {0, 5, 1, 0, true}, 0, true},
         {update(0.05f), {1, 6, 0.25f, 1, true}, {0, 5, 0.75f, 0, true}, 0, true},
         {update(0.15f), {1, 6, 1, 1, true}, {0, 5, 0, 0, true}, 0, true},
         {clear(1), {1, 6, 1, 1, true}, CLEARED, 0, true},
         {toggle(6), {1, 6, 1, 0, true}, CLEARED, 0, true, false},
         {update(0.2f), {1, 6, 0, 0, true}, CLEARED, 0, true},
         {clear(0), CLEARED, CLEARED, 0, false},
     }},
    {"ToggleInTheMiddleOfACrossfadeBringsTheOldSourceBack",
     {
         {fadeTime(0.2f), CLEARED, CLEARED, 0},
         {start(5, 0), CLEARED, {0, 5, 0, 1, false}, 1, false, {}, BOTH},
         {showNow(true), CLEARED, {0, 5, 1, 1, true}, 1, true},
         {start(6, 1), {1, 6, 0, 1, false}, {0, 5, 1, 0, true}, 0, false, {}, BOTH},
         {picture(0), {1, 6, 0, 1, true}, {0, 5, 1, 0, true}, 0, true},
         {update(0.05f), {1, 6, 0.25f, 1, true}, {0, 5, 0.75f, 0, true}, 0, true},
         {toggle(6), {1, 6, 0.25f, 0, true}, {0, 5, 0.75f, 1, true}, 1, true, false},
         {update(0.05f), {1, 6, 0, 0, true}, {0, 5, 1, 1, true}, 1, true},
     }},
    {"ToggleOfALoneSlotWhoseOtherBusIsInvisibleKeepsTheLatestBus",
     {
         {start(5, 0), CLEARED, {0, 5, 0, 1, false}, 1, false, {}, BOTH},
         {showNow(true), CLEARED, {0, 5, 1, 1, true}, 1, true},
         {start(6, 1), {1, 6, 0, 1, false}, {0, 5, 1, 0, true}, 0, false, {}, BOTH},
         {fadeTime(0.0f), {1, 6, 0, 1, false}, {0, 5, 1, 0, true}, 0, false},
         {update(0.01f), {1, 6, 1, 1, false}, {0, 5, 0, 0, true}, 0, true},
         {toggle(6), {1, 6, 1, 0, false}, {0, 5, 0, 0, true}, 0, true, false},
     }},
    {"ThirdStartDuringACrossfadeTakesTheOlderBusAndKeepsItsLevel",
     {
         {fadeTime(0.2f), CLEARED, CLEARED, 0},
         {start(5, 0), CLEARED, {0, 5, 0, 1, false}, 1, false, {}, BOTH},
         {showNow(true), CLEARED, {0, 5, 1, 1, true}, 1, true},
         {start(6, 1), {1, 6, 0, 1, false}, {0, 5, 1, 0, true}, 0, false, {}, BOTH},
         {picture(0), {1, 6, 0, 1, true}, {0, 5, 1, 0, true}, 0, true},
         {update(0.1f), {1, 6, 0.5f, 1, true}, {0, 5, 0.5f, 0, true}, 0, true},
         {start(7, 2), {1, 6, 0.5f, 0, true}, {2, 7, 0.5f, 1, false}, 1, true, {}, BOTH},
         {update(0.05f), {1, 6, 0.25f, 0, true}, {2, 7, 0.75f, 1, false}, 1, true},
     }},
    {"RestartOfTheSlotOnTheLatestBusStaysOnItsBus",
     {
         {fadeTime(0.2f), CLEARED, CLEARED, 0},
         {start(6, 1), CLEARED, {1, 6, 0, 1, false}, 1, false, {}, BOTH},
         {picture(1), CLEARED, {1, 6, 0, 1, true}, 1, true},
         {update(0.1f), CLEARED, {1, 6, 0.5f, 1, true}, 1, true},
         {start(6, 2), CLEARED, {2, 6, 0.5f, 1, false}, 1, true, {}, BEFORE_ONLY},
     }},
    {"ZeroFadeTimePutsEveryLevelOnItsTargetAtOnce",
     {
         {fadeTime(0.0f), CLEARED, CLEARED, 0},
         {start(5, 0), CLEARED, {0, 5, 0, 1, false}, 1, false, {}, BOTH},
         {update(0.001f), CLEARED, {0, 5, 1, 1, false}, 1, true},
         {start(6, 1), {1, 6, 0, 1, false}, {0, 5, 1, 0, false}, 0, false, {}, BOTH},
         {update(0.001f), {1, 6, 1, 1, false}, {0, 5, 0, 0, false}, 0, true},
     }},
    {"ToggleOfTheFadingOutSlotAsksForAStartWhichRetakesItsBus",
     {
         {fadeTime(0.2f), CLEARED, CLEARED, 0},
         {start(5, 0), CLEARED, {0, 5, 0, 1, false}, 1, false, {}, BOTH},
         {showNow(true), CLEARED, {0, 5, 1, 1, true}, 1, true},
         {start(6, 1), {1, 6, 0, 1, false}, {0, 5, 1, 0, true}, 0, false, {}, BOTH},
         {picture(0), {1, 6, 0, 1, true}, {0, 5, 1, 0, true}, 0, true},
         {update(0.15f), {1, 6, 0.75f, 1, true}, {0, 5, 0.25f, 0, true}, 0, true},
         {toggle(5), {1, 6, 0.75f, 1, true}, {0, 5, 0.25f, 0, true}, 0, true, true},
         {start(5, 3), {1, 6, 0.75f, 0, true}, {3, 5, 0.25f, 1, false}, 1, true, {}, BOTH},
         {update(0.05f), {1, 6, 0.5f, 0, true}, {3, 5, 0.5f, 1, false}, 1, true},
     }},
    {"EndOfVideoFadesTheBusOutAndMovingAPlaneShowsTheBusAtOnce",
     {
         {fadeTime(0.2f), CLEARED, CLEARED, 0},
         {start(5, 0), CLEARED, {0, 5, 0, 1, false}, 1, false, {}, BOTH},
         {showNow(false), CLEARED, {0, 5, 1, 1, false}, 1, true},
         {fadeOut(1), CLEARED, {0, 5, 1, 0, false}, 1, true},
         {update(0.1f), CLEARED, {0, 5, 0.5f, 0, false}, 1, true},
         {update(0.1f), CLEARED, {0, 5, 0, 0, false}, 1, false},
     }},
};

class PlaneMixer2Sequence : public testing::TestWithParam<Case> {};

TEST_P(PlaneMixer2Sequence, BusesAndLatestBusAfterEachStep)
{
    PlaneMixer2 mixer;
    const std::vector<Step>& steps = GetParam().steps;
    // Read across the tables: a first start takes bus 1 with target 1. A start of a slot not on
    // the latest bus takes the other bus and sends the bus it leaves toward 0, each keeping the
    // level it has. Levels move by dt / fadeTime toward their targets. Toggling the slot on the
    // latest bus sends it toward 0 and returns false, handing latest to the other bus only if that
    // bus is still visible. Toggling a slot that is fading out returns true and changes nothing,
    // leaving the caller to start it again.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const std::string where = "step " + std::to_string(i);
        // Capture is per step, so each step's output is compared alone, with empty text where
        // nothing is expected.
        testing::internal::CaptureStdout();
        const std::optional<bool> result = apply(mixer, step.op);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), step.printed) << where;
        EXPECT_EQ(result, step.toggleResult) << where;
        expectBus(mixer.getBus(0), step.bus0, where + " bus 0");
        expectBus(mixer.getBus(1), step.bus1, where + " bus 1");
        EXPECT_EQ(mixer.latestBus(), step.latest) << where;
        // In every table the expected value is true exactly when the latest bus has a picture or a
        // level above 0.
        EXPECT_EQ(mixer.isBusActive(), step.active) << where;
    }
}

// Case names become test names, so they are written as single identifiers.
INSTANTIATE_TEST_SUITE_P(PlaneMixer2, PlaneMixer2Sequence, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PlaneMixer2, ActivePlayerIdsListBusZeroThenBusOneAndSkipEmptyBuses)
{
    PlaneMixer2 mixer;
    EXPECT_TRUE(mixer.activePlayerIds().empty());
    testing::internal::CaptureStdout();
    mixer.setPlayerId(5, 4);
    // The first start lands on bus 1 and the second on bus 0, so bus 0's player 9 is listed before
    // 4.
    EXPECT_EQ(mixer.activePlayerIds(), std::vector<int>{4});
    mixer.setPlayerId(6, 9);
    // Output is drained to end the capture; the start lines are not checked here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(mixer.activePlayerIds(), (std::vector<int>{9, 4}));
}

TEST(PlaneMixer2, ResetClearsBothBusesAndTheLatestBusButKeepsTheFadeTime)
{
    PlaneMixer2 mixer;
    mixer.setFadeTime(0.5f);
    testing::internal::CaptureStdout();
    mixer.setPlayerId(5, 0);
    testing::internal::GetCapturedStdout();
    mixer.reset();
    expectBus(mixer.getBus(0), CLEARED, "bus 0");
    expectBus(mixer.getBus(1), CLEARED, "bus 1");
    EXPECT_EQ(mixer.latestBus(), 0);

    // With the kept fade time 0.5, a step of 0.25 raises the level from 0 to 0.25 / 0.5 = 0.5,
    // which fails if reset had dropped the fade time.
    mixer.getBus(0).fadeTarget = 1.0f;
    mixer.update(0.25f);
    EXPECT_FLOAT_EQ(mixer.getBus(0).fade, 0.5f);
}

TEST(PlaneMixer2, AFadeTimeThatCouldNeverEndSwitchesAtOnce)
{
    // Zero, negative, NaN and infinite fade times each make every level jump to its target on the
    // next update: bus 0 up to 1, bus 1 from 1 down to 0.
    for (float fadeTime : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(fadeTime);
        PlaneMixer2 mixer;
        mixer.setFadeTime(fadeTime);
        mixer.getBus(0).fadeTarget = 1.0f;
        mixer.getBus(1).fade = 1.0f;
        mixer.update(0.016f);
        EXPECT_EQ(mixer.getBus(0).fade, 1.0f);
        EXPECT_EQ(mixer.getBus(1).fade, 0.0f);
    }
}

} // namespace
