#include "PlaneRenderer.h"

#include "ShaderFiles.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>

namespace {

// With the third coordinate 1, scaling a corner's whole vector by a weight leaves s/q and t/q
// unchanged but changes how they are interpolated across a triangle.
constexpr std::array<glm::vec3, 4> BASE_TEX_COORDS = {
    glm::vec3(0.0f, 0.0f, 1.0f),
    glm::vec3(1.0f, 0.0f, 1.0f),
    glm::vec3(1.0f, 1.0f, 1.0f),
    glm::vec3(0.0f, 1.0f, 1.0f),
};

// Two triangles sharing the diagonal from corner 0 to corner 2.
constexpr std::array<GLuint, 6> INDICES = {0, 1, 2, 0, 2, 3};

// The aspect the content is made for; aspectFittedScale shrinks one axis to keep it.
constexpr float CONTENT_ASPECT = 16.0f / 9.0f;

// The 2D cross product, zero when a and b are parallel.
float cross(glm::vec2 a, glm::vec2 b)
{
    return a.x * b.y - a.y * b.x;
}

struct BlendSetting {
    GLenum source;
    GLenum destination;
    // isMultiplication and isAdd are passed to the program as int uniforms.
    int isMultiplication;
    int isAdd;
};

BlendSetting blendSetting(PlaneSettings::BlendMode mode)
{
    // Multiply scales the destination by the source colour, add sums the two, and any other mode
    // is ordinary alpha-over.
    switch (mode) {
    case PlaneSettings::BM_Multiply:
        return {GL_ZERO, GL_SRC_COLOR, 1, 0};
    case PlaneSettings::BM_Add:
        return {GL_ONE, GL_ONE, 0, 1};
    default:
        return {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0, 0};
    }
}

// Every other value draws as the alpha blend.
PlaneSettings::BlendMode knownMode(PlaneSettings::BlendMode mode)
{
    return mode == PlaneSettings::BM_Multiply || mode == PlaneSettings::BM_Add ? mode : PlaneSettings::BM_Alpha;
}

unsigned modeBit(PlaneSettings::BlendMode mode)
{
    // One bit per mode in m_drawnModes; knownMode first folds unknown values onto the alpha bit so
    // they are not counted on their own.
    return 1u << static_cast<unsigned>(knownMode(mode));
}

// The software renderer builds code apart for a texture whose sides are powers of two; the
// players' pictures (1920 x 1080) have none.
constexpr GLsizei STAND_IN_SIDE = 3;

} // namespace

// The constructor issues GL calls, so a GL context must be current.
PlaneRenderer::PlaneRenderer() : PlaneRenderer(DrawMeter::forCurrentContext()) {}

PlaneRenderer::PlaneRenderer(std::unique_ptr<DrawMeter> meter)
    : m_meter(std::move(meter)), m_plane(PlaneSettings::defaultCoords()), m_modifiedPlane(m_plane)
{
    // The result is ignored: a failed first load returns before any buffer is made, and update
    // checks for that.
    initialize();
}

PlaneRenderer::~PlaneRenderer()
{
    // Each name is deleted only if it was made, since a failed initialize makes none.
    if (m_ibo != 0)
        glDeleteBuffers(1, &m_ibo);
    if (m_uvVbo != 0)
        glDeleteBuffers(1, &m_uvVbo);
    if (m_posVbo != 0)
        glDeleteBuffers(1, &m_posVbo);
    if (m_vao != 0)
        glDeleteVertexArrays(1, &m_vao);
    if (m_standIn != 0)
        glDeleteTextures(1, &m_standIn);
}

bool PlaneRenderer::initialize()
{
    if (!loadShader(""))
        return false;
    createVertexBuffers();
    createStandIn();
    return true;
}

bool PlaneRenderer::loadShader(const std::string& effectFile)
{
    const std::optional<ShaderSources> sources = ShaderSources::read(ShaderFiles::planeEffect(effectFile));
    // A file that cannot be read returns false before m_shader is touched.
    return sources && loadShader(*sources);
}

bool PlaneRenderer::loadShader(const ShaderSources& sources)
{
    // A failed load returns before the effect name and the mode record change.
    if (!m_shader.load(sources))
        return false;
    m_effectFile = sources.files.effect;
    // A new program starts with no mode drawn, so the first draw in each mode counts as a build
    // again.
    m_drawnModes = 0;
    // What the program drawn before cost is not this one's.
    m_meter->discard();
    return true;
}

void PlaneRenderer::releaseProgram()
{
    m_shader = Shader();
    m_effectFile.clear();
    m_drawnModes = 0;
}

