#include "DrawGuard.h"

#include <algorithm>

DrawGuard::DrawGuard(DrawGuardLimits limits) : m_limits(limits) {}

bool DrawGuard::isTooSlowAfter(const DrawCost& cost)
{
    // What the build took, up to the bound, is for the check to bound; the rest is the draw's.
    const Seconds drawn = cost.seconds - std::min(cost.building, m_limits.bound);
    m_held = std::max(Seconds{0.0}, m_held + drawn - m_limits.allowance);
    return m_held >= m_limits.bound || cost.held >= m_limits.longestHold;
}

void DrawGuard::reset()
{
    m_held = Seconds{0.0};
}
