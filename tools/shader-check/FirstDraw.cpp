/*
 * Sets up a shader as the mixer does before first using it, then builds and draws it, draws it
 * again, or finishes a blank picture. A generative shader goes to a ShaderPlayer. An effect goes
 * to a PlaneRenderer, which draws onto an output-sized target over two image-sized bus targets.
 * The constructor chooses by hasEffect and sets only one of m_player and m_renderer, and every
 * method branches on m_player. drawAgain reuses the program and values that run set up. Each
 * public draw ends in glFinish, so the driver's work is done on return.
 */
#include "FirstDraw.h"

#include "MediaPlayer.h"
#include "ScreenOptions.h"
#include "ShaderValues.h"

FirstDraw::FirstDraw(const ShaderSources& sources) : m_sources(sources)
{
    // With no effect, the renderer and the targets stay null; isReady and every other method take
    // the player's branch first.
    if (!sources.hasEffect()) {
        m_player = std::make_unique<ShaderPlayer>();
        return;
    }
    m_renderer = std::make_unique<PlaneRenderer>();
    const ScreenOptions output;
    m_output = std::make_unique<RenderTarget>(output.res.x, output.res.y);
    m_bus0 = std::make_unique<RenderTarget>(MediaPlayer::IMAGE_WIDTH, MediaPlayer::IMAGE_HEIGHT);
    m_bus1 = std::make_unique<RenderTarget>(MediaPlayer::IMAGE_WIDTH, MediaPlayer::IMAGE_HEIGHT);
}

FirstDraw::~FirstDraw() = default;

bool FirstDraw::isReady() const
{
    if (m_player)
        return m_player->framebufferWidth() > 0;
    // Each target must be complete as a framebuffer.
    return m_renderer->hasProgram() && m_output->isComplete() && m_bus0->isComplete() && m_bus1->isComplete();
}

bool FirstDraw::run()
{
    const bool built = m_player ? runGenerative() : runEffect();
    // The software renderer draws only once the commands are flushed.
    glFinish();
    return built;
}

void FirstDraw::drawAgain()
{
    if (m_player)
        m_player->update();
    else
        drawEffect();
    glFinish();
}

void FirstDraw::finishBlank() const
{
    // A temporary target, freed on return, cleared to opaque black.
    const RenderTarget blank(MediaPlayer::IMAGE_WIDTH, MediaPlayer::IMAGE_HEIGHT);
    blank.clear(0.0f, 0.0f, 0.0f, 1.0f);
    glFinish();
    // Rebinds the default framebuffer so that the freed target is not left bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool FirstDraw::runGenerative()
{
    if (!m_player->load(m_sources))
        return false;
    // At the values the mixer's first draw uses.
    ShaderConfig config = m_player->shaderConfig();
    // The sources' values go onto a copy of the player's config, which is then set as uniforms
    // before the draw.
    ShaderValues::apply(m_sources.values, config);
    m_player->setShaderUniforms(config);
    m_player->update();
    return true;
}

bool FirstDraw::runEffect()
{
    if (!m_renderer->loadShader(m_sources))
        return false;
    m_plane.shaderConfig = m_renderer->shaderConfig();
    ShaderValues::apply(m_sources.values, m_plane.shaderConfig);
    drawEffect();
    return true;
}

void FirstDraw::drawEffect()
{
    const ScreenOptions output;
    // Both buses show a picture, as in a crossfade.
    PlaneRenderer::InternalShaderParams params;
    params.texture0 = m_bus0->texture();
    params.texture1 = m_bus1->texture();
    params.isTex0Valid = true;
    params.isTex1Valid = true;
    // Equal fades of 0.5 weight both buses alike.
    params.fade0 = 0.5f;
    params.fade1 = 0.5f;
    m_output->clear(0.0f, 0.0f, 0.0f, 1.0f);
    m_renderer->update(m_plane, output, params);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
