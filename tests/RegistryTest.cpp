#include "Registry.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

const Registry::Options NO_ACCESS_POINT{.readAccessPoint = false};

} // namespace

TEST(RegistryTest, BuildsFourPlanesAndTheFourTestParameters)
{
    TempDir root;
    ScopedWorkingDirectory cwd(root.makeRuntimeTree());
    testing::internal::CaptureStdout();
    Registry registry(NO_ACCESS_POINT);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(registry.planes().size(), 4u);
    EXPECT_NE(out.find("ParameterStore add id: 3\n"), std::string::npos);
    const AnimationTest& test = registry.animationTest();
    EXPECT_EQ(test.intHandle.id(), 0u);
    EXPECT_EQ(test.floatHandle.id(), 1u);
    EXPECT_EQ(test.ivec2Handle.id(), 2u);
    EXPECT_EQ(test.vec2Handle.id(), 3u);
    EXPECT_EQ(test.floatHandle.get().value, 0.1f);
    EXPECT_EQ(test.vec2Handle.get().value, glm::vec2(0.1f, 0.2f));
    EXPECT_EQ(test.ivec2Handle.get().value, glm::ivec2(0, 1));
    EXPECT_TRUE(registry.parameterStore().has(3));
    EXPECT_FALSE(registry.parameterStore().has(4));
}
