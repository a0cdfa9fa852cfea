#include "DrawGuard.h"

#include <algorithm>

DrawGuard::DrawGuard(DrawGuardLimits limits) : m_limits(limits) {}

bool DrawGuard::isTooSlowAfter(const DrawCost& cost)
{
    if (!cost.built)
        m_held = std::max(Seconds{0.0}, m_held + cost.seconds - m_limits.allowance);
    else if (cost.seconds >= m_limits.bound)
        m_held = std::max(m_held, cost.seconds);
    return m_held >= m_limits.bound || cost.held >= m_limits.longestHold;
}

void DrawGuard::reset()
{
    m_held = Seconds{0.0};
}
