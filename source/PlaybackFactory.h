#pragma once

#include <memory>

class PlaneRenderer;
class ShaderPlayer;
class VideoPlayer;
class WebcamPlayer;

// Makes the players of the pool and the plane renderers. The playback engine's tests hand in a
// factory that makes recording fakes; everywhere else the real classes are made.
class PlaybackFactory {
public:
    PlaybackFactory() = default;
    PlaybackFactory(const PlaybackFactory&) = delete;
    PlaybackFactory& operator=(const PlaybackFactory&) = delete;
    virtual ~PlaybackFactory() = default;

    virtual std::unique_ptr<VideoPlayer> createVideoPlayer();
    virtual std::unique_ptr<WebcamPlayer> createWebcamPlayer();
    virtual std::unique_ptr<ShaderPlayer> createShaderPlayer();
    virtual std::unique_ptr<PlaneRenderer> createPlaneRenderer();
};
