#include "PlaneRenderer.h"

#include "support/SurfacelessGl.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <string>
#include <vector>

namespace {

using Corners = std::array<glm::vec2, 4>;
using TexCoords = std::array<glm::vec3, 4>;

void expectCoords(const TexCoords& actual, const TexCoords& expected, const char* name)
{
    for (size_t i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual[i][c], expected[i][c], 1e-5f) << name << " corner " << i << " component " << c;
}

TEST(PlaneRendererMath, ProjectiveTexCoordsFromTheCorners)
{
    struct Case {
        const char* name;
        Corners corners;
        TexCoords expected;
    };
    const TexCoords base = {glm::vec3(0, 0, 1), glm::vec3(1, 0, 1), glm::vec3(1, 1, 1), glm::vec3(0, 1, 1)};
    const Case cases[] = {
        {"default square",
         {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)},
         {glm::vec3(0, 0, 2), glm::vec3(2, 0, 2), glm::vec3(2, 2, 2), glm::vec3(0, 2, 2)}},
        {"trapezoid",
         {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(0.5f, 1), glm::vec2(-0.5f, 1)},
         {glm::vec3(0, 0, 3), glm::vec3(3, 0, 3), glm::vec3(1.5f, 1.5f, 1.5f), glm::vec3(0, 1.5f, 1.5f)}},
        {"collinear corners", {glm::vec2(-1, 0), glm::vec2(0, 0), glm::vec2(1, 0), glm::vec2(2, 0)}, base},
        {"diagonals meeting at a corner",
         {glm::vec2(-1, -1), glm::vec2(0, 0), glm::vec2(1, 1), glm::vec2(-1, 1)},
         base},
    };
    for (const Case& c : cases)
        expectCoords(PlaneRenderer::projectiveTexCoords(c.corners), c.expected, c.name);
}

TEST(PlaneRendererMath, AspectFitKeepsASixteenByNinePictureInShape)
{
    struct Case {
        const char* name;
        glm::vec2 scaleXY;
        glm::ivec2 res;
        ScreenRotation orientation;
        glm::vec2 expected;
    };
    const float narrow = (9.0f / 16.0f) / (16.0f / 9.0f);
    const Case cases[] = {
        {"1920x1080 upright", {1, 1}, {1920, 1080}, SR_Rotate_0, {1, 1}},
        {"1920x1200 upright", {1, 1}, {1920, 1200}, SR_Rotate_0, {1, 0.9f}},
        {"1280x1024 upright, performer's scale kept", {2, 0.5f}, {1280, 1024}, SR_Rotate_0, {2, 0.5f * 1.25f / (16.0f / 9.0f)}},
        {"1920x1080 turned a quarter", {1, 1}, {1920, 1080}, SR_Rotate_90, {narrow, 1}},
        {"1920x1080 turned three quarters", {1, 1}, {1920, 1080}, SR_Rotate_270, {narrow, 1}},
        {"1920x1080 upside down", {1, 1}, {1920, 1080}, SR_Rotate_180, {1, 1}},
        {"1080x1920 turned a quarter", {1, 1}, {1080, 1920}, SR_Rotate_90, {1, 1}},
        {"no resolution", {1, 1}, {0, 0}, SR_Rotate_0, {1, 1}},
    };
    for (const Case& c : cases) {
        const glm::vec2 fitted = PlaneRenderer::aspectFittedScale(c.scaleXY, c.res, c.orientation);
        EXPECT_NEAR(fitted.x, c.expected.x, 1e-5f) << c.name;
        EXPECT_NEAR(fitted.y, c.expected.y, 1e-5f) << c.name;
    }
}

