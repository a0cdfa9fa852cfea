#include "ShowGuard.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace {

using Seconds = ShowGuard::Seconds;
using Subject = ShowGuard::Subject;

constexpr Seconds PASS_INTERVAL{1.0 / 60.0};

Subject source(int player)
{
    return {ShowGuard::SK_Source, player};
}

Subject effect(int plane)
{
    return {ShowGuard::SK_Effect, plane};
}

Subject bare(int plane)
{
    return {ShowGuard::SK_Plane, plane};
}

DrawCost drawn(double seconds, double held = -1.0)
{
    return DrawCost{Seconds{seconds}, Seconds{held < 0.0 ? seconds : held}, false, Seconds{0.0}};
}

// Four planes, each drawing a source through an effect, all at one cost.
std::map<Subject, DrawCost> fourSourcesWithEffects(DrawCost cost)
{
    std::map<Subject, DrawCost> costs;
    for (int plane = 0; plane < 4; ++plane) {
        costs[source(10 + plane)] = cost;
        costs[effect(plane)] = cost;
    }
    return costs;
}

// A show replayed pass by pass: every subject still in it draws at its cost each pass, what the
// guard stops draws no more. The show's time moves on by each pass, as long as its draws held the
// outputs when that is longer than the swap's interval.
class Show {
public:
    explicit Show(std::map<Subject, DrawCost> costs) : m_costs(std::move(costs)) {}

    void run(int passes)
    {
        for (int i = 0; i < passes; ++i)
            pass();
    }

    void pass()
    {
        m_guard.newPass(std::max(PASS_INTERVAL, m_lastHeld));
        m_lastHeld = Seconds{0.0};
        for (const auto& [subject, cost] : m_costs) {
            m_guard.take(subject, cost);
            m_lastHeld += cost.held;
        }
        for (Subject subject : m_guard.judge()) {
            EXPECT_NE(subject.kind, ShowGuard::SK_Plane) << "a plane without an effect is never dropped";
            stopped.push_back(subject);
            stoppedAtPass[subject] = m_passes;
            m_costs.erase(subject);
        }
        ++m_passes;
    }

    std::vector<Subject> stopped;
    std::map<Subject, int> stoppedAtPass;

private:
    ShowGuard m_guard;
    std::map<Subject, DrawCost> m_costs;
    Seconds m_lastHeld{0.0};
    int m_passes = 0;
};

// Four planes each drawing a source under the allowance make a slide show together: once the
// pass has held the outputs as long as the bound, the costliest go at once until what is left
// fits the allowance; what is left plays on.
TEST(ShowGuard, ThePassBoundStopsTheCostliestUntilTheRestFits)
{
    Show show({{source(10), drawn(0.17)},
               {source(11), drawn(0.16)},
               {source(12), drawn(0.15)},
               {source(13), drawn(0.05)},
               {bare(0), drawn(0.003)},
               {bare(1), drawn(0.003)},
               {bare(2), drawn(0.003)},
               {bare(3), drawn(0.003)}});
    show.run(100);
    EXPECT_EQ(show.stopped, (std::vector<Subject>{source(10), source(11), source(12)}))
        << "costliest first, until 0.06 s is left; the ordinary one stays";
    // 0.34 s beyond the allowance a pass: the bound is reached in the sixth.
    for (Subject subject : show.stopped)
        EXPECT_EQ(show.stoppedAtPass[subject], 5);
}

TEST(ShowGuard, ThePassBoundActsOnEffectsAndSourcesTogether)
{
    Show show(fourSourcesWithEffects(drawn(0.17)));
    show.run(100);
    ASSERT_EQ(show.stopped.size(), 7u) << "one of 0.17 s fits the allowance";
    for (Subject subject : show.stopped)
        EXPECT_EQ(show.stoppedAtPass[subject], show.stoppedAtPass[show.stopped.front()]) << "all in one pass";
    EXPECT_LE(show.stoppedAtPass[show.stopped.front()], 2) << "1.16 s beyond the allowance a pass";
}

// Planes whose draws together fit the allowance are never picked, on a calm or a busy board.
TEST(ShowGuard, SourcesAndEffectsThatFitTogetherAreUntouched)
{
    struct Case {
        const char* name;
        double seconds;
        double held;
    };
    const Case cases[] = {
        {"four demo shaders and effects", 0.02, 0.02},
        {"on a busy board", 0.02, 0.4},
        {"a board so busy that the outputs wait 3.2 s a pass", 0.024, 0.4},
    };
    for (const Case& c : cases) {
        Show show(fourSourcesWithEffects(drawn(c.seconds, c.held)));
        show.run(20000);
        EXPECT_TRUE(show.stopped.empty()) << c.name;
    }
}

