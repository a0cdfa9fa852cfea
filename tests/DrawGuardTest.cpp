#include "DrawGuard.h"

#include "ShaderCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

using Seconds = DrawGuard::Seconds;

struct Draw {
    double seconds;
    // Of which building code took this much.
    double building = 0.0;
    // The outputs held as long as the renderer's time, unless said otherwise.
    double held = -1.0;
};

// One draw a pass, passes spaced as the swap at vertical blank spaces them.
constexpr Seconds PASS_INTERVAL{1.0 / 60.0};

// The index of the draw after which the guard calls the source too slow, if any. The show's time
// moves on by each pass, which lasts as long as its draw held the outputs when that is longer.
std::optional<size_t> stoppedAt(const std::vector<Draw>& draws)
{
    DrawGuard guard(DrawGuardLimits{Seconds{0.2}, Seconds{2.0}, Seconds{4.0}});
    Seconds lastPass = PASS_INTERVAL;
    for (size_t i = 0; i < draws.size(); ++i) {
        const Draw& draw = draws[i];
        const Seconds held{draw.held < 0.0 ? draw.seconds : draw.held};
        guard.timePassed(lastPass);
        lastPass = std::max(PASS_INTERVAL, held);
        if (guard.isTooSlowAfter(DrawCost{Seconds{draw.seconds}, held, draw.building > 0.0, Seconds{draw.building}}))
            return i;
    }
    return std::nullopt;
}

std::vector<Draw> repeated(double seconds, size_t count)
{
    return std::vector<Draw>(count, Draw{seconds});
}

std::vector<Draw> repeated(double seconds, double building, double held, size_t count)
{
    return std::vector<Draw>(count, Draw{seconds, building, held});
}

