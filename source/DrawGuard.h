#pragma once

#include "DrawMeter.h"
#include "ShaderCheck.h"

#include <chrono>

struct DrawGuardLimits {
    using Seconds = std::chrono::duration<double>;
    // What one source's or one plane's draw may cost a pass with the outputs still at a usable
    // rate, five pictures a second: a show slower than that is a slide show.
    Seconds allowance = std::chrono::milliseconds(200);
    // How long the draws may hold the outputs beyond that, all told, before the source or effect
    // is stopped: as long as the check lets a build and first draw hold them once.
    Seconds bound = ShaderCheckLimits{}.build;
    // A draw that held the outputs this long stops its source, whatever the renderer's time says:
    // a board so busy that a draw takes that long has no show left that the source could share.
    Seconds longestHold = 2 * ShaderCheckLimits{}.build;
};

// Tells from what the draws of one source, or of one plane with its effect, cost the renderer
// when they cost more than the show can carry. What each draw costs beyond the allowance is added
// up and what it costs below it is paid back; the source is too slow once the sum reaches the
// bound. So a draw that holds the outputs past the bound stops it at once, a sustained cost that
// keeps the outputs below the usable rate stops it after that much time held, whatever its
// frames cost, and an ordinary cost, or a hiccup of a busy machine, never does. What a draw spent
// building code (at the first draw of a program, or of a new variant of it) is the shader check's
// and the build budget's to bound, up to the bound; what it spent drawing counts as any draw's.
// The costs are the renderer's time, which other work on the board does not stretch.
class DrawGuard {
public:
    using Seconds = DrawGuardLimits::Seconds;

    explicit DrawGuard(DrawGuardLimits limits = {});

    // Takes one draw's cost; true once the source is too slow.
    bool isTooSlowAfter(const DrawCost& cost);
    // For new code: what earlier code cost is not its debt.
    void reset();
    // The time held beyond the allowance, not paid back yet.
    Seconds held() const { return m_held; }

private:
    DrawGuardLimits m_limits;
    Seconds m_held{0.0};
};
