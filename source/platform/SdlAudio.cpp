/*
 * Keeps one DeviceMixer per open SDL2 device in a process-wide map keyed by device id, and hands
 * the device callback, mixDevice, that mixer as its userdata. The callback pulls each bound stream
 * into a scratch buffer, adds them into the output and clips. An AudioStreamHandle records the
 * device it is bound to, or 0 when it is unbound. Binding and unbinding change the mixer's stream
 * list under the device lock, and the put, queued and clear calls take that lock while the stream
 * is bound. Failures are reported through SDL_SetError, so audioError reads them.
 */
#include "platform/SdlAudio.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace platform {

namespace {

// What the callback of one open device reads. Guarded by SDL's device lock, which SDL2 holds
// around every callback.
struct DeviceMixer {
    AudioParams params;
    std::vector<AudioStreamHandle*> streams;
    std::vector<float> scratch;
};

// Function-local static, so the map exists before the first device is opened, whatever the order
// of static initialisation.
std::map<AudioDeviceId, std::unique_ptr<DeviceMixer>>& openDevices()
{
    static std::map<AudioDeviceId, std::unique_ptr<DeviceMixer>> devices;
    return devices;
}

DeviceMixer* findMixer(AudioDeviceId device)
{
    auto found = openDevices().find(device);
    return found == openDevices().end() ? nullptr : found->second.get();
}

} // namespace

struct AudioStreamHandle {
    SDL_AudioStream* stream = nullptr;
    AudioDeviceId device = 0;
};

namespace {

void mixDevice(void* userdata, Uint8* output, int length)
{
    auto* mixer = static_cast<DeviceMixer*>(userdata);
    // Reads and writes the device buffer as 32-bit floats.
    auto* out = reinterpret_cast<float*>(output);
    const size_t samples = static_cast<size_t>(length) / sizeof(float);
    std::fill(out, out + samples, 0.0f);
    // Scratch is sized from the buffer size SDL gave at open; it grows here if a callback ever
    // asks for more.
    if (mixer->scratch.size() < samples)
        mixer->scratch.resize(samples);
    for (AudioStreamHandle* stream : mixer->streams) {
        // A stream may hold less than a full buffer, and only what it returned is added. For
        // example, with length 4096 (1024 floats) and 1000 bytes queued, got is 1000 and 250
        // samples are added. A negative result adds nothing.
        const int got = SDL_AudioStreamGet(stream->stream, mixer->scratch.data(), length);
        for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) / sizeof(float); ++i)
            out[i] += mixer->scratch[i];
    }
    // Sums of several streams can pass full scale, so each sample is clipped to -1..1 at the end.
    for (size_t i = 0; i < samples; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

} // namespace

int audioBytesPerSample(SDL_AudioFormat format)
{
    return SDL_AUDIO_BITSIZE(format) / 8;
}

int audioPlaybackDeviceCount()
{
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0)
        return -1;
    return SDL_GetNumAudioDevices(0);
}

AudioDeviceId openDefaultAudioDevice(const AudioParams& params)
{
    auto mixer = std::make_unique<DeviceMixer>();
    mixer->params = params;
    SDL_AudioSpec wanted{};
    wanted.freq = params.freq;
    wanted.format = params.format;
    wanted.channels = static_cast<Uint8>(params.channels);
    // Buffer length in sample frames per callback; with 2 float channels, obtained.size comes to
    // 1024 × 2 × 4 = 8192 bytes, or 2048 scratch floats.
    wanted.samples = 1024;
    wanted.callback = mixDevice;
    // The raw mixer pointer stays valid because the map owns the mixer until closeAudioDevice,
    // which closes the device before it erases the entry.
    wanted.userdata = mixer.get();
    SDL_AudioSpec obtained{};
    // With allowed_changes 0, SDL converts internally to exactly the wanted spec. The device
    // starts paused until resumeAudioDevice.
    const AudioDeviceId device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0)
        return 0;
    mixer->scratch.resize(obtained.size / sizeof(float));
    openDevices()[device] = std::move(mixer);
    return device;
}

std::string audioDeviceName(AudioDeviceId device)
{
    // The device id is only checked for being open. The name given is that of the system default
    // playback device.
    if (findMixer(device) == nullptr)
        return {};
    char* name = nullptr;
    SDL_AudioSpec params{};
    if (SDL_GetDefaultAudioInfo(&name, &params, 0) == 0 && name != nullptr) {
        std::string result = name;
        // SDL_GetDefaultAudioInfo allocates the name, which has to be given back with SDL_free.
        SDL_free(name);
        return result;
    }
    // Falls back to playback device 0's name, or empty when there is none.
    const char* first = SDL_GetAudioDeviceName(0, 0);
    return first != nullptr ? first : "";
}

void closeAudioDevice(AudioDeviceId device)
{
    DeviceMixer* mixer = findMixer(device);
    if (mixer == nullptr)
        return;
    SDL_CloseAudioDevice(device);
    // After the device is closed, its streams are marked unbound. Later calls on them then skip
    // the device lock, and they can be bound again.
    for (AudioStreamHandle* stream : mixer->streams)
        stream->device = 0;
    openDevices().erase(device);
}

bool resumeAudioDevice(AudioDeviceId device)
{
    if (findMixer(device) == nullptr) {
        SDL_SetError("Invalid audio device ID");
        return false;
    }
    // A pause_on of 0 unpauses, and the callback starts pulling streams.
    SDL_PauseAudioDevice(device, 0);
    return true;
}

