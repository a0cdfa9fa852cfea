#include "ShaderPlayer.h"

#include "ShaderFiles.h"

#include <array>
#include <cstdio>

ShaderPlayer::ShaderPlayer() : ShaderPlayer(DrawMeter::forCurrentContext()) {}

ShaderPlayer::ShaderPlayer(std::unique_ptr<DrawMeter> meter) : m_meter(std::move(meter))
{
    loadShaders();
    createVertexBuffers();
    initializeFramebufferAndTextures(IMAGE_WIDTH, IMAGE_HEIGHT);
}

ShaderPlayer::~ShaderPlayer()
{
    close();
}

bool ShaderPlayer::openFile(const std::string& path, AudioStream*)
{
    std::optional<ShaderSources> sources = ShaderSources::read(ShaderFiles::generative(path));
    if (!sources) {
        m_awaited.reset();
        dropProgram();
        return false;
    }
    awaitCheck(std::move(*sources));
    return true;
}

bool ShaderPlayer::load(const ShaderSources& sources)
{
    std::printf("Load Custom Shader: %s\n", sources.files.fragment.c_str());
    m_awaited.reset();
    // What earlier programs cost is not this one's.
    m_meter->discard();
    m_isShaderReady = m_shader.load(sources);
    m_isDrawn = false;
    if (!m_isShaderReady)
        dropProgram();
    return m_isShaderReady;
}

void ShaderPlayer::awaitCheck(ShaderSources sources, ShaderCheck::Claim claim)
{
    dropProgram();
    m_awaited = Awaited{std::move(sources)};
    m_awaited->claim = std::move(claim);
}

bool ShaderPlayer::loadAwaited()
{
    if (!m_awaited)
        return false;
    const ShaderSources sources = std::move(m_awaited->sources);
    return load(sources);
}

void ShaderPlayer::dropProgram()
{
    m_isShaderReady = false;
    m_shader = Shader();
}

void ShaderPlayer::close()
{
    MediaPlayer::close();
    m_awaited.reset();
    if (m_isShaderReady)
        dropProgram();
}

bool ShaderPlayer::isFrameReady()
{
    // Sources still under their check have no picture yet: the slot shows as starting.
    if (m_awaited)
        return false;
    // Without a program there is nothing to draw, however often a picture is asked for.
    m_isShaderReady = m_shader.program() != 0;
    return true;
}

void ShaderPlayer::update()
{
    if (m_isShaderReady)
        render();
}

void ShaderPlayer::render()
{
    // The outputs are drawn after the players in the same pass: their viewport stays theirs.
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());

    m_meter->begin();
    glViewport(0, 0, IMAGE_WIDTH, IMAGE_HEIGHT);
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    activateShader();
    glBindVertexArray(m_vao);
    m_shader.setValues(m_shaderConfig);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
    deactivateShader();
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_meter->end(!m_isDrawn);
    m_isDrawn = true;

    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}
