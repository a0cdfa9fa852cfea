#include "ShaderVerdicts.h"

#include <gtest/gtest.h>

namespace {

using Verdict = ShaderVerdicts::Verdict;

TEST(ShaderVerdicts, AVerdictHoldsForItsDigestAndAnEndWithoutOneLeavesTheSourcesUnknown)
{
    ShaderVerdicts verdicts;
    EXPECT_EQ(verdicts.find("a"), Verdict::Unknown);
    verdicts.setPending("a");
    verdicts.setPending("b");
    EXPECT_EQ(verdicts.find("a"), Verdict::Pending);
    verdicts.record("a", false);
    verdicts.record("b", true);
    EXPECT_EQ(verdicts.find("a"), Verdict::Unsafe);
    EXPECT_EQ(verdicts.find("b"), Verdict::Safe);
    EXPECT_EQ(verdicts.find("c"), Verdict::Unknown);

    verdicts.forget("a");
    EXPECT_EQ(verdicts.find("a"), Verdict::Unsafe) << "a verdict made stays";
    verdicts.setPending("c");
    verdicts.forget("c");
    EXPECT_EQ(verdicts.find("c"), Verdict::Unknown) << "to be checked again at its next use";
}

// A refusal for cost holds while the board is no calmer than when it was made; judged again, the
// sources keep the least load they were refused under, so each new check needs a calmer board.
TEST(ShaderVerdicts, ARefusalForCostHoldsUntilTheBoardIsCalmerThanItWasUnderIt)
{
    ShaderVerdicts verdicts;
    verdicts.setPending("costly");
    verdicts.recordCostly("costly", 8);
    EXPECT_EQ(verdicts.find("costly"), Verdict::Unsafe);
    EXPECT_FALSE(verdicts.isCostlyUnderMoreLoad("costly", 8));
    EXPECT_FALSE(verdicts.isCostlyUnderMoreLoad("costly", 7)) << "the ups and downs of the board's own work";
    EXPECT_TRUE(verdicts.isCostlyUnderMoreLoad("costly", 6));

    verdicts.setPendingAgain("costly", 4);
    EXPECT_EQ(verdicts.find("costly"), Verdict::Pending);
    EXPECT_FALSE(verdicts.isCostlyUnderMoreLoad("costly", 0)) << "not refused while pending";
    verdicts.recordCostly("costly", 6);
    EXPECT_FALSE(verdicts.isCostlyUnderMoreLoad("costly", 4)) << "refused again on a board as calm as at the ask";
    EXPECT_TRUE(verdicts.isCostlyUnderMoreLoad("costly", 3));

    // Judged again, it passes, or is refused for good.
    verdicts.setPendingAgain("costly", 0);
    verdicts.record("costly", true);
    EXPECT_EQ(verdicts.find("costly"), Verdict::Safe);
    EXPECT_FALSE(verdicts.isCostlyUnderMoreLoad("costly", 0));
    verdicts.setPending("crash");
    verdicts.record("crash", false);
    EXPECT_FALSE(verdicts.isCostlyUnderMoreLoad("crash", 0)) << "a crash is kept whatever the load";
    EXPECT_FALSE(verdicts.isCostlyUnderMoreLoad("unknown", 0));

    // Judged again and ended without a verdict, the refusal stands as it was, to be judged again.
    verdicts.setPending("stopped");
    verdicts.recordCostly("stopped", 2);
    verdicts.setPendingAgain("stopped", 0);
    verdicts.forget("stopped");
    EXPECT_EQ(verdicts.find("stopped"), Verdict::Unsafe);
    EXPECT_EQ(verdicts.costLoad("stopped"), 0u);
    EXPECT_TRUE(verdicts.mayBeJudgedAgain("stopped", 4)) << "it was not judged";
}

// A refusal for cost is judged again once in a run; once more only after a judgement again made
// on a board busy by a wide margin, with twice as many tasks ready as processors.
TEST(ShaderVerdicts, ARefusalForCostIsJudgedAgainOnceUnlessTheBoardWasFarBusierAtThatJudgement)
{
    constexpr int PROCESSORS = 4;
    ShaderVerdicts verdicts;
    verdicts.setPending("costly");
    EXPECT_FALSE(verdicts.mayBeJudgedAgain("costly", PROCESSORS)) << "pending";
    verdicts.recordCostly("costly", 20);
    EXPECT_TRUE(verdicts.mayBeJudgedAgain("costly", PROCESSORS));
    verdicts.setPendingAgain("costly", 8);
    verdicts.recordCostly("costly", 8);
    EXPECT_TRUE(verdicts.mayBeJudgedAgain("costly", PROCESSORS)) << "8 tasks ready for 4 processors";
    verdicts.setPendingAgain("costly", 5);
    verdicts.recordCostly("costly", 7);
    EXPECT_FALSE(verdicts.mayBeJudgedAgain("costly", PROCESSORS)) << "judged again on a board not far busier";
    EXPECT_EQ(verdicts.costLoad("costly"), 5u);

    verdicts.setPending("once");
    verdicts.recordCostly("once", 20);
    verdicts.setPendingAgain("once", 0);
    verdicts.recordCostly("once", 0);
    EXPECT_FALSE(verdicts.mayBeJudgedAgain("once", PROCESSORS));

    verdicts.setPending("crash");
    verdicts.record("crash", false);
    EXPECT_FALSE(verdicts.mayBeJudgedAgain("crash", PROCESSORS)) << "refused for good";
    EXPECT_FALSE(verdicts.mayBeJudgedAgain("unknown", PROCESSORS));
}

TEST(ShaderVerdicts, ABoardIsBusyByAWideMarginWithTwiceAsManyTasksReadyAsProcessors)
{
    EXPECT_FALSE(ShaderVerdicts::isBusyByAWideMargin(7, 4));
    EXPECT_TRUE(ShaderVerdicts::isBusyByAWideMargin(8, 4));
    EXPECT_FALSE(ShaderVerdicts::isBusyByAWideMargin(1, 1));
    EXPECT_TRUE(ShaderVerdicts::isBusyByAWideMargin(2, 1));
    EXPECT_TRUE(ShaderVerdicts::isBusyByAWideMargin(2, 0)) << "at least one processor";
}

TEST(ShaderVerdicts, ABoardIsCalmerByAWholeTaskAndAQuarter)
{
    struct Case {
        size_t now;
        size_t then;
        bool calmer;
    };
    const Case cases[] = {
        {0, 0, false}, {0, 1, true}, {1, 1, false}, {1, 2, true},   {2, 3, true},
        {3, 4, true},  {4, 5, false}, {6, 8, true}, {7, 8, false}, {30, 24, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShaderVerdicts::isCalmer(c.now, c.then), c.calmer) << c.now << " after " << c.then;
}

} // namespace