TEST(PlaneRendererMath, TransformRotatesThenTranslatesThenScales)
{
    struct Case {
        const char* name;
        glm::vec2 fitted;
        float scale;
        glm::vec2 translation;
        int rotation;
        ScreenRotation orientation;
        glm::vec2 corner;
        glm::vec2 expected;
    };
    const Case cases[] = {
        {"identity", {1, 1}, 1, {0, 0}, 0, SR_Rotate_0, {1, -1}, {1, -1}},
        {"plane rotation", {1, 1}, 1, {0, 0}, 90, SR_Rotate_0, {1, 0}, {0, 1}},
        {"translation stretched by the scale", {1, 0.5f}, 2, {0.5f, 0.5f}, 0, SR_Rotate_0, {0, 0}, {1, 0.5f}},
        {"rotation before translation", {1, 1}, 2, {0.5f, 0}, 90, SR_Rotate_0, {1, 0}, {1, 2}},
        {"output turned a quarter", {1, 1}, 1, {0, 0}, 0, SR_Rotate_90, {1, 0}, {0, -1}},
        {"output turned and plane rotated back", {1, 1}, 1, {0, 0}, 90, SR_Rotate_90, {1, 0}, {1, 0}},
    };
    for (const Case& c : cases) {
        const glm::mat4 m =
            PlaneRenderer::planeTransform(c.fitted, c.scale, c.translation, c.rotation, c.orientation);
        const glm::vec4 moved = m * glm::vec4(c.corner, 0.0f, 1.0f);
        EXPECT_NEAR(moved.x, c.expected.x, 1e-5f) << c.name;
        EXPECT_NEAR(moved.y, c.expected.y, 1e-5f) << c.name;
        EXPECT_NEAR(moved.w, 1.0f, 1e-6f) << c.name;
    }
}

// Quadrant colours of a 2x2 picture, bottom row first as GL stores it.
const Rgba BOTTOM_LEFT = {255, 0, 0, 255};
const Rgba BOTTOM_RIGHT = {0, 255, 0, 255};
const Rgba TOP_LEFT = {0, 0, 255, 255};
const Rgba TOP_RIGHT = {255, 255, 0, 255};
const Rgba BACKGROUND = {0, 0, 0, 255};

GLuint makeQuadrantTexture()
{
    const uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

class PlaneRendererTest : public testing::Test {
protected:
    static constexpr int W = 64;
    static constexpr int H = 36;

    void SetUp() override
    {
        ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
        m_quadrants = makeQuadrantTexture();
        m_renderer = std::make_unique<PlaneRenderer>();
        m_params.texture0 = m_quadrants;
        m_params.isTex0Valid = true;
        m_params.fade0 = 1.0f;
    }

    void TearDown() override
    {
        m_renderer.reset();
        glDeleteTextures(1, &m_quadrants);
    }

    // Pixel of the target at normalised device coordinates.
    static Rgba at(const RenderTarget& target, float x, float y)
    {
        const int px = static_cast<int>((x + 1.0f) * 0.5f * static_cast<float>(target.width()));
        const int py = static_cast<int>((y + 1.0f) * 0.5f * static_cast<float>(target.height()));
        return target.pixel(std::min(px, target.width() - 1), std::min(py, target.height() - 1));
    }

    void draw(const RenderTarget& target)
    {
        target.bind();
        m_renderer->update(m_plane, m_screen, m_params);
    }

    GLuint m_quadrants = 0;
    std::unique_ptr<PlaneRenderer> m_renderer;
    PlaneSettings m_plane;
    ScreenOptions m_screen;
    PlaneRenderer::InternalShaderParams m_params;
};

#define EXPECT_COLOUR(actual, expected) EXPECT_TRUE(near(actual, expected, 3)) << toString(actual)

TEST_F(PlaneRendererTest, TheDefaultQuadCoversTheOutputUpright)
{
    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, -0.9f, -0.9f), BOTTOM_LEFT);
    EXPECT_COLOUR(at(target, 0.9f, -0.9f), BOTTOM_RIGHT);
    EXPECT_COLOUR(at(target, -0.9f, 0.9f), TOP_LEFT);
    EXPECT_COLOUR(at(target, 0.9f, 0.9f), TOP_RIGHT);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PlaneRendererTest, ATrapezoidIsMappedProjectivelyWithItsCentreAtTheDiagonalsCrossing)
{
    m_plane.coords = {{-1, -1}, {1, -1}, {0.5f, 1}, {-0.5f, 1}};
    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, -0.9f, 0.9f), BACKGROUND);
    EXPECT_COLOUR(at(target, 0.9f, 0.9f), BACKGROUND);
    EXPECT_COLOUR(at(target, -0.4f, 0.9f), TOP_LEFT);
    EXPECT_COLOUR(at(target, -0.5f, 0.2f), BOTTOM_LEFT) << "an affine mapping would show the top half here";
    EXPECT_COLOUR(at(target, 0.5f, 0.2f), BOTTOM_RIGHT);
    EXPECT_COLOUR(at(target, -0.3f, 0.45f), TOP_LEFT);
}