std::vector<Draw> joined(std::initializer_list<std::vector<Draw>> parts)
{
    std::vector<Draw> all;
    for (const std::vector<Draw>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A spike of the given cost every period of the show's time, ordinary draws between.
std::vector<Draw> spikes(double spike, double period, size_t count)
{
    const auto between = static_cast<size_t>((period - spike) / PASS_INTERVAL.count());
    std::vector<Draw> draws;
    for (size_t i = 0; i < count; ++i) {
        draws.push_back({spike});
        draws.insert(draws.end(), between, Draw{0.01});
    }
    return draws;
}

// The index of the nth spike (from 0) in spikes().
size_t spikeAt(double spike, double period, size_t nth)
{
    return nth * (1 + static_cast<size_t>((period - spike) / PASS_INTERVAL.count()));
}

// A draw whose cost follows the show's time, as a loop counted by iTime: 10 ms more every pass.
std::vector<Draw> growing(size_t count)
{
    std::vector<Draw> draws;
    for (size_t i = 0; i < count; ++i)
        draws.push_back({0.01 * static_cast<double>(i)});
    return draws;
}

TEST(DrawGuard, StopsWhatHoldsTheOutputsPastTheBoundAndNothingOrdinary)
{
    struct Case {
        const char* name;
        std::vector<Draw> draws;
        std::optional<size_t> stopped;
    };
    const Case cases[] = {
        {"an ordinary shader, for an hour at 60 passes a second", repeated(0.02, 216000), std::nullopt},
        {"a costly one that keeps the outputs at the usable rate", repeated(0.2, 10000), std::nullopt},
        {"a hiccup, paid back before the next a minute later",
         joined({repeated(0.02, 10), {{1.9}}, repeated(0.02, 3600), {{1.9}}, repeated(0.02, 10)}), std::nullopt},
        {"a hiccup recurring within a second: the second", joined({repeated(0.02, 10), {{1.9}}, repeated(0.02, 10), {{1.9}}}),
         21},
        {"1.79 s every 3.3 s: the second spike", spikes(1.79, 3.3, 20), spikeAt(1.79, 3.3, 1)},
        {"0.58 s every 3.3 s: a recurring freeze, as a sustained cost", spikes(0.58, 3.3, 40), spikeAt(0.58, 3.3, 8)},
        {"0.58 s every 10 s is forgotten in between", spikes(0.58, 10.0, 60), std::nullopt},
        {"a costly draw that a busy board stretches to 1.5 s: the second", repeated(0.3, 0.0, 1.5, 100), 1},
        {"one that holds a busy board's outputs past the bound: at once", {{0.4, 0.0, 2.5}}, 0},
        {"a medium cost within the allowance, 1 s held on a busy board", repeated(0.15, 0.0, 1.0, 1000), std::nullopt},
        {"an ordinary draw held 3.9 s on a busy board", repeated(0.02, 0.0, 3.9, 100), std::nullopt},
        {"one draw that holds the outputs past the bound", joined({repeated(0.02, 5), {{2.3}}}), 5},
        {"half a second a picture: 0.3 s held each, the bound after the seventh", repeated(0.5, 100), 6},
        {"seconds a picture: the second", repeated(1.3, 10), 1},
        {"a cost that grows with the time: 2.1 s held beyond the allowance at its draw of 0.4 s", growing(100), 40},
        {"a build within the bound is the check's", joined({{{1.9, 1.85}}, repeated(0.02, 100)}), std::nullopt},
        {"a build past the bound owes what it took beyond", joined({{{3.0, 2.9}}, {{1.5}}}), 1},
        {"the first draw of a costly program counts beside its build", {{2.4, 0.3}, {1.9}}, 1},
        {"a busy board stretching ordinary draws to 1.5 s", std::vector<Draw>(1000, Draw{0.02, 0.0, 1.5}), std::nullopt},
        {"a draw that held a busy board's outputs twice the bound", {{0.02}, {0.9, 0.0, 4.2}}, 1},
        {"so does one that built", {{0.9, 0.5, 4.2}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stoppedAt(c.draws), c.stopped) << c.name;
}

TEST(DrawGuard, AResetForgetsWhatEarlierCodeCost)
{
    DrawGuard guard(DrawGuardLimits{Seconds{0.2}, Seconds{2.0}, Seconds{4.0}});
    const DrawCost draw{Seconds{1.9}, Seconds{1.9}, false, Seconds{0.0}};
    EXPECT_FALSE(guard.isTooSlowAfter(draw));
    EXPECT_NEAR(guard.held().count(), 1.7, 1e-9);
    guard.reset();
    EXPECT_EQ(guard.held().count(), 0.0);
    EXPECT_FALSE(guard.isTooSlowAfter(draw)) << "1.7 s held, not 3.4";
    EXPECT_TRUE(guard.isTooSlowAfter(draw));

    guard.reset();
    const DrawCost stretched{Seconds{0.3}, Seconds{1.9}, false, Seconds{0.0}};
    EXPECT_FALSE(guard.isTooSlowAfter(stretched));
    guard.reset();
    EXPECT_FALSE(guard.isTooSlowAfter(stretched)) << "what the outputs waited is forgotten too";
}

TEST(DrawGuard, ItsBoundAndAllowanceAreTheChecks)
{
    EXPECT_EQ(DrawGuardLimits{}.bound, Seconds{ShaderCheckLimits{}.build});
    EXPECT_EQ(DrawGuardLimits{}.longestHold, 2 * Seconds{ShaderCheckLimits{}.build});
    EXPECT_EQ(DrawGuardLimits{}.allowance, Seconds{ShaderCheckLimits{}.frame});
}

// The shader check judges a build and first draw, and a later draw, by the guard's rule: it
// refuses what spent longer than the bound building, and what the guard, given the first draw and
// then the later one's cost at every frame, stops at any of its first frames; the rest the guard
// never stops at a steady cost. Costs at the edges of the allowance and the bound included.
TEST(DrawGuard, TheCheckRefusesExactlyWhatTheGuardStopsAtASteadyCost)
{
    const DrawGuardLimits limits{Seconds{0.2}, Seconds{2.0}, Seconds{4.0}};
    // Enough frames for the least excess over the allowance below to reach the bound.
    constexpr size_t FRAMES = 1000;
    const double builds[] = {0.0, 0.05, 0.9, 1.99, 2.0, 2.01, 3.5};
    const double frames[] = {0.001, 0.05, 0.15, 0.2, 0.21, 0.3, 1.0, 2.5};
    for (const double build : builds) {
        for (const double frame : frames) {
            std::vector<Draw> draws{{build + frame, build}};
            draws.resize(FRAMES + 1, Draw{frame});
            const bool stopped = stoppedAt(draws).has_value();
            const DrawCost first{Seconds{build + frame}, Seconds{build + frame}, true, Seconds{build}};
            const DrawCost later{Seconds{frame}, Seconds{frame}, false};
            EXPECT_EQ(DrawGuard::stopsAtFirstFrames(first, later, limits), stopped)
                << "build " << build << ", frame " << frame;
            EXPECT_EQ(ShaderCheck::isTooCostly(Seconds{build + frame}, Seconds{frame}, limits),
                      stopped || build > 2.0)
                << "build " << build << ", frame " << frame;
        }
    }
}

} // namespace
