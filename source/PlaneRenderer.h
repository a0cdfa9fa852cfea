#pragma once

#include "DrawMeter.h"
#include "PlaneSettings.h"
#include "ScreenOptions.h"
#include "Shader.h"
#include "ShaderSources.h"

#include <GLES3/gl3.h>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Draws one plane onto the current framebuffer: a free quadrilateral, textured projectively
// with the pictures of the plane's two crossfade buses, transformed, run through the plane's
// effect and blended over what lies below. Needs a current GL context throughout.
class PlaneRenderer {
public:
    static constexpr int NUM_TEXTURES = 2;

    struct InternalShaderParams {
        GLuint texture0 = 0;
        GLuint texture1 = 0;
        bool isTex0Valid = false;
        bool isTex1Valid = false;
        float mixValue = 0.0f;
        float fade0 = 0.0f;
        float fade1 = 0.0f;
        float iTime = 0.0f;
        float analog0 = 0.0f;
        float analog1 = 0.0f;
        float analog2 = 0.0f;
        float analog3 = 0.0f;
    };

    PlaneRenderer();
    // Measures its draws with the given meter.
    explicit PlaneRenderer(std::unique_ptr<DrawMeter> meter);
    PlaneRenderer(const PlaneRenderer&) = delete;
    PlaneRenderer& operator=(const PlaneRenderer&) = delete;
    virtual ~PlaneRenderer();

    bool initialize();
    // The effect file may be empty (no effect); a failed load keeps the previous program.
    bool loadShader(const std::string& effectFile);
    // The same from sources read already, compiled as they are.
    bool loadShader(const ShaderSources& sources);
    // Draws nothing until a load succeeds.
    void releaseProgram();
    const ShaderConfig& shaderConfig() const { return m_shader.shaderConfig(); }
    bool hasProgram() const { return m_shader.program() != 0; }
    // The effect of the program drawn: the file of the last load that succeeded, empty for none.
    const std::string& effectFile() const { return m_effectFile; }
    // Virtual so that the playback engine's tests can record draws.
    virtual void update(PlaneSettings& plane, ScreenOptions screen, InternalShaderParams params);

    // Whether drawing the plane now builds code: the program has not been drawn yet, or not in
    // the plane's blend mode (the software renderer builds the code of each blend mode at its first
    // draw). Inputs never do: a missing picture is drawn from a stand-in of the pictures' kind.
    virtual bool needsBuild(const PlaneSettings& plane) const;
    // Whether update may build; when not, the plane is drawn in a blend mode drawn before, or not
    // at all while there is none. It may, until told otherwise.
    void setMayBuild(bool mayBuild) { m_mayBuild = mayBuild; }
    bool mayBuild() const { return m_mayBuild; }
    // What a draw cost, once the meter knows it; each draw is told once.
    std::optional<DrawCost> takeDrawCost() { return m_meter->take(); }

    // Texture coordinates (u, v, q) of the four corners, weighted by the distances to the
    // diagonals' intersection; the base coordinates when the weights do not exist.
    static std::array<glm::vec3, 4> projectiveTexCoords(const std::array<glm::vec2, 4>& corners);
    // The plane's per-axis scale fitted so that a 16:9 picture keeps its proportions on the output.
    static glm::vec2 aspectFittedScale(glm::vec2 scaleXY, glm::ivec2 res, ScreenRotation orientation);
    // scale · translate · rotate: a corner is rotated first, then translated, then scaled.
    static glm::mat4 planeTransform(glm::vec2 fittedScale, float scale, glm::vec2 translation, int rotation,
                                    ScreenRotation orientation);

private:
    void createVertexBuffers();
    void createStandIn();
    void updateVertexBuffers(PlaneSettings& plane);
    void bindInput(GLenum unit, GLuint texture, const char* sampler) const;
    // The blend mode the next draw uses, or none when it may not build and nothing is built.
    std::optional<PlaneSettings::BlendMode> drawnMode(const PlaneSettings& plane) const;

    GLuint m_vao = 0;
    GLuint m_posVbo = 0;
    GLuint m_uvVbo = 0;
    GLuint m_ibo = 0;
    // Bound in place of a missing picture: of the same format, filters and kind of size.
    GLuint m_standIn = 0;
    std::unique_ptr<DrawMeter> m_meter;
    Shader m_shader;
    // The blend modes the program has been drawn in, one bit each.
    unsigned m_drawnModes = 0;
    PlaneSettings::BlendMode m_lastMode = PlaneSettings::BM_Alpha;
    bool m_mayBuild = true;
    std::string m_effectFile;
    std::vector<glm::vec2> m_plane;
    std::vector<glm::vec2> m_modifiedPlane;
};
