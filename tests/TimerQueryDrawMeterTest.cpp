#include "TimerQueryDrawMeter.h"

#include "DrawGuard.h"
#include "FinishingDrawMeter.h"
#include "GLHelper.h"
#include "ShaderPlayer.h"
#include "support/GlFixture.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "../tools/common/CountedGlFinish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

using Seconds = DrawGuard::Seconds;

// A generative shader whose cost follows its loop count: nothing at 0.
const std::string LOOPS = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform int loops;
void main()
{
    float v = 0.0;
    for (int i = 0; i < loops; ++i)
        v += sin(texCoord.x * float(i) + texCoord.y);
    fragColor = vec4(fract(v), 0.2, 0.4, 1.0);
}
)";

// A draw at 1920x1080 of some tenths of a second on this machine's software renderer, alone, of
// which its timer queries tell about the last tiles its threads drew: 5 to 50 milliseconds, the
// more the busier the machine.
constexpr int COSTLY = 400;

struct Arrival {
    int pass = 0;
    DrawCost cost;
};

// A shader player on the timer-query meter, drawn in passes as the playback engine draws it: the
// costs that have come are taken first, then the pass's draw is made.
class TimerQueryDrawMeterTest : public GlFixture {
protected:
    void SetUp() override
    {
        GlFixture::SetUp();
        GLHelper::init();
        ASSERT_TRUE(TimerQueryDrawMeter::isOffered()) << "this machine's driver offers GL_EXT_disjoint_timer_query";
        writeFile(m_dir / "loops.frag", LOOPS);
        m_player = std::make_unique<ShaderPlayer>(std::make_unique<TimerQueryDrawMeter>());
        ASSERT_TRUE(load());
        m_finishesBefore = glFinishCount().load();
    }

    // Opens and compiles the shader, as the engine does once its check has passed.
    bool load()
    {
        testing::internal::CaptureStdout();
        const bool loaded = m_player->openFile((m_dir / "loops.frag").string(), nullptr) && m_player->loadAwaited();
        testing::internal::GetCapturedStdout();
        return loaded && m_player->isFrameReady();
    }

    // One pass as the engine makes it: the costs that have come are taken, then the draw is made.
    void pass(int loops)
    {
        ++m_pass;
        takeCosts();
        ShaderConfig config = m_player->shaderConfig();
        std::get<IntParameter>(config.params.at("loops")).value = loops;
        m_player->setShaderUniforms(config);
        m_player->update();
        ++m_draws;
        // As the swap that ends a pass does.
        glFlush();
    }

    // Passes without draws until the costs of all but the given number of draws have come: a
    // display's swap keeps a GPU that few pictures behind, which the test has none to do.
    bool passUntilBehindBy(size_t draws)
    {
        return waitUntil([&] {
            ++m_pass;
            takeCosts();
            return arrivals.size() + draws >= m_draws;
        });
    }

    // Loads the shader again: the draws of the program replaced are not waited for.
    bool reload()
    {
        m_draws = arrivals.size();
        return load();
    }

    long finishesSinceSetUp() const { return glFinishCount().load() - m_finishesBefore; }

    std::vector<Arrival> arrivals;

private:
    TempDir m_dir;
    std::unique_ptr<ShaderPlayer> m_player;
    void takeCosts()
    {
        while (const std::optional<DrawCost> cost = m_player->takeDrawCost())
            arrivals.push_back({m_pass, *cost});
    }

    int m_pass = 0;
    size_t m_draws = 0;
    long m_finishesBefore = 0;
};

