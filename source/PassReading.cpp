/*
 * Tracks what one pass has read. restart sets the drop point and clears the state; addPicture
 * keeps the earliest shown time and a sorted window of the latest picture times; addSound keeps
 * the latest sound time; holdsAllBefore tests these against an end. NaN times are ignored.
 */
#include "PassReading.h"

#include <algorithm>

void PassReading::restart(double dropBefore)
{
    m_dropBefore = dropBefore;
    m_firstShown = INFINITY;
    m_latest.clear();
    m_latestSound = -INFINITY;
}

void PassReading::addPicture(double time, bool shown)
{
    if (std::isnan(time))
        return;
    if (shown && time >= m_dropBefore)
        m_firstShown = std::min(m_firstShown, time);
    constexpr size_t KEPT = MAX_REORDER_DEPTH + 1;
    // In a full window, a time no later than the smallest would be dropped again at once.
    if (m_latest.size() == KEPT && time <= m_latest.front())
        return;
    m_latest.insert(std::upper_bound(m_latest.begin(), m_latest.end(), time), time);
    if (m_latest.size() > KEPT)
        m_latest.erase(m_latest.begin());
}

void PassReading::addSound(double time)
{
    if (!std::isnan(time))
        m_latestSound = std::max(m_latestSound, time);
}

bool PassReading::holdsAllBefore(double end, int depth, bool sound) const
{
    const size_t needed = static_cast<size_t>(std::clamp(depth, 0, MAX_REORDER_DEPTH)) + 1;
    if (std::isnan(end) || m_latest.size() < needed)
        return false;
    // A pass shows its first picture even past its end, so that no pass is empty.
    const double picturesEnd = std::max(end, m_firstShown);
    // With depth 2, needed is 3, so in the window [1, 2, 5, 6] the third-latest time, 2, must
    // reach picturesEnd.
    if (!std::isfinite(picturesEnd) || m_latest[m_latest.size() - needed] < picturesEnd)
        return false;
    if (!sound)
        return true;
    const double soundEnd = picturesEnd + LAST_PICTURE_SOUND;
    // Either the sound has reached soundEnd, or the pictures are a whole second past it and the
    // track is taken as ended.
    return m_latestSound >= soundEnd || m_latest.back() >= soundEnd + SOUND_INTERLEAVE;
}
