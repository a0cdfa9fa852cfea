/*
 * Exercises the plane renderer in two layers: its static maths (projective texture coordinates
 * from four corners, the aspect fit of a 16:9 picture to an output, and the plane's transform
 * matrix) is checked on numbers alone, and its drawing is checked by reading back pixels of a
 * RenderTarget on the shared surfaceless GL context. The drawing tests use a 2x2 texture with a
 * distinct colour in each quadrant, so where each quadrant lands shows how the corners, rotation
 * and aspect fit moved the picture. Every draw binds its target before update, since update draws
 * into whatever framebuffer is bound. Later tests load effect files written to a temporary
 * directory, and compare the current plane program with a fixture program that lacks the built-in
 * colour and key adjustments.
 */
#include "PlaneRenderer.h"

#include "support/GlFixture.h"
#include "support/SurfacelessGl.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Corners = std::array<glm::vec2, 4>;
using TexCoords = std::array<glm::vec3, 4>;

// Compares all four corners and all three components, tagging each failure with the case name so a
// table of cases shows which entry broke.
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
    // Plain texture coordinates with q = 1, the result expected whenever the corners give no
    // usable crossing of the diagonals.
    const TexCoords base = {glm::vec3(0, 0, 1), glm::vec3(1, 0, 1), glm::vec3(1, 1, 1), glm::vec3(0, 1, 1)};
    // Each expected corner is its base coordinate times q, the ratio of a whole diagonal to the
    // part from the crossing to the opposite corner. The trapezoid's diagonals cross at (0, 1/3),
    // two thirds of the way up from each bottom corner, so the bottom corners get q = 1 / (1/3) =
    // 3 and the top corners q = 1 / (2/3) = 1.5. The square gives 2 everywhere; the last two cases
    // must fall back to q = 1.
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
    // Expected x for a quarter-turned 16:9 output: the output then offers 9:16, so the picture's
    // width shrinks by that ratio over 16:9 while its height stays.
    const float narrow = (9.0f / 16.0f) / (16.0f / 9.0f);
    // Upright, the height is scaled by the output aspect over 16:9: 1920x1200 gives 1.6 / 1.778 =
    // 0.9, and 1280x1024 gives 1.25 / 1.778 on top of the performer's 0.5, while x stays as given.
    // A 1080x1920 output turned a quarter is 16:9 again, and a zero resolution must leave the
    // scale unchanged.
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
    // Traces of the order: with translation, (0, 0) moves to (0.5, 0.5), then scale 2 and fitted
    // (1, 0.5) give (1, 0.5); with rotation, (1, 0) turns 90 degrees to (0, 1), shifts to (0.5, 1)
    // and scales to (1, 2). The output orientation turns the other way, taking (1, 0) to (0, -1),
    // so a plane rotation of 90 undoes it.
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
        // w must stay 1, so the matrix adds no perspective of its own; the projective effect comes
        // only from the texture coordinates.
        EXPECT_NEAR(moved.w, 1.0f, 1e-6f) << c.name;
    }
}

// Quadrant colours of a 2x2 picture, bottom row first as GL stores it.
const Rgba BOTTOM_LEFT = {255, 0, 0, 255};
const Rgba BOTTOM_RIGHT = {0, 255, 0, 255};
const Rgba TOP_LEFT = {0, 0, 255, 255};
const Rgba TOP_RIGHT = {255, 255, 0, 255};
// Clear colour of the targets, expected wherever the plane leaves pixels uncovered.
const Rgba BACKGROUND = {0, 0, 0, 255};

