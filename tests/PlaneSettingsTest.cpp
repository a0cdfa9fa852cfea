/*
 * Checks the defaults of a new PlaneSettings and that each reset clears only its own group of
 * fields: resetMapping the corners and transform, resetBlending the opacity and blend mode.
 */
#include "PlaneSettings.h"

#include <gtest/gtest.h>

namespace {

// The full-output quad, counter-clockwise from the bottom left, which a new or reset plane holds.
const std::vector<glm::vec2> DEFAULT_CORNERS = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};

// Every field is moved off its default, so a reset that touches the wrong field shows up.
PlaneSettings movedPlane()
{
    PlaneSettings plane;
    plane.hdmiId = 1;
    plane.blendMode = PlaneSettings::BM_Add;
    plane.opacity = 0.25f;
    plane.extShaderFilename = "../shaders/effect/blur.frag";
    plane.shaderConfig.params["radius"] = IntParameter("Radius", 3, 0, 10, 1);
    plane.coords = {{0.0f, 0.0f}, {0.5f, 0.0f}, {0.5f, 0.5f}};
    plane.rotation = 90;
    plane.scale = 2.0f;
    plane.scaleXY = {0.5f, 1.0f};
    plane.translation = {0.1f, -0.2f};
    return plane;
}

} // namespace

TEST(PlaneSettingsTest, DefaultsOfANewPlane)
{
    const PlaneSettings plane;
    EXPECT_EQ(plane.hdmiId, 0);
    EXPECT_EQ(plane.blendMode, PlaneSettings::BM_Alpha);
    EXPECT_EQ(plane.opacity, 1.0f);
    EXPECT_FALSE(plane.useFaderForOpacity);
    EXPECT_TRUE(plane.shaderConfig.params.empty());
    EXPECT_TRUE(plane.extShaderFilename.empty());
    EXPECT_EQ(plane.coords, DEFAULT_CORNERS);
    EXPECT_EQ(plane.rotation, 0);
    EXPECT_EQ(plane.scale, 1.0f);
    EXPECT_EQ(plane.scaleXY, glm::vec2(1.0f, 1.0f));
    EXPECT_EQ(plane.translation, glm::vec2(0.0f, 0.0f));
}

TEST(PlaneSettingsTest, ResetMappingRestoresGeometryAndOutputOnly)
{
    // Corner counts both below and above four must come back as the four default corners; resize
    // pads with (9, 9) for the larger count.
    for (size_t corners : {3u, 5u}) {
        PlaneSettings plane = movedPlane();
        plane.coords.resize(corners, {9.0f, 9.0f});
        plane.resetMapping();
        EXPECT_EQ(plane.coords, DEFAULT_CORNERS) << corners << " corners";
        EXPECT_EQ(plane.rotation, 0);
        EXPECT_EQ(plane.scale, 1.0f);
        EXPECT_EQ(plane.scaleXY, glm::vec2(1.0f, 1.0f));
        EXPECT_EQ(plane.translation, glm::vec2(0.0f, 0.0f));
        EXPECT_EQ(plane.hdmiId, 0);
        EXPECT_EQ(plane.blendMode, PlaneSettings::BM_Add);
        EXPECT_EQ(plane.opacity, 0.25f);
        EXPECT_EQ(plane.extShaderFilename, "../shaders/effect/blur.frag");
        // The effect's parameter survives the mapping reset.
        EXPECT_EQ(plane.shaderConfig.params.size(), 1u);
    }
}

TEST(PlaneSettingsTest, ResetBlendingRestoresOpacityAndBlendModeOnly)
{
    PlaneSettings plane = movedPlane();
    plane.resetBlending();
    EXPECT_EQ(plane.opacity, 1.0f);
    EXPECT_EQ(plane.blendMode, PlaneSettings::BM_Alpha);
    EXPECT_EQ(plane.hdmiId, 1);
    // The three corners stay, since resetBlending leaves the geometry alone.
    EXPECT_EQ(plane.coords.size(), 3u);
    EXPECT_EQ(plane.extShaderFilename, "../shaders/effect/blur.frag");
    EXPECT_EQ(std::get<IntParameter>(plane.shaderConfig.params.at("radius")).value, 3);
    EXPECT_EQ(plane.scale, 2.0f);
}
