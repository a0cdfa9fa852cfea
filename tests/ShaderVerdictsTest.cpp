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

} // namespace