GLuint makeQuadrantTexture()
{
    // Four RGBA texels in the order of the colour constants above; GL_NEAREST keeps each quadrant
    // a flat colour instead of blending neighbours at the sample points.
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
        // Every drawing test needs the shared context current; an ASSERT failing in SetUp skips
        // the test body before any GL call and reports the context's error.
        ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
        m_quadrants = makeQuadrantTexture();
        m_renderer = std::make_unique<PlaneRenderer>();
        m_params.texture0 = m_quadrants;
        m_params.isTex0Valid = true;
        // Only bus 0 is valid, at full fade, so by default the picture is drawn unmixed; tests
        // change these per case.
        m_params.fade0 = 1.0f;
    }

    void TearDown() override
    {
        // The renderer is released before the texture it samples is deleted, while the context is
        // still current.
        m_renderer.reset();
        glDeleteTextures(1, &m_quadrants);
    }

    // Pixel of the target at normalised device coordinates.
    static Rgba at(const RenderTarget& target, float x, float y)
    {
        // Maps -1..1 to pixel columns: x = -0.9 on the 64-wide target gives 0.05 * 64 = 3.2, so
        // column 3. The min below keeps x = 1 from landing on column 64, one past the edge.
        const int px = static_cast<int>((x + 1.0f) * 0.5f * static_cast<float>(target.width()));
        const int py = static_cast<int>((y + 1.0f) * 0.5f * static_cast<float>(target.height()));
        return target.pixel(std::min(px, target.width() - 1), std::min(py, target.height() - 1));
    }

    void draw(const RenderTarget& target)
    {
        // update draws into the bound framebuffer, so the target has to be bound first.
        target.bind();
        m_renderer->update(m_plane, m_screen, m_params);
    }

    GLuint m_quadrants = 0;
    std::unique_ptr<PlaneRenderer> m_renderer;
    PlaneSettings m_plane;
    ScreenOptions m_screen;
    PlaneRenderer::InternalShaderParams m_params;
};

// near with a margin of 3 absorbs rounding in blending; the actual colour is printed on failure.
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
    // The renderer must leave GL_BLEND disabled once it has drawn.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PlaneRendererTest, ATrapezoidIsMappedProjectivelyWithItsCentreAtTheDiagonalsCrossing)
{
    m_plane.coords = {{-1, -1}, {1, -1}, {0.5f, 1}, {-0.5f, 1}};
    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    // The trapezoid's top edge spans only -0.5..0.5, so the upper corners of the output stay
    // background.
    EXPECT_COLOUR(at(target, -0.9f, 0.9f), BACKGROUND);
    EXPECT_COLOUR(at(target, 0.9f, 0.9f), BACKGROUND);
    EXPECT_COLOUR(at(target, -0.4f, 0.9f), TOP_LEFT);
    // The diagonals cross at y = 1/3 rather than at the vertical middle, so the picture's centre
    // sits there: y = 0.2 lies above the middle of the shape yet still below the centre, and must
    // sample the bottom half.
    EXPECT_COLOUR(at(target, -0.5f, 0.2f), BOTTOM_LEFT) << "an affine mapping would show the top half here";
    EXPECT_COLOUR(at(target, 0.5f, 0.2f), BOTTOM_RIGHT);
    EXPECT_COLOUR(at(target, -0.3f, 0.45f), TOP_LEFT);
}

TEST_F(PlaneRendererTest, ATallerOutputGetsBarsAboveAndBelowAndTheScaleIsNotWrittenBack)
{
    m_screen.res = {1920, 1200};
    RenderTarget target(64, 40);
    // Two passes show the fit is worked out anew on each draw and never stored: 1920x1200 scales
    // the height by 0.9, leaving rows 0 and 39 of 40 as bars, and scaleXY must still read (1, 1)
    // after both.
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
    // A quarter turn narrows the picture to a central column, so x = ±0.8 is background; the
    // picture's left edge runs along the top of the output and its bottom edge along the left.
    EXPECT_COLOUR(at(target, -0.8f, 0.0f), BACKGROUND);
    EXPECT_COLOUR(at(target, 0.8f, 0.0f), BACKGROUND);
    EXPECT_COLOUR(at(target, -0.2f, 0.8f), BOTTOM_LEFT);
    EXPECT_COLOUR(at(target, 0.2f, 0.8f), TOP_LEFT);
    EXPECT_COLOUR(at(target, -0.2f, -0.8f), BOTTOM_RIGHT);
    EXPECT_COLOUR(at(target, 0.2f, -0.8f), TOP_RIGHT);
}

