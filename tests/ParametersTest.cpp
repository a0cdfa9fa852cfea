/*
 * Checks the four parameter kinds on their own: their defaults, and a constructor that stores the
 * given value as both value and default without clamping. It also checks that increase moves the
 * value by steps times step and clamps it into min and max, that vector kinds touch only the
 * chosen component, that reset works, and the variant's alternative order. Most checks are tables
 * of cases whose name is streamed into each failure message.
 */
#include "Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

TEST(ParametersTest, DefaultConstructedKindsHoldTheirDefaults)
{
    const IntParameter i;
    EXPECT_EQ(i.name, "");
    EXPECT_EQ(i.value, 0);
    EXPECT_EQ(i.defaultValue, 0);
    EXPECT_EQ(i.min, 0);
    EXPECT_EQ(i.max, 100);
    EXPECT_EQ(i.step, 1);

    const FloatParameter f;
    EXPECT_EQ(f.value, 0.0f);
    EXPECT_EQ(f.min, 0.0f);
    EXPECT_EQ(f.max, 1.0f);
    EXPECT_EQ(f.step, 0.01f);

    const IVec2Parameter iv;
    EXPECT_EQ(iv.value, glm::ivec2(0, 0));
    EXPECT_EQ(iv.max, glm::ivec2(10, 10));
    EXPECT_EQ(iv.step, glm::ivec2(1, 1));

    const Vec2Parameter v;
    EXPECT_EQ(v.value, glm::vec2(0.0f, 0.0f));
    EXPECT_EQ(v.max, glm::vec2(1.0f, 1.0f));
    EXPECT_EQ(v.step, glm::vec2(0.01f, 0.01f));
}

TEST(ParametersTest, ConstructorSetsValueAndDefaultWithoutClamping)
{
    // 500 lies above max 100 yet is kept, and it becomes the default that reset returns to.
    const IntParameter p("Gain", 500, 0, 100, 3);
    EXPECT_EQ(p.name, "Gain");
    EXPECT_EQ(p.value, 500);
    EXPECT_EQ(p.defaultValue, 500);
    EXPECT_EQ(p.min, 0);
    EXPECT_EQ(p.max, 100);
    EXPECT_EQ(p.step, 3);
}

// The upper bound is tested before the lower: with min 10 above max 5, 7 + 1 = 8 lands on 5 and 3
// + 1 = 4 lands on 10. The overflow cases need the sum formed without int32 wrap: MAX - 1 + 127 *
// MAX and 100 * 2^30 both lie far outside int32, yet each ends on its bound.
TEST(ParametersTest, IntStepsClampUpperBoundFirst)
{
    constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
    constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
    struct Case {
        const char* name;
        int32_t value, min, max, step;
        // int8_t limits a call to -128..127 steps.
        int8_t steps;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"up to the bound", 98, 0, 100, 1, 5, 100},
        {"down to the bound", 0, 0, 100, 1, -128, 0},
        {"inside the range", 10, 0, 100, 3, 4, 22},
        {"negative step moves down", 50, 0, 100, -2, 3, 44},
        {"zero step stays", 50, 0, 100, 0, 127, 50},
        {"min above max, from above", 7, 10, 5, 1, 1, 5},
        {"min above max, from below", 3, 10, 5, 1, 1, 10},
        {"no overflow past int max", MAX - 1, MIN, MAX, MAX, 127, MAX},
        {"no overflow past int min", MIN + 1, MIN, MAX, MAX, -128, MIN},
        {"large step clamps to max", 0, 0, 1000, 1 << 30, 100, 1000},
    };
    for (const auto& c : cases) {
        IntParameter p("p", c.value, c.min, c.max, c.step);
        p.increase(c.steps);
        EXPECT_EQ(p.value, c.expected) << c.name;
    }
}

TEST(ParametersTest, FloatStepsInSinglePrecisionAndClamp)
{
    struct Case {
        const char* name;
        float value, min, max, step;
        int8_t steps;
        float expected;
    };
    const std::vector<Case> cases = {
        {"one step from zero", 0.0f, 0.0f, 1.0f, 0.01f, 1, 0.01f},
        {"clamped exactly to max", 0.0f, 0.0f, 1.0f, 0.01f, 127, 1.0f},
        {"clamped to min", 0.5f, 0.0f, 1.0f, 0.01f, -128, 0.0f},
        {"three steps", 0.25f, 0.0f, 1.0f, 0.25f, 2, 0.75f},
        {"min above max, from above", 0.7f, 1.0f, 0.5f, 0.1f, 1, 0.5f},
    };
    for (const auto& c : cases) {
        FloatParameter p("p", c.value, c.min, c.max, c.step);
        p.increase(c.steps);
        EXPECT_EQ(p.value, c.expected) << c.name;
    }
    // A NaN value is expected to come through the step and the clamp still NaN.
    FloatParameter nan("nan", std::nanf(""), 0.0f, 1.0f, 0.1f);
    nan.increase(1);
    EXPECT_TRUE(std::isnan(nan.value));
}