TEST_F(PlaneRendererTest, ATallerOutputGetsBarsAboveAndBelowAndTheScaleIsNotWrittenBack)
{
    m_screen.res = {1920, 1200};
    RenderTarget target(64, 40);
    for (int pass = 0; pass < 2; ++pass) {
        target.clear(0, 0, 0, 1);
        draw(target);
        EXPECT_COLOUR(target.pixel(5, 0), BACKGROUND);
        EXPECT_COLOUR(target.pixel(5, 39), BACKGROUND);
        EXPECT_COLOUR(target.pixel(5, 3), BOTTOM_LEFT);
        EXPECT_COLOUR(target.pixel(60, 36), TOP_RIGHT);
        EXPECT_EQ(m_plane.scaleXY, glm::vec2(1.0f, 1.0f));
    }
}

TEST_F(PlaneRendererTest, ATurnedOutputShowsThePictureTurnedInANarrowColumn)
{
    m_screen.orientation = SR_Rotate_90;
    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, -0.8f, 0.0f), BACKGROUND);
    EXPECT_COLOUR(at(target, 0.8f, 0.0f), BACKGROUND);
    EXPECT_COLOUR(at(target, -0.2f, 0.8f), BOTTOM_LEFT);
    EXPECT_COLOUR(at(target, 0.2f, 0.8f), TOP_LEFT);
    EXPECT_COLOUR(at(target, -0.2f, -0.8f), BOTTOM_RIGHT);
    EXPECT_COLOUR(at(target, 0.2f, -0.8f), TOP_RIGHT);
}

TEST_F(PlaneRendererTest, EachBlendModeWithOpacity)
{
    const GLuint source = makeSolidTexture(4, 4, {255, 128, 0, 255});
    m_params.texture0 = source;
    struct Case {
        const char* name;
        PlaneSettings::BlendMode mode;
        Rgba expected;
    };
    // Destination (51, 102, 153, 255), source (255, 128, 0), opacity 0.5. Alpha blending also
    // weights the destination's alpha, as one blend function for all channels does.
    const Case cases[] = {
        {"alpha", PlaneSettings::BM_Alpha, {153, 115, 77, 191}},
        {"add", PlaneSettings::BM_Add, {179, 166, 153, 255}},
        {"multiply", PlaneSettings::BM_Multiply, {51, 77, 77, 255}},
        {"unknown mode blends as alpha", static_cast<PlaneSettings::BlendMode>(7), {153, 115, 77, 191}},
    };
    RenderTarget target(8, 8);
    for (const Case& c : cases) {
        m_plane.blendMode = c.mode;
        m_plane.opacity = 0.5f;
        target.clear(0.2f, 0.4f, 0.6f, 1.0f);
        draw(target);
        const Rgba actual = target.pixel(4, 4);
        EXPECT_TRUE(near(actual, c.expected, 3)) << c.name << ": " << toString(actual);
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << c.name;
    }
    glDeleteTextures(1, &source);
}

