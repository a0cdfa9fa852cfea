#pragma once

#include <vector>

// The older per-plane mixer. The engine still drives it, but nothing gives it a player id, so
// it never changes what is shown.
class PlaneMixer {
public:
    std::vector<int> activeIds() const;
    int toId() const { return m_toId; }
    float mixValue() const { return m_mixValue; }
    void setMixValue(float value) { m_mixValue = value; }
    void setFadeTime(float seconds) { m_fadeTime = seconds; }

    bool startFade(int toId);
    void activate();
    void updateAutoFade(float dt);
    void reset();

private:
    bool m_isActive = false;
    bool m_isFading = false;
    float m_fadeTime = 2.0f;
    float m_fadeDir = 1.0f;
    float m_mixValue = 0.0f;
    int m_fromId = -1;
    int m_toId = -1;
};