// Finds c, where the diagonals p0–p2 and p3–p1 cross, and weights each corner by (a + b) / b, with
// a its distance to c and b that of the opposite corner. In a square c is the centre and every
// weight is 2, which after the division gives the plain mapping.
std::array<glm::vec3, 4> PlaneRenderer::projectiveTexCoords(const std::array<glm::vec2, 4>& p)
{
    const glm::vec2 d0 = p[2] - p[0];
    const glm::vec2 d1 = p[1] - p[3];
    const float nom = cross(p[3] - p[0], d1);
    const float den = cross(d0, d1);
    // Parallel diagonals have no crossing.
    if (den == 0.0f)
        return BASE_TEX_COORDS;

    // Solves p0 + t·d0 = p3 + s·d1 for t with cross products.
    const float t = nom / den;
    const glm::vec2 c = p[0] + d0 * t;
    std::array<glm::vec3, 4> coords = BASE_TEX_COORDS;
    for (size_t i = 0; i < 4; ++i) {
        const float a = glm::length(p[i] - c);
        const float b = glm::length(p[(i + 2) % 4] - c);
        const float weight = (a + b) / b;
        // Diagonals meeting at a corner leave no weight to give; the plain mapping is drawn.
        if (!std::isfinite(weight))
            return BASE_TEX_COORDS;
        coords[i] *= weight;
    }
    return coords;
}

glm::vec2 PlaneRenderer::aspectFittedScale(glm::vec2 scaleXY, glm::ivec2 res, ScreenRotation orientation)
{
    // An unknown resolution keeps the stored scale and avoids dividing by zero.
    if (res.x <= 0 || res.y <= 0)
        return scaleXY;
    const float display = static_cast<float>(res.x) / static_cast<float>(res.y);
    // Turned by 90 or 270 degrees, the content is taller than it is wide, so its aspect inverts.
    const bool turned = orientation == SR_Rotate_90 || orientation == SR_Rotate_270;
    const float content = turned ? 1.0f / CONTENT_ASPECT : CONTENT_ASPECT;
    // At 1280 x 1024 the display is 1.25 and the content about 1.78, so y is scaled by about 0.70
    // and the picture is letterboxed.
    if (content > display)
        scaleXY.y *= display / content;
    else if (content < display)
        scaleXY.x *= content / display;
    return scaleXY;
}

glm::mat4 PlaneRenderer::planeTransform(glm::vec2 fittedScale, float scale, glm::vec2 translation, int rotation,
                                        ScreenRotation orientation)
{
    glm::mat4 transform(1.0f);
    // glm post-multiplies, so a vertex is rotated first, then moved, then scaled; the translation
    // is scaled as well.
    transform = glm::scale(transform, glm::vec3(fittedScale.x * scale, fittedScale.y * scale, 1.0f));
    transform = glm::translate(transform, glm::vec3(translation.x, translation.y, 1.0f));
    // Each orientation step turns 90 degrees the other way before the plane's own rotation is
    // added: an orientation of value 1 with rotation 30 gives −60 degrees.
    const float degrees = -90.0f * static_cast<float>(orientation) + static_cast<float>(rotation);
    return glm::rotate(transform, glm::radians(degrees), glm::vec3(0.0f, 0.0f, 1.0f));
}

void PlaneRenderer::createVertexBuffers()
{
    glGenVertexArrays(1, &m_vao);
    glGenBuffers(1, &m_posVbo);
    glGenBuffers(1, &m_uvVbo);
    glGenBuffers(1, &m_ibo);
    glBindVertexArray(m_vao);

    glBindBuffer(GL_ARRAY_BUFFER, m_posVbo);
    // Positions are attribute 0 (two floats) and texture coordinates attribute 1 (three floats);
    // both are rewritten on every draw, hence DYNAMIC_DRAW.
    glBufferData(GL_ARRAY_BUFFER, 4 * sizeof(glm::vec2), m_modifiedPlane.data(), GL_DYNAMIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(glm::vec2), nullptr);
    glEnableVertexAttribArray(0);

    glBindBuffer(GL_ARRAY_BUFFER, m_uvVbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(BASE_TEX_COORDS), BASE_TEX_COORDS.data(), GL_DYNAMIC_DRAW);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(glm::vec3), nullptr);
    glEnableVertexAttribArray(1);

    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(INDICES), INDICES.data(), GL_STATIC_DRAW);

    // The vertex array keeps its attribute buffers and its element buffer, so unbinding the array
    // buffer is harmless; the element buffer is not unbound while the array is bound, since that
    // would detach it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

void PlaneRenderer::createStandIn()
{
    // Transparent black, as a picture never drawn into; the program does not read it anyway.
    const std::array<GLubyte, 4 * STAND_IN_SIDE * STAND_IN_SIDE> pixels{};
    glGenTextures(1, &m_standIn);
    glBindTexture(GL_TEXTURE_2D, m_standIn);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Immutable storage with a single level, so the texture is complete with linear filters and no
    // mipmaps.
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, STAND_IN_SIDE, STAND_IN_SIDE);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, STAND_IN_SIDE, STAND_IN_SIDE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