// Four planes of sources each of an ordinary cost, below the usable rate together: once the pass
// has held the outputs as long as the bound, the costliest go until the rest fits, whatever each
// costs alone, on a calm board or a busy one; the rest play on for good.
TEST(ShowGuard, OrdinarySourcesBelowTheUsableRateTogetherAreStoppedUntilTheRestFits)
{
    struct Case {
        const char* name;
        double seconds;
        double held;
        size_t stopped;
        int stoppedAt;
    };
    const Case cases[] = {
        // 0.408 s a pass, 0.208 beyond the allowance: the bound in the tenth; 0.21 s is still
        // over it with two left.
        {"four just under half the allowance", 0.099, 0.099, 3, 9},
        // 3.6 s waited in the first pass, for draws costly together: at once.
        {"and on a busy board", 0.099, 0.9, 3, 0},
        // 0.372 s a pass; two of 0.09 s fit.
        {"four of 0.09 s", 0.09, 0.09, 2, 11},
        // 0.252 s a pass; three of 0.06 s fit.
        {"four of 0.06 s", 0.06, 0.06, 1, 38},
    };
    for (const Case& c : cases) {
        std::map<Subject, DrawCost> costs;
        for (int plane = 0; plane < 4; ++plane) {
            costs[source(10 + plane)] = drawn(c.seconds, c.held);
            costs[bare(plane)] = drawn(0.003);
        }
        Show show(costs);
        show.run(20000);
        ASSERT_EQ(show.stopped.size(), c.stopped) << c.name;
        for (size_t i = 0; i < c.stopped; ++i) {
            EXPECT_EQ(show.stopped[i], source(13 - static_cast<int>(i))) << c.name << ": of equal costs, the higher ids";
            EXPECT_EQ(show.stoppedAtPass[show.stopped[i]], c.stoppedAt) << c.name << ": all in one pass";
        }
    }

    Show effects(fourSourcesWithEffects(drawn(0.09)));
    effects.run(20000);
    ASSERT_EQ(effects.stopped.size(), 6u) << "two of 0.09 s fit";
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(effects.stopped[i].kind, ShowGuard::SK_Effect) << "of equal costs, the effects first";
}

// The planes without an effect are the system's own drawing: a show they alone keep below the
// usable rate stops no source, however little it costs; one they leave room in stops the
// costliest sources until the rest fits beside them.
TEST(ShowGuard, NoSourceIsStoppedForThePlanesOwnCost)
{
    Show slow({{source(10), drawn(0.02)}, {source(11), drawn(0.03)}, {bare(0), drawn(0.11)}, {bare(1), drawn(0.11)}});
    slow.run(20000);
    EXPECT_TRUE(slow.stopped.empty());

    Show room({{source(10), drawn(0.05)}, {source(11), drawn(0.06)}, {bare(0), drawn(0.07)}, {bare(1), drawn(0.07)}});
    room.run(20000);
    EXPECT_EQ(room.stopped, std::vector<Subject>{source(11)}) << "0.25 s with both, 0.19 without the costlier";
}

// A source over the allowance goes alone, by its own draws or by the pass's, whichever reaches
// the bound first; the ordinary ones beside it play on.
TEST(ShowGuard, ACostlySourceGoesAloneAndTheOthersPlayOn)
{
    struct Case {
        const char* name;
        double seconds;
        int stoppedAt;
    };
    const Case cases[] = {
        {"0.5 s a draw: the pass, 0.34 s beyond the allowance, in the sixth", 0.5, 5},
        {"1.3 s a draw: its own second", 1.3, 1},
        {"2.3 s a draw: at once", 2.3, 0},
    };
    for (const Case& c : cases) {
        Show show({{source(10), drawn(c.seconds)}, {source(11), drawn(0.02)}, {effect(0), drawn(0.02)},
                   {bare(1), drawn(0.003)}});
        show.run(100);
        EXPECT_EQ(show.stopped, std::vector<Subject>{source(10)}) << c.name;
        EXPECT_EQ(show.stoppedAtPass[source(10)], c.stoppedAt) << c.name;
    }
}

// A slow cost on a busy board is stopped by what the outputs waited for it: no source holds them
// past the bound more than once.
TEST(ShowGuard, ACostlySourceOnABusyBoardIsStoppedByWhatTheOutputsWaited)
{
    Show show({{source(10), drawn(0.3, 1.5)}, {source(11), drawn(0.02, 0.4)}});
    show.run(100);
    EXPECT_EQ(show.stopped, std::vector<Subject>{source(10)});
    EXPECT_EQ(show.stoppedAtPass[source(10)], 1);
}

// A source whose draws cost nothing most of the time but freeze the outputs every few seconds.
TEST(ShowGuard, ARecurringSpikeIsStoppedAsASustainedCost)
{
    ShowGuard guard;
    int pass = 0;
    std::optional<int> stopped;
    for (; pass < 60 * 60 && !stopped; ++pass) {
        // A spike of 1.79 s every 3.3 s.
        const bool spike = pass % 200 == 0;
        guard.newPass(spike ? Seconds{1.79} : PASS_INTERVAL);
        guard.take(source(10), drawn(spike ? 1.79 : 0.01));
        if (!guard.judge().empty())
            stopped = pass;
    }
    EXPECT_EQ(stopped, 200) << "at its second spike";
}

TEST(ShowGuard, TheBuildBudgetIsOneAPass)
{
    ShowGuard guard;
    guard.newPass(PASS_INTERVAL);
    EXPECT_TRUE(guard.takeBuild());
    EXPECT_FALSE(guard.takeBuild());
    guard.newPass(PASS_INTERVAL);
    EXPECT_TRUE(guard.takeBuild());
}

// A restart (new code) clears what the subject owed.
TEST(ShowGuard, NewCodeStartsWithoutTheDebtOfTheOld)
{
    ShowGuard guard;
    guard.newPass(PASS_INTERVAL);
    guard.take(source(10), drawn(1.9));
    EXPECT_TRUE(guard.judge().empty());
    guard.restart(source(10));
    guard.newPass(PASS_INTERVAL);
    guard.take(source(10), drawn(1.9));
    EXPECT_TRUE(guard.judge().empty()) << "1.7 s held, not 3.4";
    guard.newPass(PASS_INTERVAL);
    guard.take(source(10), drawn(1.9));
    EXPECT_EQ(guard.judge(), std::vector<Subject>{source(10)});
}

} // namespace
