#pragma once

#include "EventBus.h"
#include "Events.h"
#include "StbRenderer.h"
#include "UI.h"
#include "support/TestClock.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

// A text as the canvas drew it.
struct DrawnText {
    std::string text;
    glm::ivec2 pos;
    BDF::TextStyle style;
};

// The widget layer on the real 320x240 canvas, with its own bus and a clock the test sets. Every
// text drawn in the last frame is recorded.
class UiRig {
public:
    UiRig();
    UiRig(const UiRig&) = delete;
    UiRig& operator=(const UiRig&) = delete;

    // One pass as the menu runs it: the events, then NewFrame, the page, EndFrame.
    void frame(const std::function<void()>& page);

    void up(int id) { bus.publish(ValueChangeEvent(ValueChangeEvent::Up, id)); }
    void down(int id) { bus.publish(ValueChangeEvent(ValueChangeEvent::Down, id)); }
    void navigate(NavigationEvent::Type type) { bus.publish(NavigationEvent(type)); }
    void setTime(std::chrono::milliseconds sinceStart) { clock.set(sinceStart); }

    Color pixel(glm::ivec2 p) const;
    // Pixels of `color` inside the rectangle from `topLeft`, `size` wide and high.
    int count(glm::ivec2 topLeft, glm::ivec2 size, Color color) const;
    int countOutside(glm::ivec2 topLeft, glm::ivec2 size, Color color) const;
    // The texts of the last frame, in drawing order.
    std::vector<std::string> textList() const;
    // The first text of the last frame equal to `text`; fails the test when there is none.
    DrawnText text(const std::string& text) const;
    bool drew(const std::string& text) const;

    StbRenderer renderer;
    EventBus bus;
    TestClock clock;
    std::vector<DrawnText> texts;
    UI ui;
};
