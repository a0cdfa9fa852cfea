#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/SdlAudio.h"

// One player's sound on the playback device: a conversion from the file's format to the
// device's, bound to the device while the file is open. Its calls may come from any thread: a
// player's worker puts sound in while the main thread sets the volume, pauses or unbinds.
class AudioStream {
public:
    AudioStream(platform::AudioDeviceId deviceId, const platform::AudioParams& params);
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    ~AudioStream();

    void createAndBind(const platform::AudioParams& sourceParams);
    void putData(const std::vector<uint8_t>& data);
    void setVolume(float volume);
    float volume() const;
    void unbindAndDestroy();
    bool isBound() const;
    // A paused stream keeps what it holds and the device stops pulling from it, so the sound
    // stops at once and resumes where it stopped.
    void setPaused(bool paused);
    // Seconds of sound put in that the device has not taken yet.
    double queuedSeconds() const;
    // Drops the sound put in that the device has not taken yet.
    void clear();

private:
    void unbindAndDestroyLocked();

    mutable std::mutex m_mutex;
    float m_volume = 1.0f;
    platform::AudioDeviceId m_deviceId;
    platform::AudioParams m_srcParams;
    platform::AudioParams m_dstParams;
    platform::AudioStreamHandle* m_sdlStream = nullptr;
    bool m_isPaused = false;
};
