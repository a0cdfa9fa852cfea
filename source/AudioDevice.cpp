/*
 * Owns one open playback device and the streams made on it. The raw pointers it hands out stay
 * valid until the device is destroyed.
 */
#include "AudioDevice.h"

#include "platform/Sdl.h"

AudioDevice::AudioDevice(platform::AudioDeviceId deviceId, const platform::AudioParams& params)
    : m_deviceId(deviceId), m_params(params)
{
    platform::Sdl::log("Creating audio device: %d", static_cast<int>(m_deviceId));
}

AudioDevice::~AudioDevice()
{
    // The streams are destroyed before the device closes, so none of them outlives the device it
    // plays on.
    m_streams.clear();
    platform::closeAudioDevice(m_deviceId);
    platform::Sdl::log("Closed audio device!!");
}

AudioStream* AudioDevice::createStream()
{
    m_streams.push_back(std::make_unique<AudioStream>(m_deviceId, m_params));
    return m_streams.back().get();
}
