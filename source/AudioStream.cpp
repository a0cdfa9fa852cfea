/*
 * Wraps one platform stream that converts a source format to the device format and is bound to the
 * device for playback. Every public method takes the mutex. The Locked helper lets createAndBind
 * tear down the old stream while it already holds that lock. Until createAndBind succeeds, or
 * after a failed bind, putData, setPaused and isBound see no stream and return early, and
 * queuedSeconds reports zero.
 */
#include "AudioStream.h"

#include <algorithm>

#include "platform/Sdl.h"

AudioStream::AudioStream(platform::AudioDeviceId deviceId, const platform::AudioParams& params)
    : m_deviceId(deviceId), m_dstParams(params)
{
}

AudioStream::~AudioStream()
{
    platform::destroyAudioStream(m_sdlStream);
}

void AudioStream::createAndBind(const platform::AudioParams& sourceParams)
{
    const std::lock_guard lock(m_mutex);
    // Any earlier stream is unbound and destroyed first, so opening another file never leaves two
    // streams on the device.
    unbindAndDestroyLocked();
    platform::AudioStreamHandle* stream = platform::createAudioStream(sourceParams, m_dstParams);
    if (stream == nullptr) {
        platform::Sdl::log("Failed creating audio stream: %s", platform::audioError().c_str());
        return;
    }
    m_isPaused = false;
    // On a failed bind the new stream is destroyed and m_sdlStream stays null, because the old
    // stream is already gone. The device is resumed in either case.
    if (platform::bindAudioStream(m_deviceId, stream)) {
        m_sdlStream = stream;
        m_srcParams = sourceParams;
        platform::Sdl::log("Create and bind audio stream!");
    } else {
        platform::Sdl::log("Failed binding audio stream: %s", platform::audioError().c_str());
        platform::destroyAudioStream(stream);
    }
    platform::resumeAudioDevice(m_deviceId);
}

void AudioStream::putData(const std::vector<uint8_t>& data)
{
    const std::lock_guard lock(m_mutex);
    if (m_sdlStream == nullptr)
        return;
    // Volume is applied by mixing the input into a zeroed buffer of the same size, using the
    // source format, because the data is still in that format when it is put in.
    std::vector<uint8_t> scaled(data.size(), 0);
    platform::mixAudio(scaled.data(), data.data(), m_srcParams.format, data.size(), m_volume);
    if (!platform::putAudioStreamData(m_sdlStream, scaled.data(), scaled.size()))
        platform::Sdl::log("Failed to put audio stream data: %s", platform::audioError().c_str());
}

float AudioStream::volume() const
{
    const std::lock_guard lock(m_mutex);
    return m_volume;
}

bool AudioStream::isBound() const
{
    const std::lock_guard lock(m_mutex);
    return m_sdlStream != nullptr;
}

void AudioStream::setVolume(float volume)
{
    const std::lock_guard lock(m_mutex);
    m_volume = std::clamp(volume, 0.0f, 1.0f);
}

void AudioStream::setPaused(bool paused)
{
    const std::lock_guard lock(m_mutex);
    // Only a real change of state acts, so a repeated pause never unbinds twice.
    if (m_sdlStream == nullptr || paused == m_isPaused)
        return;
    m_isPaused = paused;
    if (paused)
        platform::unbindAudioStream(m_sdlStream);
    else if (!platform::bindAudioStream(m_deviceId, m_sdlStream))
        platform::Sdl::log("Failed binding audio stream: %s", platform::audioError().c_str());
}

double AudioStream::queuedSeconds() const
{
    const std::lock_guard lock(m_mutex);
    // For stereo 32-bit float at 48 kHz this is 4 * 2 * 48000 = 384000 bytes per second, so 192000
    // queued bytes give 0.5 s.
    const double bytesPerSecond = static_cast<double>(platform::audioBytesPerSample(m_dstParams.format)) *
                                  m_dstParams.channels * m_dstParams.freq;
    if (m_sdlStream == nullptr || bytesPerSecond <= 0.0)
        return 0.0;
    return static_cast<double>(platform::audioStreamQueuedBytes(m_sdlStream)) / bytesPerSecond;
}

void AudioStream::clear()
{
    const std::lock_guard lock(m_mutex);
    platform::clearAudioStream(m_sdlStream);
}

void AudioStream::unbindAndDestroy()
{
    const std::lock_guard lock(m_mutex);
    unbindAndDestroyLocked();
}

void AudioStream::unbindAndDestroyLocked()
{
    if (m_sdlStream == nullptr)
        return;
    platform::unbindAudioStream(m_sdlStream);
    platform::destroyAudioStream(m_sdlStream);
    m_sdlStream = nullptr;
    // A destroyed stream counts as not paused, so a later stream starts in the playing state.
    m_isPaused = false;
    platform::Sdl::log("Unbind and Destroy audio stream!");
}