TEST_F(PlaneRendererTest, EachBlendModeWithOpacity)
{
    // A solid 4x4 source, so every sample gives the same colour and only the blend arithmetic
    // decides the result.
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
    // Worked values for opacity 0.5: alpha gives 0.5*255 + 0.5*51 = 153 red and alpha 0.5*0.5 +
    // 0.5*1 = 0.75, i.e. 191; add gives 51 + 0.5*255 = 179; multiply scales the destination by a
    // mix of 1 and the source, 102 * (0.5 + 0.5*0.5) = 77 green. Mode 7 lies outside the enum and
    // must take the alpha path.
    RenderTarget target(8, 8);
    for (const Case& c : cases) {
        m_plane.blendMode = c.mode;
        m_plane.opacity = 0.5f;
        // Cleared each case so every mode blends over the same destination.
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

    // Reset to the defaults so bus 1's fields start from InternalShaderParams itself and not from
    // values set in SetUp.
    m_params = {};
    m_params.texture0 = red;
    m_params.isTex0Valid = true;
    m_params.fade0 = 0.75f;
    m_params.texture1 = blue;
    m_params.isTex1Valid = true;
    m_params.fade1 = 0.25f;
    target.clear(0, 0, 0, 1);
    draw(target);
    // The buses add by their fades: 0.75*255 = 191 red and 0.25*255 = 64 blue.
    EXPECT_COLOUR(target.pixel(4, 4), (Rgba{191, 0, 64, 255}));

    m_params.texture1 = 0;
    m_params.isTex1Valid = false;
    // fade1 is 1 here to show an invalid bus adds nothing whatever its fade.
    m_params.fade1 = 1.0f;
    m_params.fade0 = 1.0f;
    target.clear(0, 1, 0, 1);
    draw(target);
    EXPECT_COLOUR(target.pixel(4, 4), (Rgba{255, 0, 0, 255}));

    m_params.fade0 = 0.5f;
    target.clear(0, 1, 0, 1);
    draw(target);
    // With bus 1 invalid, bus 0's fade of 0.5 acts as coverage over the green clear: 128 red, 128
    // green, and alpha 0.5*0.5 + 0.5*1 = 0.75, or 191.
    EXPECT_COLOUR(target.pixel(4, 4), (Rgba{128, 128, 0, 191})) << "a lone bus fading in over the plane below";

    glDeleteTextures(1, &red);
    glDeleteTextures(1, &blue);
}

TEST_F(PlaneRendererTest, TheFixedUniformsOverrideEffectParametersOfTheSameName)
{
    // Starting from the renderer's own config puts every fixed uniform name in the plane's params,
    // ready to be overwritten.
    m_plane.shaderConfig = m_renderer->shaderConfig();
    ASSERT_TRUE(m_plane.shaderConfig.params.contains("opacity"));
    ASSERT_TRUE(m_plane.shaderConfig.params.contains("fade0"));
    std::get<FloatParameter>(m_plane.shaderConfig.params.at("opacity")).value = 0.0f;
    std::get<FloatParameter>(m_plane.shaderConfig.params.at("fade0")).value = 0.0f;
    std::get<IntParameter>(m_plane.shaderConfig.params.at("isTex0Valid")).value = 0;

    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    // Despite opacity, fade0 and isTex0Valid being zero in the config, the picture is drawn in
    // full, so the renderer's own values for those names win.
    EXPECT_COLOUR(at(target, -0.9f, -0.9f), BOTTOM_LEFT);
}

TEST_F(PlaneRendererTest, AnEffectWithItsParameterAndAMissingEffectKeepsIt)
{
    TempDir dir;
    writeFile(dir / "invert.glsl",
              "uniform float amount; // {\"default\": 1.0, \"group\": \"Invert\"}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.rgb = mix(color.rgb, 1.0 - color.rgb, amount); }\n");
    // The effect exposes one uniform, amount, whose default of 1 inverts the colour fully.
    ASSERT_TRUE(m_renderer->loadShader((dir / "invert.glsl").string()));
    m_plane.shaderConfig.update(m_renderer->shaderConfig());
    ASSERT_FALSE(m_plane.shaderConfig.paramOrder.empty());
    ASSERT_EQ(m_plane.shaderConfig.paramOrder.back(), "amount") << "the effect's parameters follow the plane's own";

    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    // Inverted bottom-left red (255, 0, 0) is (0, 255, 255).
    EXPECT_COLOUR(at(target, -0.9f, -0.9f), (Rgba{0, 255, 255, 255}));

    std::get<FloatParameter>(m_plane.shaderConfig.params.at("amount")).value = 0.0f;
    // Setting amount to 0 before the failed load shows that the kept effect still reads the
    // plane's parameter.
    EXPECT_FALSE(m_renderer->loadShader((dir / "missing.glsl").string()));
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, -0.9f, -0.9f), BOTTOM_LEFT) << "the effect is still there and reads the parameter";
    EXPECT_TRUE(m_renderer->shaderConfig().params.contains("amount"));
}

