#pragma once

#include <string>

#include <glm/vec2.hpp>

// Quarter turns of an output.
enum ScreenRotation : int {
    SR_Rotate_0 = 0,
    SR_Rotate_90 = 1,
    SR_Rotate_180 = 2,
    SR_Rotate_270 = 3,
};

// One HDMI output. Only the orientation is persisted.
struct ScreenOptions {
    int hdmiId = 0;
    int windowIndex = 0;
    std::string name;
    ScreenRotation orientation = SR_Rotate_0;
    glm::ivec2 res = {1920, 1080};
    bool connected = false;
};