TEST_F(PlaneRendererTest, TwoBusesMixByTheirLevelsAndAnEmptySecondBusAddsNothing)
{
    const GLuint red = makeSolidTexture(4, 4, {255, 0, 0, 255});
    const GLuint blue = makeSolidTexture(4, 4, {0, 0, 255, 255});
    RenderTarget target(8, 8);

    m_params = {};
    m_params.texture0 = red;
    m_params.isTex0Valid = true;
    m_params.fade0 = 0.75f;
    m_params.texture1 = blue;
    m_params.isTex1Valid = true;
    m_params.fade1 = 0.25f;
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(target.pixel(4, 4), (Rgba{191, 0, 64, 255}));

    m_params.texture1 = 0;
    m_params.isTex1Valid = false;
    m_params.fade1 = 1.0f;
    m_params.fade0 = 1.0f;
    target.clear(0, 1, 0, 1);
    draw(target);
    EXPECT_COLOUR(target.pixel(4, 4), (Rgba{255, 0, 0, 255}));

    m_params.fade0 = 0.5f;
    target.clear(0, 1, 0, 1);
    draw(target);
    EXPECT_COLOUR(target.pixel(4, 4), (Rgba{128, 128, 0, 191})) << "a lone bus fading in over the plane below";

    glDeleteTextures(1, &red);
    glDeleteTextures(1, &blue);
}

TEST_F(PlaneRendererTest, TheFixedUniformsOverrideEffectParametersOfTheSameName)
{
    m_plane.shaderConfig = m_renderer->shaderConfig();
    ASSERT_TRUE(m_plane.shaderConfig.params.contains("opacity"));
    ASSERT_TRUE(m_plane.shaderConfig.params.contains("fade0"));
    std::get<FloatParameter>(m_plane.shaderConfig.params.at("opacity")).value = 0.0f;
    std::get<FloatParameter>(m_plane.shaderConfig.params.at("fade0")).value = 0.0f;
    std::get<IntParameter>(m_plane.shaderConfig.params.at("isTex0Valid")).value = 0;

    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, -0.9f, -0.9f), BOTTOM_LEFT);
}

TEST_F(PlaneRendererTest, AnEffectWithItsParameterAndAMissingEffectKeepsIt)
{
    TempDir dir;
    writeFile(dir / "invert.glsl",
              "uniform float amount; // {\"default\": 1.0, \"group\": \"Invert\"}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.rgb = mix(color.rgb, 1.0 - color.rgb, amount); }\n");
    ASSERT_TRUE(m_renderer->loadShader((dir / "invert.glsl").string()));
    m_plane.shaderConfig.update(m_renderer->shaderConfig());
    ASSERT_EQ(m_plane.shaderConfig.paramOrder, std::vector<std::string>{"amount"});

    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, -0.9f, -0.9f), (Rgba{0, 255, 255, 255}));

    std::get<FloatParameter>(m_plane.shaderConfig.params.at("amount")).value = 0.0f;
    EXPECT_FALSE(m_renderer->loadShader((dir / "missing.glsl").string()));
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, -0.9f, -0.9f), BOTTOM_LEFT) << "the effect is still there and reads the parameter";
    EXPECT_TRUE(m_renderer->shaderConfig().params.contains("amount"));
}

TEST_F(PlaneRendererTest, CornersOfAnotherCountDrawTheDefaultQuad)
{
    m_plane.coords = {{-1, -1}, {0, 0}, {1, -1}};
    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, 0.9f, 0.9f), TOP_RIGHT);
    EXPECT_EQ(m_plane.coords.size(), 3u);
}

TEST(PlaneRendererWithoutShaders, ARendererWhoseFirstLoadFailedDrawsNothing)
{
    ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
    TempDir dir;
    ScopedWorkingDirectory inTree(dir.makeRuntimeTree());
    PlaneRenderer renderer;
    EXPECT_FALSE(renderer.initialize());

    RenderTarget target(8, 8);
    target.clear(0, 0, 1, 1);
    PlaneSettings plane;
    PlaneRenderer::InternalShaderParams params;
    renderer.update(plane, ScreenOptions{}, params);
    EXPECT_COLOUR(target.pixel(4, 4), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
