#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <SDL2/SDL.h>

namespace platform {

// SDL3's audio model over SDL2: a device opened once in a fixed format, and conversion streams
// that are bound to it while it runs. The device callback pulls every bound stream, adds them
// up and clips. Devices are opened, closed and bound to from one thread; the calls on one stream
// come from one thread at a time, which may be another (its owner serialises them); the device's
// own thread only pulls, under the device lock that the calls which touch a bound stream take.
struct AudioParams {
    SDL_AudioFormat format = 0;
    int channels = 0;
    int freq = 0;
};

using AudioDeviceId = uint32_t;

struct AudioStreamHandle;

constexpr SDL_AudioFormat AUDIO_FORMAT_U8 = AUDIO_U8;
constexpr SDL_AudioFormat AUDIO_FORMAT_S16 = AUDIO_S16LSB;
constexpr SDL_AudioFormat AUDIO_FORMAT_S32 = AUDIO_S32LSB;
constexpr SDL_AudioFormat AUDIO_FORMAT_F32 = AUDIO_F32LSB;

int audioBytesPerSample(SDL_AudioFormat format);

// Number of playback devices, or -1 when SDL audio is not running.
int audioPlaybackDeviceCount();
// Opens the default playback device in exactly this format; 0 on failure.
AudioDeviceId openDefaultAudioDevice(const AudioParams& params);
std::string audioDeviceName(AudioDeviceId device);
void closeAudioDevice(AudioDeviceId device);
bool resumeAudioDevice(AudioDeviceId device);

AudioStreamHandle* createAudioStream(const AudioParams& source, const AudioParams& destination);
bool bindAudioStream(AudioDeviceId device, AudioStreamHandle* stream);
void unbindAudioStream(AudioStreamHandle* stream);
void destroyAudioStream(AudioStreamHandle* stream);
bool putAudioStreamData(AudioStreamHandle* stream, const void* data, size_t length);
// Bytes of converted output the stream holds that the device has not pulled yet.
size_t audioStreamQueuedBytes(AudioStreamHandle* stream);
// Drops what the stream holds.
void clearAudioStream(AudioStreamHandle* stream);

// Adds source scaled by volume (0 to 1) to destination, clipping. Float samples are scaled
// exactly; SDL2's own mixer quantises the volume to 1/128 steps.
void mixAudio(uint8_t* destination, const uint8_t* source, SDL_AudioFormat format, size_t length, float volume);

std::string audioError();

} // namespace platform
