#include "DrawGuard.h"

#include <algorithm>

DrawGuard::DrawGuard(DrawGuardLimits limits) : m_limits(limits) {}

bool DrawGuard::isTooSlowAfter(Seconds cost, bool built)
{
    if (!built)
        m_held = std::max(Seconds{0.0}, m_held + cost - m_limits.allowance);
    else if (cost >= m_limits.bound)
        m_held = std::max(m_held, cost);
    return m_held >= m_limits.bound;
}

void DrawGuard::reset()
{
    m_held = Seconds{0.0};
}
