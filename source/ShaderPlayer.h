#pragma once

#include "MediaPlayer.h"
#include "ShaderConfig.h"

// Plays a generative fragment shader: drawn over the full-screen quad into the player's
// framebuffer once per pass, with the slot's parameters as uniforms. No worker, no sound.
class ShaderPlayer : public MediaPlayer {
public:
    ShaderPlayer();
    ~ShaderPlayer() override;

    bool openFile(const std::string& path, AudioStream* audio) override;
    void close() override;
    void update() override;
    bool isFrameReady() override;

    const ShaderConfig& shaderConfig() const { return m_shader.shaderConfig(); }
    void setShaderUniforms(const ShaderConfig& config) { m_shaderConfig = config; }
    void finalize() {}
    void activateShader() { m_shader.activate(); }
    void deactivateShader() { Shader::deactivate(); }

protected:
    void loadShaders() override {}
    void run() override {}

private:
    void render();

    ShaderConfig m_shaderConfig;
    bool m_isShaderReady = false;
};