// The software renderer's timer queries tell little of what a draw cost (a tenth of its wall time
// or less; the first of a surfaceless context, the time since the machine started), which is why
// it keeps the finishing meter: the order of the costs is told here by what each draw built.
TEST_F(TimerQueryDrawMeterTest, CostsArriveWithoutAFinishAPassOrMoreLaterInTheOrderOfTheDraws)
{
    TimerQueryDrawMeter meter;
    const bool built[] = {true, false, false, true, false, true, true, false};
    std::vector<int> drawnIn;
    std::vector<Arrival> told;
    int passes = 0;
    const auto takeCosts = [&] {
        while (const std::optional<DrawCost> cost = meter.take())
            told.push_back({passes, *cost});
    };
    for (const bool builds : built) {
        ++passes;
        takeCosts();
        meter.begin();
        glClear(GL_COLOR_BUFFER_BIT);
        meter.end(builds);
        drawnIn.push_back(passes);
        glFlush();
    }
    ASSERT_TRUE(waitUntil([&] {
        ++passes;
        takeCosts();
        return told.size() == std::size(built);
    }));

    EXPECT_EQ(finishesSinceSetUp(), 0);
    for (size_t i = 0; i < told.size(); ++i) {
        EXPECT_GT(told[i].pass, drawnIn[i]) << "draw " << i;
        EXPECT_EQ(told[i].cost.built, built[i]) << "draw " << i;
        EXPECT_EQ(told[i].cost.building, Seconds{0.0});
        EXPECT_EQ(told[i].cost.held, told[i].cost.seconds);
    }
}

// An allowance well below the least the software renderer tells of a costly draw, however busy
// the machine, so that every one adds to what is held: one near what it tells left the verdict to
// the machine's load.
TEST_F(TimerQueryDrawMeterTest, TheGuardStopsACostlyShaderByThem)
{
    DrawGuard guard(DrawGuardLimits{std::chrono::milliseconds(2), std::chrono::milliseconds(10),
                                    std::chrono::seconds(60)});
    // Costs told, the first draw's among them: three times the four that reach the bound at the
    // least told.
    constexpr size_t VERDICT_WITHIN = 12;
    bool stopped = false;
    size_t judged = 0;
    std::string told;
    while (!stopped && judged < VERDICT_WITHIN) {
        pass(COSTLY);
        ASSERT_TRUE(passUntilBehindBy(2));
        // The software renderer's time of a first draw holds building its code, which a GPU does
        // before it runs the draw, and the check bounds: the guard here judges what drawing costs.
        for (; judged < arrivals.size() && !stopped; ++judged) {
            stopped = !arrivals[judged].cost.built && guard.isTooSlowAfter(arrivals[judged].cost);
            told += ' ';
            told += std::to_string(arrivals[judged].cost.seconds.count());
        }
    }
    EXPECT_TRUE(stopped) << "costs told (s):" << told;
    EXPECT_EQ(finishesSinceSetUp(), 0);
    EXPECT_GE(judged, 2u) << "stopped by a draw after the first";
}

// What the draws of the program before cost is not the new one's, though the GPU tells it after.
// The first draw's time may have come at the second pass already, when the machine held the test
// back while the renderer drew. Times come in the order of the draws, so one of the program
// replaced told after would put a first draw out of place among the new program's three.
TEST_F(TimerQueryDrawMeterTest, TheTimesStillToComeOfAProgramReplacedAreDropped)
{
    pass(0);
    pass(0);
    const size_t before = arrivals.size();
    ASSERT_TRUE(reload());
    pass(0);
    pass(0);
    pass(0);
    ASSERT_TRUE(passUntilBehindBy(0));
    ASSERT_EQ(arrivals.size(), before + 3);
    EXPECT_TRUE(arrivals[before].cost.built) << "the first draw of the new program";
    EXPECT_FALSE(arrivals[before + 1].cost.built);
    EXPECT_FALSE(arrivals[before + 2].cost.built);
    EXPECT_EQ(finishesSinceSetUp(), 0);
}

using DrawMeterChoiceTest = GlFixture;

// The software renderer's timer queries time its draws in wall time: it keeps the finishing
// meter, which finishes every draw it measures, before and after.
TEST_F(DrawMeterChoiceTest, TheSoftwareRendererKeepsTheFinishingMeterThoughItOffersTimerQueries)
{
    GLHelper::init();
    ASSERT_TRUE(TimerQueryDrawMeter::isOffered());
    const std::unique_ptr<DrawMeter> meter = DrawMeter::forCurrentContext();
    ASSERT_NE(dynamic_cast<FinishingDrawMeter*>(meter.get()), nullptr);
    const long before = glFinishCount().load();
    meter->begin();
    glClear(GL_COLOR_BUFFER_BIT);
    meter->end(false);
    EXPECT_EQ(glFinishCount().load() - before, 2);
    EXPECT_TRUE(meter->take());
}

} // namespace
