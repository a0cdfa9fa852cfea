#pragma once

#include <memory>
#include <vector>

#include "AudioDevice.h"

// Opens the default playback device once, as stereo 32-bit float at 48 kHz.
class AudioSystem {
public:
    static constexpr platform::AudioParams DEVICE_SPEC{platform::AUDIO_FORMAT_F32, 2, 48000};

    AudioSystem() = default;
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    void initialize();
    void finalize();
    AudioDevice* audioDevice(int index);

private:
    std::vector<std::unique_ptr<AudioDevice>> m_audioDevices;
};