TEST_F(PlaneRendererTest, CornersOfAnotherCountDrawTheDefaultQuad)
{
    // Three corners cannot form the quad, so the default quad is drawn, and the plane's coords
    // keep their three entries.
    m_plane.coords = {{-1, -1}, {0, 0}, {1, -1}};
    RenderTarget target(W, H);
    target.clear(0, 0, 0, 1);
    draw(target);
    EXPECT_COLOUR(at(target, 0.9f, 0.9f), TOP_RIGHT);
    EXPECT_EQ(m_plane.coords.size(), 3u);
}

TEST_F(PlaneRendererTest, AFailedEffectKeepsThePreviousProgramDrawing)
{
    TempDir dir;
    writeFile(dir / "invert.glsl",
              "uniform float amount; // {\"default\": 1.0, \"group\": \"Invert\"}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.rgb = mix(color.rgb, 1.0 - color.rgb, amount); }\n");
    // Fails at compilation, unlike clash.glsl below, which fails only at linking.
    writeFile(dir / "syntax.glsl", "void extMain(inout vec4 color, vec2 coord) { color = ; }\n");
    // Compiles alone, but its uniform clashes with the vertex stage's matrix of the same name.
    writeFile(dir / "clash.glsl",
              "uniform vec2 transform;\nvoid extMain(inout vec4 color, vec2 coord) { color.rg += transform; }\n");
    ASSERT_TRUE(m_renderer->loadShader((dir / "invert.glsl").string()));
    m_plane.shaderConfig.update(m_renderer->shaderConfig());

    RenderTarget target(W, H);
    struct Case {
        const char* file;
        const char* message;
    };
    // The missing file's expected message is empty, which HasSubstr matches in any output, so that
    // case checks only that the previous effect stays.
    for (const auto& [broken, message] : {Case{"syntax.glsl", "Compilation of shader"},
                                          Case{"clash.glsl", "Linking shader failed!"}, Case{"missing.glsl", ""}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(m_renderer->loadShader((dir / broken).string())) << broken;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(message)) << broken;
        EXPECT_EQ(m_renderer->effectFile(), (dir / "invert.glsl").string()) << broken;
        EXPECT_TRUE(m_renderer->hasProgram()) << broken;
        EXPECT_TRUE(m_renderer->shaderConfig().params.contains("amount")) << broken;
        target.clear(0, 0, 0, 1);
        draw(target);
        EXPECT_COLOUR(at(target, -0.9f, -0.9f), (Rgba{0, 255, 255, 255})) << broken << ": the inverted plane is drawn";
    }
    // An empty file name removes the effect and succeeds.
    ASSERT_TRUE(m_renderer->loadShader(""));
    EXPECT_EQ(m_renderer->effectFile(), "");
}

// The plane program as it was before the built-in adjustments, loaded from a tree of its own.
class RendererWithoutAdjustments {
public:
    // m_dir is declared before m_work, so it exists when this initialiser calls makeRuntimeTree.
    // The vertex shader is copied from the test's own working directory; the fragment shader comes
    // from a fixture in the source tree, stored under the name the renderer loads.
    RendererWithoutAdjustments() : m_work(m_dir.makeRuntimeTree())
    {
        std::filesystem::copy_file("shaders/plane_with_effects.vert", m_work / "shaders" / "plane_with_effects.vert");
        std::filesystem::copy_file(std::filesystem::path(TARSEL_SOURCE_DIR) /
                                       "tests/fixtures/plane/plane_with_effects_without_adjustments.frag",
                                   m_work / "shaders" / "plane_with_effects.frag");
        // The renderer is built with the copied tree as working directory so its relative shader
        // paths find these files; the scope restores the directory afterwards.
        ScopedWorkingDirectory inTree(m_work);
        renderer = std::make_unique<PlaneRenderer>();
    }

    bool loadShader(const std::string& effectFile)
    {
        // Effect loads resolve paths against the tree as well, so the directory is switched for
        // each call.
        ScopedWorkingDirectory inTree(m_work);
        return renderer->loadShader(effectFile);
    }

    std::unique_ptr<PlaneRenderer> renderer;

private:
    TempDir m_dir;
    std::filesystem::path m_work;
};

