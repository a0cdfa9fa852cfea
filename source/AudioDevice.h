#pragma once

#include <memory>
#include <vector>

#include "AudioStream.h"
#include "platform/SdlAudio.h"

// The open playback device and the streams of the players, which live as long as it does.
class AudioDevice {
public:
    AudioDevice(platform::AudioDeviceId deviceId, const platform::AudioParams& params);
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;
    ~AudioDevice();

    AudioStream* createStream();
    platform::AudioDeviceId deviceId() const { return m_deviceId; }
    const platform::AudioParams& params() const { return m_params; }

private:
    platform::AudioDeviceId m_deviceId;
    platform::AudioParams m_params;
    std::vector<std::unique_ptr<AudioStream>> m_streams;
};