TEST(ParametersTest, VectorStepsTouchOnlyTheChosenComponent)
{
    IVec2Parameter iv("iv", {0, 0}, {0, 0}, {10, 10}, {1, 1});
    // Component 0 gets 0 + 20 = 20, clamped to 10; index 2 below is past a vec2 and changes
    // nothing.
    iv.increase(20, 0);
    EXPECT_EQ(iv.value, glm::ivec2(10, 0));
    iv.increase(3, 1);
    EXPECT_EQ(iv.value, glm::ivec2(10, 3));
    iv.increase(3, 2);
    EXPECT_EQ(iv.value, glm::ivec2(10, 3));
    // From 3, -1 gives 2 and -5 gives -3, clamped to 0.
    iv.increase(-1, 1);
    iv.increase(-5, 1);
    EXPECT_EQ(iv.value, glm::ivec2(10, 0));

    Vec2Parameter v("v", {0.0f, 0.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.01f, 0.01f});
    v.increase(3, 1);
    EXPECT_EQ(v.value.x, 0.0f);
    // Exact equality with the float product 3 * 0.01f: the test expects the sum in single
    // precision.
    EXPECT_EQ(v.value.y, 3.0f * 0.01f);
    v.increase(3, 2);
    EXPECT_EQ(v.value.y, 3.0f * 0.01f);
    v.increase(127, 0);
    EXPECT_EQ(v.value.x, 1.0f);
}

TEST(ParametersTest, IntegerVectorSumsInFloatAndSaturatesBeforeConverting)
{
    constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
    constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
    struct Case {
        const char* name;
        int32_t value, min, max, step;
        int8_t steps;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"truncates toward zero then clamps", 3, -10, 10, 2, -2, -1},
        {"min above max, from above", 7, 10, 5, 1, 1, 5},
        {"min above max, from below", 3, 10, 5, 1, 1, 10},
        {"float sum far above int range", MAX, MIN, MAX, MAX, 127, MAX},
        {"float sum far below int range", MIN, MIN, MAX, MAX, -128, MIN},
        {"huge sum clamps to a small max", 0, 0, 10, MAX, 100, 10},
    };
    for (const auto& c : cases) {
        // The y component stays 4 in every case, showing that only component 0 moves. Sums far
        // past int32, such as MAX + 127 * MAX, are expected to saturate at the bound instead of
        // wrapping.
        IVec2Parameter p("p", {c.value, 4}, {c.min, c.min}, {c.max, c.max}, {c.step, c.step});
        p.increase(c.steps, 0);
        EXPECT_EQ(p.value.x, c.expected) << c.name;
        EXPECT_EQ(p.value.y, 4) << c.name;
    }
}

TEST(ParametersTest, ResetRestoresTheConstructorValue)
{
    IntParameter i("i", 5, 0, 100, 1);
    FloatParameter f("f", 0.5f, 0.0f, 1.0f, 0.01f);
    IVec2Parameter iv("iv", {2, 3}, {0, 0}, {10, 10}, {1, 1});
    Vec2Parameter v("v", {0.1f, 0.2f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.01f, 0.01f});
    // Three rounds of 7 push each value away from its start, some onto a bound, before reset.
    for (int n = 0; n < 3; ++n) {
        i.increase(7);
        f.increase(7);
        iv.increase(7, 0);
        iv.increase(-7, 1);
        v.increase(7, 0);
        v.increase(-7, 1);
    }
    i.reset();
    f.reset();
    iv.reset();
    v.reset();
    EXPECT_EQ(i.value, 5);
    EXPECT_EQ(f.value, 0.5f);
    EXPECT_EQ(iv.value, glm::ivec2(2, 3));
    EXPECT_EQ(v.value, glm::vec2(0.1f, 0.2f));
}

TEST(ParametersTest, VariantIndexFollowsTheFixedOrder)
{
    // Pins the alternative order, so an index read from a ParameterVariant means int 0, float 1,
    // integer vector 2, float vector 3.
    EXPECT_EQ(ParameterVariant(IntParameter()).index(), 0u);
    EXPECT_EQ(ParameterVariant(FloatParameter()).index(), 1u);
    EXPECT_EQ(ParameterVariant(IVec2Parameter()).index(), 2u);
    EXPECT_EQ(ParameterVariant(Vec2Parameter()).index(), 3u);
}
