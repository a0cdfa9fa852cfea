/*
 * Registers one parameter of each kind in the store and keeps the handles it returns. Three of the
 * four are named "Test Param Int".
 */
#include "AnimationTest.h"

AnimationTest::AnimationTest(ParameterStore& store)
    : intHandle(store.add(IntParameter("Test Param Int", 0, 0, 100, 1))),
      floatHandle(store.add(FloatParameter("Test Param Float", 0.1f, 0.0f, 1.0f, 0.01f))),
      ivec2Handle(store.add(IVec2Parameter("Test Param Int", {0, 1}, {0, 0}, {10, 10}, {1, 1}))),
      vec2Handle(store.add(Vec2Parameter("Test Param Int", {0.1f, 0.2f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.01f, 0.01f})))
{
}
