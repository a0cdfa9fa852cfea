/*
 * Checks the single-mix PlaneMixer. startFade records a target id, the mix moves only after
 * activate, rising by dt over the fade time, and on reaching its end it returns to 0 with the
 * target id cleared. Degenerate fade times finish on the first update, and reset forgets both ids.
 */
#include "PlaneMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

TEST(PlaneMixer, NothingFadesWithoutAPlayerId)
{
    PlaneMixer mixer;
    mixer.activate();
    mixer.updateAutoFade(1.0f);
    EXPECT_FLOAT_EQ(mixer.mixValue(), 0.0f);
    EXPECT_TRUE(mixer.activeIds().empty());
    // toId -1 stands for no target.
    EXPECT_EQ(mixer.toId(), -1);
}

TEST(PlaneMixer, FadeWaitsForActivationThenCompletesAndMovesTheIdOver)
{
    PlaneMixer mixer;
    mixer.setFadeTime(1.0f);
    ASSERT_TRUE(mixer.startFade(3));
    EXPECT_EQ(mixer.activeIds(), std::vector<int>{3});

    mixer.updateAutoFade(0.5f);
    EXPECT_FLOAT_EQ(mixer.mixValue(), 0.0f) << "not active yet";

    mixer.activate();
    // A second start is refused while a fade is active.
    EXPECT_FALSE(mixer.startFade(4)) << "already fading and active";
    mixer.updateAutoFade(0.5f);
    EXPECT_FLOAT_EQ(mixer.mixValue(), 0.5f);
    // 0.5 + 0.5 reaches the end: the mix falls back to 0, toId is cleared and 3 remains as the one
    // active id.
    mixer.updateAutoFade(0.5f);
    EXPECT_FLOAT_EQ(mixer.mixValue(), 0.0f);
    EXPECT_EQ(mixer.toId(), -1);
    EXPECT_EQ(mixer.activeIds(), std::vector<int>{3});

    ASSERT_TRUE(mixer.startFade(4));
    EXPECT_EQ(mixer.activeIds(), (std::vector<int>{3, 4}));
}

TEST(PlaneMixer, FadeFromARaisedMixRunsDownAndEndsAtZero)
{
    PlaneMixer mixer;
    mixer.setFadeTime(1.0f);
    mixer.setMixValue(0.5f);
    ASSERT_TRUE(mixer.startFade(2));
    mixer.activate();
    // Starting from 0.5, the mix runs down: 0.5 - 0.25 = 0.25, then 0.5 more passes 0, the fade
    // ends and no id remains.
    mixer.updateAutoFade(0.25f);
    EXPECT_FLOAT_EQ(mixer.mixValue(), 0.25f);
    mixer.updateAutoFade(0.5f);
    EXPECT_FLOAT_EQ(mixer.mixValue(), 0.0f);
    EXPECT_EQ(mixer.toId(), -1);
    EXPECT_TRUE(mixer.activeIds().empty());
}

TEST(PlaneMixer, AFadeTimeThatCouldNeverEndJumpsToTheEnd)
{
    for (float fadeTime : {0.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(fadeTime);
        PlaneMixer mixer;
        mixer.setFadeTime(fadeTime);
        ASSERT_TRUE(mixer.startFade(1));
        mixer.activate();
        mixer.updateAutoFade(0.01f);
        EXPECT_EQ(mixer.toId(), -1);
        EXPECT_EQ(mixer.activeIds(), std::vector<int>{1});
    }
}

TEST(PlaneMixer, ResetForgetsBothIdsAndTheMix)
{
    PlaneMixer mixer;
    mixer.startFade(1);
    mixer.setMixValue(0.7f);
    mixer.reset();
    EXPECT_TRUE(mixer.activeIds().empty());
    EXPECT_FLOAT_EQ(mixer.mixValue(), 0.0f);
    EXPECT_TRUE(mixer.startFade(2));
}
