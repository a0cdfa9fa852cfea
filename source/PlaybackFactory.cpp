/*
 * Makes the real video, webcam and shader players and plane renderers, each newly allocated and
 * handed to the caller, who owns it from then on.
 */
#include "PlaybackFactory.h"

#include "PlaneRenderer.h"
#include "ShaderPlayer.h"
#include "VideoPlayer.h"
#include "WebcamPlayer.h"

std::unique_ptr<VideoPlayer> PlaybackFactory::createVideoPlayer()
{
    return std::make_unique<VideoPlayer>();
}

std::unique_ptr<WebcamPlayer> PlaybackFactory::createWebcamPlayer()
{
    return std::make_unique<WebcamPlayer>();
}

std::unique_ptr<ShaderPlayer> PlaybackFactory::createShaderPlayer()
{
    return std::make_unique<ShaderPlayer>();
}

std::unique_ptr<PlaneRenderer> PlaybackFactory::createPlaneRenderer()
{
    return std::make_unique<PlaneRenderer>();
}
