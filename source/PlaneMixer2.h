#pragma once

#include <array>
#include <vector>

// Crossfade state of one plane: two buses, each carrying at most one player for one slot, and
// the bus that fades in. Plain data; the rules about pictures and stopping slots live with the
// playback engine that drives it.
class PlaneMixer2 {
public:
    struct Bus {
        int playerId = -1;
        int slotId = -1;
        float fade = 0.0f;
        float fadeTarget = 0.0f;
        bool hasPicture = false;
    };

    int latestBus() const { return m_latestBus; }
    Bus& getBus(int index) { return m_buses[index]; }
    const Bus& getBus(int index) const { return m_buses[index]; }
    std::vector<int> activePlayerIds() const;

    // True asks the caller to start the slot; false means the trigger was handled here.
    bool toggle(int slotId);
    void promoteOther(int slotId);
    void setPlayerId(int slotId, int playerId);
    void showBusNow(bool hasPicture);
    void setFadeTime(float seconds) { m_fadeTime = seconds; }
    void update(float dt);
    bool isBusActive() const;
    void clearBus(int index) { m_buses[index] = Bus{}; }
    void reset();

private:
    int otherBus() const { return 1 - m_latestBus; }

    std::array<Bus, 2> m_buses{};
    int m_latestBus = 0;
    float m_fadeTime = 1.0f;
};
