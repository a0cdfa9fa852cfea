#pragma once

#include "DrawMeter.h"
#include "ShaderCheck.h"

#include <chrono>

struct DrawGuardLimits {
    using Seconds = std::chrono::duration<double>;
    // What one source's or one plane's draw, or one pass's draws together, may cost with the
    // outputs still at a usable rate, five pictures a second: a show slower than that is a slide
    // show. The shader check refuses a picture that costs more.
    Seconds allowance = ShaderCheckLimits{}.frame;
    // How long the draws may hold the outputs beyond that, all told, before the source or effect
    // is stopped: as long as the check lets a build and first draw hold them once.
    Seconds bound = ShaderCheckLimits{}.build;
    // A draw that held the outputs this long stops its source, whatever the renderer's time says:
    // a board so busy that a draw takes that long has no show left that the source could share.
    Seconds longestHold = 2 * ShaderCheckLimits{}.build;
    // How fast the time held beyond the allowance by single draws (spikes) is forgotten, in
    // seconds a second of show: outputs frozen more than this share of the time, in moments, are
    // no less held than by a sustained cost.
    double spikesForgotten = 0.05;
};

// Tells from what the draws of one source, or of one plane with its effect, cost the renderer
// when they cost more than the show can carry. What each draw costs beyond the allowance is added
// up and what it costs below it is paid back; the source is too slow once the sum reaches the
// bound. So a draw that holds the outputs past the bound stops it at once, a sustained cost that
// keeps the outputs below the usable rate stops it after that much time held, whatever its
// frames cost, and an ordinary cost never does. Spikes beyond the allowance are also added up
// apart, paid back only by the show's time passing: a recurring hold adds up as a sustained one,
// a lone hiccup is forgotten. What a draw spent building code (at the first draw of a program, or
// of a new variant of it) is the shader check's and the build budget's to bound, up to the bound;
// what it spent drawing counts as any draw's.
// The costs are the renderer's time, which other work on the board does not stretch; what the
// outputs waited in wall time counts too, but only for draws costly in the renderer's time of
// their own: a busy board never makes an ordinary draw a cost, while a costly one is judged by
// what the performer waits for it.
class DrawGuard {
public:
    using Seconds = DrawGuardLimits::Seconds;

    explicit DrawGuard(DrawGuardLimits limits = {});

    // Takes one draw's cost; true once the source is too slow.
    bool isTooSlowAfter(const DrawCost& cost);
    // Whether a guard stops a source whose first draw costs `first` and every later one
    // `ordinary`: at once, or within its first frames, since each picture over the allowance adds
    // its excess until the bound is reached. What the shader check refuses before anything draws.
    static bool stopsAtFirstFrames(const DrawCost& first, const DrawCost& ordinary, const DrawGuardLimits& limits);
    // The show's time moved on by this much since the last pass.
    void timePassed(Seconds elapsed);
    // For new code: what earlier code cost is not its debt.
    void reset();
    // The time held beyond the allowance, not paid back yet.
    Seconds held() const { return m_held; }

private:
    DrawGuardLimits m_limits;
    // In the renderer's time, in wall time, and by spikes.
    Seconds m_held{0.0};
    Seconds m_waited{0.0};
    Seconds m_spikes{0.0};
};
