#pragma once

#include "support/GlFixture.h"
#include "support/MenuRig.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// The menu rig with its playback engine running on a real GL context: the deployment shaders lie
// in the working tree, both outputs are connected and fades are instant. `prepare` may add files
// to the tree (beside work/ lie videos/, shaders/generative/ and shaders/effect/).
class EngineMenuRig {
public:
    explicit EngineMenuRig(const std::function<void(const std::filesystem::path& work)>& prepare = {});
    EngineMenuRig(const EngineMenuRig&) = delete;
    EngineMenuRig& operator=(const EngineMenuRig&) = delete;
    ~EngineMenuRig();

    // Whether the GL context and the engine exist; why not is in error().
    bool ready() const;
    std::string error() const;

    // Stages a generative shader for the slot, triggers it as its media button does and settles.
    void playShader(int slotId, int planeId, const std::string& fileName);
    // Engine passes, the menu's pass after each.
    void passes(int count);
    // Such passes until no slot or effect waits for the check of its shader, as when the media
    // scan has checked every file before, nor a slot for the open of its video file; false when
    // one still waits after a bound far beyond any check.
    bool settle();
    // The centre pixel of the output's picture as the engine draws it now.
    std::array<uint8_t, 4> outputCentre(int output);

    GlContext gl;
    MenuRig rig;
    GlFramebuffer output{64, 36};
};

// Paints every pixel with one colour; a generative shader of the deployment's kind.
std::string solidShader(float r, float g, float b);
