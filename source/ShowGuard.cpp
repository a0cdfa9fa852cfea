#include "ShowGuard.h"

#include <algorithm>

ShowGuard::ShowGuard(DrawGuardLimits limits) : m_limits(limits), m_pass(limits) {}

void ShowGuard::setLimits(const DrawGuardLimits& limits)
{
    m_limits = limits;
    m_guards.clear();
    m_pass = DrawGuard(limits);
}

void ShowGuard::newPass(Seconds elapsed)
{
    m_builds.newPass();
    m_costs.clear();
    m_passCost = DrawCost{};
    m_tooSlow.clear();
    m_pass.timePassed(elapsed);
    for (auto& [subject, guard] : m_guards)
        guard.timePassed(elapsed);
}

void ShowGuard::restart(Subject subject)
{
    guardOf(subject).reset();
    // Nor is what the passes held with it: the show has changed.
    m_pass.reset();
}

DrawGuard& ShowGuard::guardOf(Subject subject)
{
    return m_guards.try_emplace(subject, m_limits).first->second;
}

void ShowGuard::take(Subject subject, const DrawCost& cost)
{
    if (subject.kind != SK_Plane && guardOf(subject).isTooSlowAfter(cost))
        m_tooSlow.insert(subject);
    m_costs[subject] += cost.seconds - std::min(cost.building, m_limits.bound);
    m_passCost.seconds += cost.seconds;
    m_passCost.held += cost.held;
    m_passCost.building += cost.building;
    m_passCost.built = m_passCost.built || cost.built;
}

std::vector<ShowGuard::Subject> ShowGuard::judge()
{
    std::vector<Subject> verdicts(m_tooSlow.begin(), m_tooSlow.end());
    if (!m_costs.empty() && m_pass.isTooSlowAfter(m_passCost)) {
        const std::vector<Subject> going = overThePass();
        verdicts.insert(verdicts.end(), going.begin(), going.end());
        // Whether or not any could be picked: what is left fits, or is the system's own drawing,
        // and leaves no debt that lingers.
        m_pass.reset();
    }
    // What the passes held is paid by those that go; the rest start afresh.
    if (!verdicts.empty())
        m_pass.reset();
    const auto costOf = [this](Subject subject) {
        const auto found = m_costs.find(subject);
        return found == m_costs.end() ? Seconds{0.0} : found->second;
    };
    std::stable_sort(verdicts.begin(), verdicts.end(),
                     [&](Subject a, Subject b) { return costOf(a) > costOf(b); });
    for (Subject subject : verdicts)
        m_guards.erase(subject);
    m_tooSlow.clear();
    m_costs.clear();
    m_passCost = DrawCost{};
    return verdicts;
}

std::vector<ShowGuard::Subject> ShowGuard::overThePass() const
{
    Seconds left{0.0};
    // What no stop takes off the pass: the planes drawn by the system's own program.
    Seconds kept{0.0};
    std::vector<std::pair<Seconds, Subject>> candidates;
    for (const auto& [subject, cost] : m_costs) {
        // Those going on their own no longer count.
        if (m_tooSlow.contains(subject))
            continue;
        left += cost;
        if (subject.kind == SK_Plane)
            kept += cost;
        else
            candidates.emplace_back(cost, subject);
    }
    // A show that the system's own drawing holds below the usable rate is not the performer's.
    if (kept > m_limits.allowance)
        return {};
    // Costliest first; of equal costs, the effects before the sources, the higher ids first.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : b.second < a.second;
    });
    std::vector<Subject> going;
    for (const auto& [cost, subject] : candidates) {
        if (left <= m_limits.allowance)
            break;
        going.push_back(subject);
        left -= cost;
    }
    return going;
}
