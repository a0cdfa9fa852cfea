#pragma once

#include "ParameterStore.h"

// One test parameter of each kind, for the animation test page and the MIDI-learn dialog.
struct AnimationTest {
    AnimationTest() = default;
    explicit AnimationTest(ParameterStore& store);

    PHandle<IntParameter> intHandle;
    PHandle<FloatParameter> floatHandle;
    PHandle<IVec2Parameter> ivec2Handle;
    PHandle<Vec2Parameter> vec2Handle;
};
