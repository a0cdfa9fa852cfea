#include "ShaderPlayer.h"

#include "ShaderFiles.h"

#include <array>
#include <cstdio>

ShaderPlayer::ShaderPlayer()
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
    std::printf("Load Custom Shader: %s\n", path.c_str());
    const ShaderFiles files = ShaderFiles::generative(path);
    m_isShaderReady = m_shader.load(files.vertex, files.fragment, files.effect);
    // A program kept from an earlier file must not be drawn for this one.
    if (!m_isShaderReady)
        m_shader = Shader();
    return m_isShaderReady;
}

void ShaderPlayer::close()
{
    MediaPlayer::close();
    if (!m_isShaderReady)
        return;
    m_shader = Shader();
    m_isShaderReady = false;
}

bool ShaderPlayer::isFrameReady()
{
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

    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}
