/*
 * Opens the default playback device once and keeps it as device 0. Callers reach it by index and
 * get null when it is not there. finalize destroys it together with all its streams.
 */
#include "AudioSystem.h"

#include <cstdio>

#include "platform/Sdl.h"

void AudioSystem::initialize()
{
    // A second call, or a machine with no playback device, leaves the list as it is.
    if (!m_audioDevices.empty() || platform::audioPlaybackDeviceCount() <= 0)
        return;
    const platform::AudioDeviceId deviceId = platform::openDefaultAudioDevice(DEVICE_SPEC);
    if (deviceId == 0) {
        platform::Sdl::log("Failed to open device %u: %s\n", deviceId, platform::audioError().c_str());
        return;
    }
    std::printf("Device %u: %s\n", deviceId, platform::audioDeviceName(deviceId).c_str());
    m_audioDevices.push_back(std::make_unique<AudioDevice>(deviceId, DEVICE_SPEC));
    platform::resumeAudioDevice(deviceId);
    platform::Sdl::log("Initialized audio system.");
}

void AudioSystem::finalize()
{
    m_audioDevices.clear();
}

AudioDevice* AudioSystem::audioDevice(int index)
{
    if (index < 0 || index >= static_cast<int>(m_audioDevices.size()))
        return nullptr;
    return m_audioDevices[static_cast<size_t>(index)].get();
}
