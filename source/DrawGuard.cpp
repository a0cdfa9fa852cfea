#include "DrawGuard.h"

#include <algorithm>

DrawGuard::DrawGuard(DrawGuardLimits limits) : m_limits(limits) {}

bool DrawGuard::isTooSlowAfter(const DrawCost& cost)
{
    // What the build took, up to the bound, is for the check to bound; the rest is the draw's.
    const Seconds building = std::min(cost.building, m_limits.bound);
    const Seconds drawn = cost.seconds - building;
    const Seconds waited = std::max(Seconds{0.0}, cost.held - building);
    const Seconds beyond = drawn - m_limits.allowance;
    m_held = std::max(Seconds{0.0}, m_held + beyond);
    m_spikes += std::max(Seconds{0.0}, beyond);
    // A draw within the allowance pays back what it did not wait, however long the board held it.
    const Seconds waitedBeyond = beyond > Seconds{0.0} ? waited - m_limits.allowance
                                                       : std::min(Seconds{0.0}, waited - m_limits.allowance);
    m_waited = std::max(Seconds{0.0}, m_waited + waitedBeyond);
    return m_held >= m_limits.bound || m_waited >= m_limits.bound || m_spikes >= m_limits.bound ||
           cost.held >= m_limits.longestHold;
}

bool DrawGuard::stopsAtFirstFrames(const DrawCost& first, const DrawCost& ordinary, const DrawGuardLimits& limits)
{
    DrawGuard guard(limits);
    if (guard.isTooSlowAfter(first) || guard.isTooSlowAfter(ordinary))
        return true;
    // Nothing pays back what the frames hold beyond the allowance: it only grows.
    return ordinary.seconds - std::min(ordinary.building, limits.bound) > limits.allowance;
}

void DrawGuard::timePassed(Seconds elapsed)
{
    m_spikes = std::max(Seconds{0.0}, m_spikes - elapsed * m_limits.spikesForgotten);
}

void DrawGuard::reset()
{
    m_held = Seconds{0.0};
    m_waited = Seconds{0.0};
    m_spikes = Seconds{0.0};
}