// 16x16 texels through every channel value step, alpha included.
GLuint makeGradientTexture(int seed)
{
    // Channel values stay within 0..255: x*16+y reaches 255, y*16+seed with seed 7 reaches 247,
    // 255-x*16-seed falls no lower than 8, and alpha tops out at 128+120+7 = 255. The seed makes
    // the second bus's texture differ from the first.
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            pixels.insert(pixels.end(), {static_cast<uint8_t>(x * 16 + y), static_cast<uint8_t>(y * 16 + seed),
                                         static_cast<uint8_t>(255 - x * 16 - seed), static_cast<uint8_t>(128 + x * 8 + y / 2)});
    return createTexture(16, 16, pixels.data());
}

std::vector<uint8_t> targetPixels(const RenderTarget& target)
{
    target.bind();
    std::vector<uint8_t> pixels(static_cast<size_t>(target.width()) * target.height() * 4);
    // With alignment 1 the rows are read tightly packed, matching the width*height*4 byte buffer
    // for any width.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, target.width(), target.height(), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

TEST_F(PlaneRendererTest, AtTheirDefaultsTheAdjustmentsDrawExactlyAsThePlaneProgramWithoutThem)
{
    RendererWithoutAdjustments before;
    // The fixture program has no adjustment groups and the current one has two, so the programs
    // really differ while their output must not.
    ASSERT_EQ(before.renderer->shaderConfig().groups.size(), 0u);
    ASSERT_EQ(m_renderer->shaderConfig().groups.size(), 2u);
    const GLuint first = makeGradientTexture(0);
    const GLuint second = makeGradientTexture(7);
    TempDir dir;
    writeFile(dir / "invert.glsl",
              "uniform float amount; // {\"default\": 0.5, \"group\": \"Invert\"}\n"
              "void extMain(inout vec4 color, vec2 coord) { color.rgb = mix(color.rgb, 1.0 - color.rgb, amount); }\n");

    struct Case {
        const char* name;
        PlaneSettings::BlendMode mode;
        float opacity;
        float fade0;
        float fade1;
        bool trapezoid;
        bool effect;
    };
    const Case cases[] = {
        {"one bus, alpha", PlaneSettings::BM_Alpha, 1.0f, 1.0f, 0.0f, false, false},
        {"two buses mid-fade, alpha at 0.7", PlaneSettings::BM_Alpha, 0.7f, 0.6f, 0.4f, false, false},
        {"add on a trapezoid", PlaneSettings::BM_Add, 0.5f, 1.0f, 0.3f, true, false},
        {"multiply", PlaneSettings::BM_Multiply, 0.8f, 0.9f, 0.0f, false, false},
        {"with an effect", PlaneSettings::BM_Alpha, 0.9f, 0.5f, 0.5f, true, true},
    };
    RenderTarget target(W, H);
    for (const Case& c : cases) {
        const std::string effect = c.effect ? (dir / "invert.glsl").string() : "";
        ASSERT_TRUE(before.loadShader(effect)) << c.name;
        ASSERT_TRUE(m_renderer->loadShader(effect)) << c.name;
        m_plane = PlaneSettings();
        m_plane.shaderConfig.update(m_renderer->shaderConfig());
        m_plane.blendMode = c.mode;
        m_plane.opacity = c.opacity;
        if (c.trapezoid)
            m_plane.coords = {{-1, -1}, {1, -0.8f}, {0.6f, 1}, {-0.4f, 0.9f}};
        m_params.texture0 = first;
        m_params.texture1 = second;
        m_params.isTex1Valid = true;
        m_params.fade0 = c.fade0;
        m_params.fade1 = c.fade1;

        // A destination alpha below 1 makes the alpha channel's blending count too.
        target.clear(0.2f, 0.5f, 0.7f, 0.9f);
        target.bind();
        before.renderer->update(m_plane, m_screen, m_params);
        const std::vector<uint8_t> expected = targetPixels(target);
        target.clear(0.2f, 0.5f, 0.7f, 0.9f);
        draw(target);
        const std::vector<uint8_t> actual = targetPixels(target);
        ASSERT_EQ(actual.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < actual.size(); ++i)
            differing += actual[i] != expected[i] ? 1 : 0;
        // Exact equality, with no tolerance: at their defaults the adjustments must not change a
        // single channel value.
        EXPECT_EQ(differing, 0u) << c.name << ": channel values that differ";
    }
    glDeleteTextures(1, &first);
    glDeleteTextures(1, &second);
}

TEST_F(PlaneRendererTest, TheBuiltInAdjustmentsChangeThePictureAsNamed)
{
    const ShaderConfig& loaded = m_renderer->shaderConfig();
    const std::map<std::string, std::vector<std::string>> groups = {
        {"Colour", {"planeBrightness", "planeContrast", "planeSaturation", "planeHue"}},
        {"Luma Key", {"planeKeyLevel", "planeKeySoftness"}},
    };
    // The two groups and their uniforms must match exactly, and each parameter defaults to 0
    // within a non-empty range.
    ASSERT_EQ(loaded.groups, groups);
    for (const auto& [group, uniforms] : groups)
        for (const std::string& uniform : uniforms) {
            const FloatParameter& parameter = std::get<FloatParameter>(loaded.params.at(uniform));
            EXPECT_EQ(parameter.defaultValue, 0.0f) << uniform;
            EXPECT_LT(parameter.min, parameter.max) << uniform;
        }

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, float>> values;
        Rgba picture;
        Rgba expected;
    };
    // Drawn with alpha blending over blue.
    const Case cases[] = {
        {"at the defaults", {}, {128, 64, 192, 255}, {128, 64, 192, 255}},
        {"brightness up raises every channel", {{"planeBrightness", 0.2f}}, {128, 64, 192, 255}, {179, 115, 243, 255}},
        {"brightness down lowers every channel", {{"planeBrightness", -0.2f}}, {128, 64, 192, 255}, {77, 13, 141, 255}},
        {"contrast up spreads the channels from the middle", {{"planeContrast", 0.5f}}, {128, 64, 192, 255}, {128, 32, 224, 255}},
        {"contrast down gathers them", {{"planeContrast", -1.0f}}, {128, 64, 192, 255}, {128, 128, 128, 255}},
        {"no saturation leaves the grey of the same luma", {{"planeSaturation", -1.0f}}, {128, 64, 192, 255}, {87, 87, 87, 255}},
        {"a third of a hue turn moves red to green", {{"planeHue", 120.0f}}, {200, 50, 100, 255}, {100, 200, 50, 255}},
        {"a key drops what is darker than its level", {{"planeKeyLevel", 0.5f}}, {40, 40, 40, 255}, {0, 0, 255, 255}},
        {"and keeps what is lighter", {{"planeKeyLevel", 0.5f}}, {220, 220, 220, 255}, {220, 220, 220, 255}},
        {"a soft key fades what lies within the softness",
         {{"planeKeyLevel", 0.5f}, {"planeKeySoftness", 0.5f}}, {64, 64, 64, 255}, {32, 32, 159, 191}},
    };
    // Worked values: brightness 0.2 adds 51 to each channel (128 to 179); contrast 0.5 spreads by
    // 1.5 from 128 (64 to 32, 192 to 224) and -1 collapses all to 128; a hue of 120 moves each
    // channel's value to the next, red 200 to green. The 40 grey falls below the key level and
    // leaves the blue clear; the soft key halves the 64 grey's alpha, giving 0.5*64 = 32 and
    // 0.5*64 + 0.5*255 = 159 blue.
    RenderTarget target(8, 8);
    for (const Case& c : cases) {
        const GLuint picture = makeSolidTexture(4, 4, c.picture);
        m_params.texture0 = picture;
        // Reset from the loaded config each case so values set by one case do not carry into the
        // next.
        m_plane.shaderConfig = loaded;
        for (const auto& [uniform, value] : c.values)
            std::get<FloatParameter>(m_plane.shaderConfig.params.at(uniform)).value = value;
        target.clear(0, 0, 1, 1);
        draw(target);
        const Rgba actual = target.pixel(4, 4);
        EXPECT_TRUE(near(actual, c.expected, 3)) << c.name << ": " << toString(actual);
        glDeleteTextures(1, &picture);
    }
}

TEST(PlaneRendererWithoutShaders, ARendererWhoseFirstLoadFailedDrawsNothing)
{
    ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error();
    TempDir dir;
    // A fresh runtime tree as working directory, in which initialize must fail.
    ScopedWorkingDirectory inTree(dir.makeRuntimeTree());
    PlaneRenderer renderer;
    EXPECT_FALSE(renderer.initialize());

    RenderTarget target(8, 8);
    target.clear(0, 0, 1, 1);
    PlaneSettings plane;
    PlaneRenderer::InternalShaderParams params;
    // Drawing with no program must leave the blue clear untouched and raise no GL error.
    renderer.update(plane, ScreenOptions{}, params);
    EXPECT_COLOUR(target.pixel(4, 4), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