void PlaneRenderer::bindInput(GLenum unit, GLuint texture, const char* sampler) const
{
    glActiveTexture(GL_TEXTURE0 + unit);
    // Unbound, a unit would read the driver's own stand-in, for which it builds code apart.
    glBindTexture(GL_TEXTURE_2D, texture != 0 ? texture : m_standIn);
    // The wrap mode is set on whatever texture is bound here, the players' textures included.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_shader.bindUniformLocation(sampler, static_cast<int>(unit));
}

bool PlaneRenderer::needsBuild(const PlaneSettings& plane) const
{
    // True while the current program has not yet drawn in this mode.
    return (m_drawnModes & modeBit(plane.blendMode)) == 0;
}

std::optional<PlaneSettings::BlendMode> PlaneRenderer::drawnMode(const PlaneSettings& plane) const
{
    // Draws the plane's own mode when builds are allowed or it costs none; otherwise falls back to
    // the last mode drawn to put the build off, or returns nothing when the program has drawn no
    // mode yet, and update then skips the draw.
    if (m_mayBuild || !needsBuild(plane))
        return knownMode(plane.blendMode);
    if (m_drawnModes != 0)
        return m_lastMode;
    return std::nullopt;
}

void PlaneRenderer::updateVertexBuffers(PlaneSettings& plane)
{
    // Corners come from the settings file: anything but four of them draws the default quad.
    m_modifiedPlane = plane.coords.size() == 4 ? plane.coords : m_plane;
    glBindBuffer(GL_ARRAY_BUFFER, m_posVbo);
    // The buffer was sized for four corners when it was made, so it is rewritten in place.
    glBufferSubData(GL_ARRAY_BUFFER, 0, 4 * sizeof(glm::vec2), m_modifiedPlane.data());

    // Copied into a fixed array of four, the form projectiveTexCoords takes.
    const std::array<glm::vec2, 4> corners = {m_modifiedPlane[0], m_modifiedPlane[1], m_modifiedPlane[2],
                                              m_modifiedPlane[3]};
    const std::array<glm::vec3, 4> texCoords = projectiveTexCoords(corners);
    glBindBuffer(GL_ARRAY_BUFFER, m_uvVbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(texCoords), texCoords.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void PlaneRenderer::update(PlaneSettings& plane, ScreenOptions screen, InternalShaderParams params)
{
    // A renderer whose first load failed has nothing to draw with.
    if (m_vao == 0 || m_shader.program() == 0)
        return;
    const std::optional<PlaneSettings::BlendMode> mode = drawnMode(plane);
    if (!mode)
        return;
    // Checked for the mode actually drawn, which may be the last mode rather than the plane's.
    const bool builds = (m_drawnModes & modeBit(*mode)) == 0;

    updateVertexBuffers(plane);
    // Fitted afresh every draw from the stored scale, which stays as the performer set it.
    const glm::vec2 fitted = aspectFittedScale(plane.scaleXY, screen.res, screen.orientation);
    const glm::mat4 transform =
        planeTransform(fitted, plane.scale, plane.translation, plane.rotation, screen.orientation);

    // The meter covers the whole draw, uniform setup included.
    m_meter->begin();
    m_shader.activate();
    glBindVertexArray(m_vao);
    m_shader.setValue("transform", transform);
    m_shader.setValues(plane.shaderConfig);

    bindInput(0, params.texture0, "inputTexture0");
    bindInput(1, params.texture1, "inputTexture1");

    m_shader.setValue("isTex0Valid", params.isTex0Valid ? 1 : 0);
    m_shader.setValue("isTex1Valid", params.isTex1Valid ? 1 : 0);
    m_shader.setValue("mixValue", params.mixValue);
    m_shader.setValue("fade0", params.fade0);
    m_shader.setValue("fade1", params.fade1);
    m_shader.setValue("iTime", params.iTime);
    m_shader.setValue("analog0", params.analog0);
    m_shader.setValue("analog1", params.analog1);
    m_shader.setValue("analog2", params.analog2);
    m_shader.setValue("analog3", params.analog3);

    const BlendSetting blend = blendSetting(*mode);
    // Blending is on only for this draw and is turned off afterwards.
    glEnable(GL_BLEND);
    glBlendFunc(blend.source, blend.destination);
    m_shader.setValue("opacity", plane.opacity);
    m_shader.setValue("isMultiplication", blend.isMultiplication);
    m_shader.setValue("isAdd", blend.isAdd);

    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(INDICES.size()), GL_UNSIGNED_INT, nullptr);

    glDisable(GL_BLEND);
    glBindVertexArray(0);
    Shader::deactivate();
    // Both units are unbound so that neither input stays bound after the draw.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    // builds tells the meter whether this draw was the program's first in its mode.
    m_meter->end(builds);
    // Recorded only after drawing, so the next draw in this mode is not counted as a build.
    m_drawnModes |= modeBit(*mode);
    // The mode drawnMode falls back to when a build is put off.
    m_lastMode = *mode;
}