AudioStreamHandle* createAudioStream(const AudioParams& source, const AudioParams& destination)
{
    // SDL_NewAudioStream takes channels as Uint8, hence the limit of 255. A format under 8 bits,
    // such as 0, gives 0 bytes per sample and is refused. The destination is left for SDL to
    // reject.
    if (source.channels <= 0 || source.channels > 255 || source.freq <= 0 || audioBytesPerSample(source.format) == 0) {
        SDL_SetError("Parameter 'source' is invalid");
        return nullptr;
    }
    SDL_AudioStream* stream =
        SDL_NewAudioStream(source.format, static_cast<Uint8>(source.channels), source.freq, destination.format,
                           static_cast<Uint8>(destination.channels), destination.freq);
    if (stream == nullptr)
        return nullptr;
    // Every new handle starts unbound.
    return new AudioStreamHandle{stream, 0};
}

bool bindAudioStream(AudioDeviceId device, AudioStreamHandle* stream)
{
    DeviceMixer* mixer = findMixer(device);
    if (mixer == nullptr) {
        SDL_SetError("Invalid audio device ID");
        return false;
    }
    // A null stream is refused with the same message as a stream already bound.
    if (stream == nullptr || stream->device != 0) {
        SDL_SetError("Stream is already bound to a device");
        return false;
    }
    // The lock keeps the callback from walking the stream list while push_back may reallocate it.
    SDL_LockAudioDevice(device);
    mixer->streams.push_back(stream);
    stream->device = device;
    SDL_UnlockAudioDevice(device);
    return true;
}

void unbindAudioStream(AudioStreamHandle* stream)
{
    if (stream == nullptr || stream->device == 0)
        return;
    DeviceMixer* mixer = findMixer(stream->device);
    if (mixer != nullptr) {
        SDL_LockAudioDevice(stream->device);
        std::erase(mixer->streams, stream);
        SDL_UnlockAudioDevice(stream->device);
    }
    // Reset even when the device is no longer open.
    stream->device = 0;
}

void destroyAudioStream(AudioStreamHandle* stream)
{
    if (stream == nullptr)
        return;
    // Unbinding first takes the stream out of the callback's list before its SDL stream is freed.
    unbindAudioStream(stream);
    SDL_FreeAudioStream(stream->stream);
    delete stream;
}

bool putAudioStreamData(AudioStreamHandle* stream, const void* data, size_t length)
{
    // SDL2 takes the length as an int, so anything above SDL_MAX_SINT32 is refused.
    if (stream == nullptr || length > static_cast<size_t>(SDL_MAX_SINT32)) {
        SDL_SetError("Parameter 'buf' is invalid");
        return false;
    }
    // The device thread pulls from the same SDL2 stream, which has no lock of its own.
    const AudioDeviceId device = stream->device;
    if (device != 0)
        SDL_LockAudioDevice(device);
    const bool stored = SDL_AudioStreamPut(stream->stream, data, static_cast<int>(length)) == 0;
    if (device != 0)
        SDL_UnlockAudioDevice(device);
    return stored;
}

size_t audioStreamQueuedBytes(AudioStreamHandle* stream)
{
    if (stream == nullptr)
        return 0;
    const AudioDeviceId device = stream->device;
    if (device != 0)
        SDL_LockAudioDevice(device);
    const int available = SDL_AudioStreamAvailable(stream->stream);
    if (device != 0)
        SDL_UnlockAudioDevice(device);
    // Errors come back negative from SDL and are reported as 0 bytes.
    return available > 0 ? static_cast<size_t>(available) : 0;
}

void clearAudioStream(AudioStreamHandle* stream)
{
    if (stream == nullptr)
        return;
    const AudioDeviceId device = stream->device;
    if (device != 0)
        SDL_LockAudioDevice(device);
    SDL_AudioStreamClear(stream->stream);
    if (device != 0)
        SDL_UnlockAudioDevice(device);
}

void mixAudio(uint8_t* destination, const uint8_t* source, SDL_AudioFormat format, size_t length, float volume)
{
    // A volume outside 0..1 is pinned to its nearest end.
    volume = std::clamp(volume, 0.0f, 1.0f);
    if (format == AUDIO_F32LSB) {
        const size_t samples = length / sizeof(float);
        for (size_t i = 0; i < samples; ++i) {
            float in = 0.0f;
            float out = 0.0f;
            // memcpy rather than casting, so neither buffer has to be float-aligned. For example,
            // at volume 0.5, in 0.8 and out 0.7 give 0.7 + 0.4 = 1.1, which is clipped to 1.0.
            std::memcpy(&in, source + i * sizeof(float), sizeof(float));
            std::memcpy(&out, destination + i * sizeof(float), sizeof(float));
            out = std::clamp(out + in * volume, -1.0f, 1.0f);
            std::memcpy(destination + i * sizeof(float), &out, sizeof(float));
        }
        return;
    }
    // SDL's volume runs 0..128; 0.5 × 128 + 0.5 = 64.5 truncates to 64, and 1.0 gives 128.
    SDL_MixAudioFormat(destination, source, format, static_cast<Uint32>(length),
                       static_cast<int>(volume * SDL_MIX_MAXVOLUME + 0.5f));
}

std::string audioError()
{
    // SDL's last error on the calling thread, including the ones set above.
    return SDL_GetError();
}

} // namespace platform
