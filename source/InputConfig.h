/*
 * A media slot's configuration as a base class with three concrete kinds: a video file, an HDMI
 * port and a shader. Holders keep it through std::unique_ptr<InputConfig> and duplicate it with
 * copy_unique, which each kind implements through its own defaulted copy constructor, so the copy
 * keeps the concrete kind and all its fields. The base's copy operations are protected, so only
 * those derived copies use them.
 */
#pragma once

#include "ShaderConfig.h"

#include <memory>
#include <string>

// What one media slot plays and how. Owned through std::unique_ptr<InputConfig>.
class InputConfig {
public:
    virtual ~InputConfig() = default;
    // A new heap object of the same concrete kind, a full copy of this one.
    virtual std::unique_ptr<InputConfig> copy_unique() const = 0;

    int planeId = 0;
    int orientation = 0;
    bool isActive = false;
    int playerId = -1;
    // Set by InputMappings::stageInputConfig when it replaces a staged entry; that replacement
    // also takes over the old entry's planeId.
    bool changed = false;

protected:
    // Protected, so a bare base can only be built as part of one of the concrete kinds.
    InputConfig() = default;
    InputConfig(const InputConfig&) = default;
    InputConfig& operator=(const InputConfig&) = default;
};

class VideoInputConfig : public InputConfig {
public:
    enum LoopMode : int {
        LM_NONE = 0,
        LM_BACKWARD = 1,
        LM_ANY = 2,
    };
    enum MediaButtonBehaviour : int {
        MBB_START_STOP = 0,
        MBB_START_STILL = 1,
        MBB_START_PAUSE = 2,
        MBB_START_RESTART = 3,
    };

    std::unique_ptr<InputConfig> copy_unique() const override { return std::make_unique<VideoInputConfig>(*this); }

    std::string fileName;
    bool backwards = false;
    double inPoint = 0.0;
    double outPoint = -1.0;
    MediaButtonBehaviour mediaButtonBehaviour = MBB_START_STOP;
    LoopMode loopMode = LM_BACKWARD;
    double currentTime = 0.0;
    bool isPaused = false;
    double fps = -1.0;
    double duration = -1.0;
};

class HdmiInputConfig : public InputConfig {
public:
    std::unique_ptr<InputConfig> copy_unique() const override { return std::make_unique<HdmiInputConfig>(*this); }

    int hdmiPort = 0;
};

class ShaderInputConfig : public InputConfig {
public:
    std::unique_ptr<InputConfig> copy_unique() const override { return std::make_unique<ShaderInputConfig>(*this); }

    std::string fileName;
    ShaderConfig shaderConfig;
};
