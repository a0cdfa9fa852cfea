#include "Parameters.h"

#include <limits>
#include <utility>

namespace {

// The upper bound is tested first, so with min > max everything above max becomes max and
// everything else below min becomes min; a NaN passes both tests.
template <typename T>
T clampUpperFirst(T value, T lo, T hi)
{
    if (value > hi)
        return hi;
    if (value < lo)
        return lo;
    return value;
}

} // namespace

IntParameter::IntParameter(std::string name_, int32_t value_, int32_t min_, int32_t max_, int32_t step_)
    : name(std::move(name_)), value(value_), defaultValue(value_), min(min_), max(max_), step(step_)
{
}

void IntParameter::increase(int8_t steps)
{
    // In 64 bits the sum cannot overflow, and after clamping it always fits the 32-bit range.
    const int64_t next = int64_t{value} + int64_t{steps} * int64_t{step};
    value = static_cast<int32_t>(clampUpperFirst<int64_t>(next, min, max));
}

FloatParameter::FloatParameter(std::string name_, float value_, float min_, float max_, float step_)
    : name(std::move(name_)), value(value_), defaultValue(value_), min(min_), max(max_), step(step_)
{
}

void FloatParameter::increase(int8_t steps)
{
    value = clampUpperFirst(value + static_cast<float>(steps) * step, min, max);
}

IVec2Parameter::IVec2Parameter(std::string name_, glm::ivec2 value_, glm::ivec2 min_, glm::ivec2 max_,
                               glm::ivec2 step_)
    : name(std::move(name_)), value(value_), defaultValue(value_), min(min_), max(max_), step(step_)
{
}

void IVec2Parameter::increase(int8_t steps, uint8_t index)
{
    if (index > 1)
        return;
    const float sum = static_cast<float>(value[index]) + static_cast<float>(steps) * static_cast<float>(step[index]);
    // Converting a float outside the int range is undefined; saturate first, then truncate
    // toward zero and clamp as integers.
    constexpr float INT_LIMIT = 2147483648.0f;
    int32_t next;
    if (sum >= INT_LIMIT)
        next = std::numeric_limits<int32_t>::max();
    else if (sum < -INT_LIMIT)
        next = std::numeric_limits<int32_t>::min();
    else
        next = static_cast<int32_t>(sum);
    value[index] = clampUpperFirst(next, min[index], max[index]);
}

Vec2Parameter::Vec2Parameter(std::string name_, glm::vec2 value_, glm::vec2 min_, glm::vec2 max_, glm::vec2 step_)
    : name(std::move(name_)), value(value_), defaultValue(value_), min(min_), max(max_), step(step_)
{
}

void Vec2Parameter::increase(int8_t steps, uint8_t index)
{
    if (index > 1)
        return;
    value[index] = clampUpperFirst(value[index] + static_cast<float>(steps) * step[index], min[index], max[index]);
}
