#pragma once

#include "DrawMeter.h"
#include "MediaPlayer.h"
#include "ShaderCheck.h"
#include "ShaderConfig.h"
#include "ShaderSources.h"

#include <memory>
#include <optional>
#include <string>

// Plays a generative fragment shader: drawn over the full-screen quad into the player's
// framebuffer once per pass, with the slot's parameters as uniforms. No worker, no sound.
class ShaderPlayer : public MediaPlayer {
public:
    ShaderPlayer();
    // Measures its draws with the given meter.
    explicit ShaderPlayer(std::unique_ptr<DrawMeter> meter);
    ~ShaderPlayer() override;

    // Reads the generative shader once and keeps what was read for its check (awaitCheck); false
    // when it cannot be read. Nothing is compiled before loadAwaited().
    bool openFile(const std::string& path, AudioStream* audio) override;
    // Compiles these sources now; true when the player draws them.
    bool load(const ShaderSources& sources);
    // Keeps the sources to compile once their check has passed, and the claim on that check. Until
    // then the player has no picture; a close drops them uncompiled, and lets the check go.
    void awaitCheck(ShaderSources sources, ShaderCheck::Claim claim = {});
    // The digest of the sources kept for their check, made when they were kept, for the passes
    // that ask for their verdict; null when none are kept.
    const std::string* awaitedDigest() const { return m_awaited ? &m_awaited->digest : nullptr; }
    // Compiles exactly the sources kept for their check.
    bool loadAwaited();
    void close() override;
    void update() override;
    bool isFrameReady() override;
    // What a draw of the loaded program cost, once the meter knows it; each draw is told once.
    std::optional<DrawCost> takeDrawCost() { return m_meter->take(); }

    const ShaderConfig& shaderConfig() const { return m_shader.shaderConfig(); }
    void setShaderUniforms(const ShaderConfig& config) { m_shaderConfig = config; }
    void finalize() {}
    void activateShader() { m_shader.activate(); }
    void deactivateShader() { Shader::deactivate(); }

protected:
    void loadShaders() override {}
    void run() override {}

private:
    struct Awaited {
        ShaderSources sources;
        std::string digest = sources.digest();
        ShaderCheck::Claim claim{};
    };

    // A program kept from an earlier file must not be drawn for another.
    void dropProgram();
    void render();

    std::unique_ptr<DrawMeter> m_meter;
    ShaderConfig m_shaderConfig;
    bool m_isShaderReady = false;
    // The loaded program has been drawn: the renderer has built its code.
    bool m_isDrawn = false;
    std::optional<Awaited> m_awaited;
};
