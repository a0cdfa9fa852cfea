#include "FinishingDrawMeter.h"

#include <gtest/gtest.h>

namespace {

using Seconds = FinishingDrawMeter::Seconds;

Seconds ms(double milliseconds)
{
    return Seconds{milliseconds / 1000.0};
}

// What a draw costs is the drawing thread's processor time and the rasterizers' spread over as
// many of them as the mixer's processors run at once, never more than the outputs waited.
TEST(FinishingDrawMeter, ADrawCostsTheDrawingThreadAndTheRasterizersOverTheProcessorsTheMixerMayUse)
{
    struct Case {
        const char* name;
        FinishingDrawMeter::SoftwareDraw draw;
        double milliseconds;
    };
    const Case cases[] = {
        {"eight rasterizers on eight processors, idle", {ms(12), ms(2), ms(80), 8, 8}, 12},
        {"the same draw stretched by a busy board", {ms(40), ms(2), ms(80), 8, 8}, 12},
        {"four rasterizers on the four processors the mixer is held to", {ms(25), ms(2), ms(80), 4, 4}, 22},
        {"eight rasterizers taking turns on four processors", {ms(25), ms(2), ms(80), 8, 4}, 22},
        {"four rasterizers on eight processors", {ms(25), ms(2), ms(80), 4, 8}, 22},
        {"one processor", {ms(90), ms(2), ms(80), 8, 1}, 82},
        {"no rasterizers: the drawing thread draws", {ms(30), ms(25), ms(0), 0, 8}, 25},
        {"never more than the outputs waited", {ms(10), ms(2), ms(80), 4, 8}, 10},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(FinishingDrawMeter::rendererTime(c.draw).count() * 1000.0, c.milliseconds, 1e-6) << c.name;
}

TEST(FinishingDrawMeter, TheSoftwareRendererIsToldByItsName)
{
    EXPECT_TRUE(FinishingDrawMeter::isSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_FALSE(FinishingDrawMeter::isSoftwareRenderer("V3D 7.1"));
    EXPECT_FALSE(FinishingDrawMeter::isSoftwareRenderer(nullptr));
}

} // namespace
