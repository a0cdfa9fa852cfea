#pragma once

#include "ShaderConfig.h"

#include <string>
#include <vector>

#include <glm/vec2.hpp>

// One mixer plane: output, blending, effect shader and corner mapping.
struct PlaneSettings {
    enum BlendMode : int {
        BM_Alpha = 0,
        BM_Multiply = 1,
        BM_Add = 2,
    };

    static std::vector<glm::vec2> defaultCoords() { return {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}; }

    // Corners, rotation, scale, translation and output back to their defaults.
    void resetMapping();
    // Opacity and blend mode back to their defaults.
    void resetBlending();

    int hdmiId = 0;
    BlendMode blendMode = BM_Alpha;
    float opacity = 1.0f;
    bool useFaderForOpacity = false;
    ShaderConfig shaderConfig;
    std::string extShaderFilename;
    std::vector<glm::vec2> coords = defaultCoords();
    int rotation = 0;
    float scale = 1.0f;
    glm::vec2 scaleXY = {1.0f, 1.0f};
    glm::vec2 translation = {0.0f, 0.0f};
};
