/*
 * Holds a crossfade between two player ids. startFade sets the incoming id and picks a direction
 * from the current mix, activate lets a pending fade run, and updateAutoFade moves the mix each
 * frame until it reaches 0 or 1.
 */
#include "PlaneMixer.h"

#include <cmath>

std::vector<int> PlaneMixer::activeIds() const
{
    std::vector<int> ids;
    if (m_fromId >= 0)
        ids.push_back(m_fromId);
    if (m_toId >= 0)
        ids.push_back(m_toId);
    return ids;
}

bool PlaneMixer::startFade(int toId)
{
    // A running fade is not restarted; one that is started but not yet activated is retargeted.
    if (m_isFading && m_isActive)
        return false;
    m_toId = toId;
    m_isFading = true;
    // A mix of 0 fades up and any higher mix fades down.
    m_fadeDir = m_mixValue > 0.0f ? -1.0f : 1.0f;
    return true;
}

void PlaneMixer::activate()
{
    if (m_isFading)
        m_isActive = true;
}

void PlaneMixer::updateAutoFade(float dt)
{
    if (!m_isFading || !m_isActive)
        return;

    // As on the crossfader in use: a fade that could never end switches at once.
    if (!(m_fadeTime > 0.0f) || std::isinf(m_fadeTime))
        m_mixValue = m_fadeDir > 0.0f ? 1.0f : 0.0f;
    else
        m_mixValue += dt / m_fadeTime * m_fadeDir;

    // Fading back to 0 abandons the incoming id.
    if (m_mixValue <= 0.0f) {
        m_mixValue = 0.0f;
        m_isFading = false;
        m_toId = -1;
    } else if (m_mixValue >= 1.0f) {
        // Reaching 1 makes the incoming id the current one and sets the mix back to 0 for the next
        // fade.
        m_mixValue = 0.0f;
        m_isFading = false;
        m_isActive = false;
        m_fromId = m_toId;
        m_toId = -1;
    }
}

void PlaneMixer::reset()
{
    m_isActive = false;
    m_isFading = false;
    m_fromId = -1;
    m_toId = -1;
    m_mixValue = 0.0f;
}
