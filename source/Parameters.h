#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <glm/vec2.hpp>

// Named numeric values with a default, a range and a step, changed in whole steps from the
// encoders, the keyboards or a MIDI controller. Nothing is clamped on construction or assignment;
// only stepping clamps.

struct IntParameter {
    IntParameter() = default;
    IntParameter(std::string name_, int32_t value_, int32_t min_, int32_t max_, int32_t step_);

    void increase(int8_t steps);
    void reset() { value = defaultValue; }

    std::string name;
    int32_t value = 0;
    int32_t defaultValue = 0;
    int32_t min = 0;
    int32_t max = 100;
    int32_t step = 1;
};

struct FloatParameter {
    FloatParameter() = default;
    FloatParameter(std::string name_, float value_, float min_, float max_, float step_);

    void increase(int8_t steps);
    void reset() { value = defaultValue; }

    std::string name;
    float value = 0.0f;
    float defaultValue = 0.0f;
    float min = 0.0f;
    float max = 1.0f;
    float step = 0.01f;
};

struct IVec2Parameter {
    IVec2Parameter() = default;
    IVec2Parameter(std::string name_, glm::ivec2 value_, glm::ivec2 min_, glm::ivec2 max_, glm::ivec2 step_);

    // Steps component index (0 or 1); any other index changes nothing.
    void increase(int8_t steps, uint8_t index);
    void reset() { value = defaultValue; }

    std::string name;
    glm::ivec2 value = {0, 0};
    glm::ivec2 defaultValue = {0, 0};
    glm::ivec2 min = {0, 0};
    glm::ivec2 max = {10, 10};
    glm::ivec2 step = {1, 1};
};

struct Vec2Parameter {
    Vec2Parameter() = default;
    Vec2Parameter(std::string name_, glm::vec2 value_, glm::vec2 min_, glm::vec2 max_, glm::vec2 step_);

    // Steps component index (0 or 1); any other index changes nothing.
    void increase(int8_t steps, uint8_t index);
    void reset() { value = defaultValue; }

    std::string name;
    glm::vec2 value = {0.0f, 0.0f};
    glm::vec2 defaultValue = {0.0f, 0.0f};
    glm::vec2 min = {0.0f, 0.0f};
    glm::vec2 max = {1.0f, 1.0f};
    glm::vec2 step = {0.01f, 0.01f};
};

// The alternative index is stored in the settings file: the order never changes.
using ParameterVariant = std::variant<IntParameter, FloatParameter, IVec2Parameter, Vec2Parameter>;
