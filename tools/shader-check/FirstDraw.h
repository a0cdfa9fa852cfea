#pragma once

#include "PlaneRenderer.h"
#include "PlaneSettings.h"
#include "RenderTarget.h"
#include "ShaderPlayer.h"
#include "ShaderSources.h"

#include <memory>

// A program built from the sources and drawn, at the values they bring, as the mixer's first
// use of it builds and draws it: a generative shader by a shader player into its picture, an effect by a plane renderer onto
// a target of an output's size, over two players' pictures. The software renderer makes a
// program's code for the pixels only at its first draw, and that is most of what a program costs
// the mixer's main loop. Needs a current context throughout.
class FirstDraw {
public:
    // Makes what the mixer has before the use: the player, or the renderer with its plain program.
    explicit FirstDraw(const ShaderSources& sources);
    FirstDraw(const FirstDraw&) = delete;
    FirstDraw& operator=(const FirstDraw&) = delete;
    ~FirstDraw();

    // All the draw needs was made.
    bool isReady() const;
    // Builds the program and draws it, to the end of the draw; false when it does not compile or link.
    bool run();
    // Draws the built program once more as the first draw did, to the end of the draw: what every
    // later picture costs at the same values, with nothing left to build.
    void drawAgain();
    // Clears a picture of the size the program draws and finishes it: the driver's work for any
    // picture, without the program.
    void finishBlank() const;

private:
    bool runGenerative();
    bool runEffect();
    void drawEffect();

    const ShaderSources& m_sources;
    std::unique_ptr<ShaderPlayer> m_player;
    std::unique_ptr<PlaneRenderer> m_renderer;
    std::unique_ptr<RenderTarget> m_output;
    std::unique_ptr<RenderTarget> m_bus0;
    std::unique_ptr<RenderTarget> m_bus1;
    PlaneSettings m_plane;
};
