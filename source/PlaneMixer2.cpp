/*
 * Keeps the two crossfade buses of one plane and which of them is the latest. toggle and
 * promoteOther set fade targets when a slot is triggered. setPlayerId promotes first and then puts
 * the player on the latest bus. update moves each bus's fade toward its target by dt over the fade
 * time. The engine reads the buses back through getBus and activePlayerIds.
 */
#include "PlaneMixer2.h"

#include <cmath>
#include <cstdio>

std::vector<int> PlaneMixer2::activePlayerIds() const
{
    std::vector<int> ids;
    for (const Bus& bus : m_buses)
        if (bus.playerId >= 0)
            ids.push_back(bus.playerId);
    return ids;
}

bool PlaneMixer2::toggle(int slotId)
{
    Bus& latest = m_buses[m_latestBus];
    // A different slot is left to the caller to start.
    if (latest.slotId != slotId)
        return true;

    // The same slot flips the latest bus between fading in (1) and fading out (0).
    latest.fadeTarget = 1.0f - latest.fadeTarget;

    Bus& other = m_buses[otherBus()];
    // If the other bus is still visible it is sent the opposite way, and if it now fades in it
    // becomes the latest, so a second trigger swaps the two back.
    if (other.playerId >= 0 && other.fade > 0.0f) {
        other.fadeTarget = 1.0f - latest.fadeTarget;
        if (other.fadeTarget > 0.5f)
            m_latestBus = otherBus();
    }
    return false;
}

void PlaneMixer2::promoteOther(int slotId)
{
    std::printf("Promote Other Before\n");
    // A slot that already holds the latest bus changes nothing, so calling setPlayerId again keeps
    // the same bus.
    if (slotId == m_buses[m_latestBus].slotId)
        return;
    std::printf("Promote Other After\n");

    // The old latest bus fades out while the other bus takes the slot and fades in.
    m_buses[m_latestBus].fadeTarget = 0.0f;
    m_latestBus = otherBus();
    m_buses[m_latestBus].slotId = slotId;
    m_buses[m_latestBus].fadeTarget = 1.0f;
}

void PlaneMixer2::setPlayerId(int slotId, int playerId)
{
    promoteOther(slotId);
    m_buses[m_latestBus].playerId = playerId;
    m_buses[m_latestBus].hasPicture = false;
}

void PlaneMixer2::showBusNow(bool hasPicture)
{
    Bus& latest = m_buses[m_latestBus];
    latest.fade = 1.0f;
    latest.fadeTarget = 1.0f;
    latest.hasPicture = hasPicture;
}

void PlaneMixer2::update(float dt)
{
    // A fade time from a hand-edited settings file may be NaN or infinite; a fade that could
    // never end switches at once instead.
    const bool instant = !(m_fadeTime > 0.0f) || std::isinf(m_fadeTime);
    for (Bus& bus : m_buses) {
        if (instant) {
            bus.fade = bus.fadeTarget;
            continue;
        }
        // With dt 0.5 s and a fade time of 1 s, fade moves by 0.5 and stops at its target.
        const float step = dt / m_fadeTime;
        if (bus.fade < bus.fadeTarget) {
            bus.fade += step;
            if (bus.fade > bus.fadeTarget)
                bus.fade = bus.fadeTarget;
        } else if (bus.fade > bus.fadeTarget) {
            bus.fade -= step;
            if (bus.fade < bus.fadeTarget)
                bus.fade = bus.fadeTarget;
        }
    }
}

bool PlaneMixer2::isBusActive() const
{
    const Bus& latest = m_buses[m_latestBus];
    // Active while its player is partly faded in or still holds a picture.
    return latest.playerId >= 0 && (latest.fade > 0.0f || latest.hasPicture);
}

void PlaneMixer2::reset()
{
    m_buses = {};
    m_latestBus = 0;
}
