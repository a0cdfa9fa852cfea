// ctest-labels: threads
#include "AudioStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

#include "AudioSystem.h"
#include "support/DiskAudio.h"
#include "support/WaitUntil.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// The samples' raw bytes in native order, as putData takes them.
std::vector<uint8_t> floatBytes(const std::vector<float>& samples)
{
    std::vector<uint8_t> bytes(samples.size() * sizeof(float));
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// The same value is repeated on each channel of a frame (interleaved), and the frame count is rate
// * seconds truncated: 0.5 s at 48000 Hz in stereo is 24000 frames, or 48000 floats.
std::vector<float> sine(double frequency, double amplitude, int rate, int channels, double seconds)
{
    std::vector<float> samples;
    const int frames = static_cast<int>(rate * seconds);
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<float>(amplitude * std::sin(2.0 * PI * frequency * n / rate)));
    return samples;
}

// The device output at 48 kHz stereo, after the given blocks were played through fresh streams.
struct Playback {
    // DiskAudio is declared first, so it is built before system.initialize runs in the constructor
    // and is destroyed after the system.
    DiskAudio disk;
    AudioSystem system;
    AudioDevice* device = nullptr;

    Playback()
    {
        system.initialize();
        device = system.audioDevice(0);
    }

    // This waits for frames stereo frames plus 48000 more samples, a half-second tail at 48 kHz
    // stereo, before finalizing. finish(24000) waits for 96000 samples.
    std::vector<float> finish(size_t frames)
    {
        EXPECT_TRUE(disk.waitForSamples(frames * 2 + 48000));
        system.finalize();
        return disk.readSamples();
    }
};

TEST(AudioStreamTest, VolumeIsClampedToUnitRange)
{
    struct Case {
        float requested;
        float stored;
    };
    // The cases cover above 1, below 0, a value inside the range, and both bounds exactly.
    for (const Case& c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.1f, 0.1f}, Case{1.0f, 1.0f}, Case{0.0f, 0.0f}}) {
        AudioStream stream(0, AudioSystem::DEVICE_SPEC);
        stream.setVolume(c.requested);
        EXPECT_FLOAT_EQ(stream.volume(), c.stored) << "requested " << c.requested;
    }
}

TEST(AudioStreamTest, UnbindingAnUnboundStreamDoesNothing)
{
    SdlLogCapture log;
    AudioStream stream(0, AudioSystem::DEVICE_SPEC);
    // Unbinding and putting data before any binding must neither fail nor log anything.
    stream.unbindAndDestroy();
    stream.putData(floatBytes({0.5f, 0.5f}));
    EXPECT_FALSE(stream.isBound());
    EXPECT_TRUE(log.messages().empty());
}

TEST(AudioStreamTest, PausedStreamKeepsItsSoundAndResumesWhereItStopped)
{
    Playback playback;
    ASSERT_NE(playback.device, nullptr);
    AudioStream* stream = playback.device->createStream();
    stream->createAndBind(AudioSystem::DEVICE_SPEC);
    // One second of a 440 Hz tone at amplitude 0.5.
    stream->putData(floatBytes(sine(440.0, 0.5, 48000, 2, 1.0)));
    EXPECT_NEAR(stream->queuedSeconds(), 1.0, 0.05);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This waits until about a quarter second has played (0.75 s or less still queued), giving up
    // after 20 s.
    while (stream->queuedSeconds() > 0.75 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stream->setPaused(true);
    // The amount queued just after the pause must stay the same while the device keeps pulling.
    const double held = stream->queuedSeconds();
    // Half a second of device output while paused: silence, and nothing taken from the stream.
    const size_t pausedAt = playback.disk.sampleCount();
    // 2 * 24000 samples are half a second of stereo output at 48 kHz.
    ASSERT_TRUE(playback.disk.waitForSamples(pausedAt + 2 * 24000));
    EXPECT_DOUBLE_EQ(stream->queuedSeconds(), held);
    stream->setPaused(false);
    const size_t resumedAt = playback.disk.sampleCount();
    // 2 * 48000 * 2 samples are two seconds of output, enough for the remaining three quarters of
    // a second to play.
    ASSERT_TRUE(playback.disk.waitForSamples(resumedAt + 2 * 48000 * 2));
    const auto samples = playback.finish(0);
    // Up to one device buffer (1024 frames) was already mixed when the pause came.
    const std::vector<float> pausedPart(samples.begin() + static_cast<long>(pausedAt + 2 * 1024),
                                        samples.begin() + static_cast<long>(resumedAt));
    EXPECT_LT(peakLevel(pausedPart), 1e-6);
    const auto sound = audibleChannel(samples, 2, 0);
    // About 48000 loud samples on one channel means the whole second played once, within 1100
    // samples.
    EXPECT_NEAR(loudSampleCount(sound), 48000u, 1100u) << "all of the second is played, none twice";
    EXPECT_GT(sound.size(), loudSampleCount(sound) + 20000) << "with the pause inside it";
}

TEST(AudioStreamTest, ClearedStreamDropsWhatItHeldAndTakesNewSound)
{
    Playback playback;
    ASSERT_NE(playback.device, nullptr);
    AudioStream* stream = playback.device->createStream();
    stream->createAndBind(AudioSystem::DEVICE_SPEC);
    // The stream is paused before the put, so none of the first second can play before the clear.
    stream->setPaused(true);
    stream->putData(floatBytes(sine(440.0, 0.5, 48000, 2, 1.0)));
    ASSERT_NEAR(stream->queuedSeconds(), 1.0, 0.05);
    stream->clear();
    EXPECT_DOUBLE_EQ(stream->queuedSeconds(), 0.0);
    // A quarter second is 12000 frames, the loud count expected below.
    stream->putData(floatBytes(sine(440.0, 0.5, 48000, 2, 0.25)));
    EXPECT_NEAR(stream->queuedSeconds(), 0.25, 0.01);
    stream->setPaused(false);
    const size_t resumedAt = playback.disk.sampleCount();
    ASSERT_TRUE(playback.disk.waitForSamples(resumedAt + 2 * 48000));
    const auto sound = audibleChannel(playback.finish(0), 2, 0);
    EXPECT_NEAR(loudSampleCount(sound), 12000u, 1100u) << "only the sound put in after the clear";
}

TEST(AudioStreamTest, ToneReachesTheDeviceAtTheStreamVolume)
{
    for (float volume : {1.0f, 0.1f}) {
        SCOPED_TRACE(volume);
        Playback playback;
        ASSERT_NE(playback.device, nullptr);
        AudioStream* stream = playback.device->createStream();
        stream->setVolume(volume);
        // The spec is written out but matches the device format, so the stream needs no
        // conversion.
        stream->createAndBind({platform::AUDIO_FORMAT_F32, 2, 48000});
        ASSERT_TRUE(stream->isBound());
        stream->putData(floatBytes(sine(440.0, 0.5, 48000, 2, 0.5)));
        const auto output = playback.finish(24000);
        for (int channel : {0, 1}) {
            const auto tone = audibleChannel(output, 2, channel);
            // Half a second is 24000 frames per channel, within 100.
            EXPECT_NEAR(tone.size(), 24000u, 100u);
            EXPECT_NEAR(toneFrequency(tone, 48000), 440.0, 2.0);
            // The peak scales with the stream volume: at 0.1 it must be 0.05, within 0.0002.
            EXPECT_NEAR(peakLevel(tone), 0.5 * volume, 0.002 * volume);
        }
    }
}

TEST(AudioStreamTest, TwoBoundStreamsAddUp)
{
    Playback playback;
    ASSERT_NE(playback.device, nullptr);
    AudioStream* first = playback.device->createStream();
    AudioStream* second = playback.device->createStream();
    first->createAndBind(AudioSystem::DEVICE_SPEC);
    second->createAndBind(AudioSystem::DEVICE_SPEC);
    // 9600 floats are 4800 stereo frames, 0.1 s, on each stream.
    first->putData(floatBytes(std::vector<float>(9600, 0.2f)));
    second->putData(floatBytes(std::vector<float>(9600, 0.3f)));
    const auto output = playback.finish(4800);
    // The device thread may pull between the two puts, so the blocks need not line up; every
    // sample of both must still be in the output, added where they meet.
    const auto mixed = audibleChannel(output, 2, 0);
    double sum = 0.0;
    for (float value : mixed)
        sum += value;
    // The channel sum does not depend on how far the blocks overlapped: 4800 * 0.2 + 4800 * 0.3 =
    // 2400.
    EXPECT_NEAR(sum, 4800 * 0.2 + 4800 * 0.3, 0.5);
    // A peak of 0.5 = 0.2 + 0.3 shows that the two blocks overlapped at least somewhere and were
    // added there.
    EXPECT_NEAR(peakLevel(mixed), 0.5, 1e-6);
}

TEST(AudioStreamTest, MonoSourceAt44100ArrivesAsStereoAt48000)
{
    Playback playback;
    ASSERT_NE(playback.device, nullptr);
    AudioStream* stream = playback.device->createStream();
    // A mono source at 44100 Hz that the stream must convert to the device's stereo at 48000 Hz.
    stream->createAndBind({platform::AUDIO_FORMAT_F32, 1, 44100});
    // 0.5 s is 22050 source frames, which becomes about 24000 frames at 48000 Hz.
    stream->putData(floatBytes(sine(1000.0, 0.4, 44100, 1, 0.5)));
    const auto output = playback.finish(24000);
    const auto left = audibleChannel(output, 2, 0);
    const auto right = audibleChannel(output, 2, 1);
    // The resampler holds back its last few hundred frames until more data follows.
    EXPECT_NEAR(left.size(), 24000u, 1000u);
    // The single source channel must come out the same on both device channels.
    EXPECT_EQ(left, right);
    EXPECT_NEAR(toneFrequency(left, 48000), 1000.0, 3.0);
    EXPECT_NEAR(peakLevel(left), 0.4, 0.02);
}

TEST(AudioStreamTest, BindingLogsAndUnbindingSilencesTheStream)
{
    Playback playback;
    ASSERT_NE(playback.device, nullptr);
    AudioStream* stream = playback.device->createStream();
    SdlLogCapture log;
    stream->createAndBind(AudioSystem::DEVICE_SPEC);
    EXPECT_TRUE(log.contains("Create and bind audio stream!"));
    stream->unbindAndDestroy();
    EXPECT_TRUE(log.contains("Unbind and Destroy audio stream!"));
    EXPECT_FALSE(stream->isBound());
    // 4800 frames put after unbinding must reach no channel of the output.
    stream->putData(floatBytes(std::vector<float>(9600, 0.5f)));
    const auto output = playback.finish(4800);
    EXPECT_TRUE(audibleChannel(output, 2, 0).empty());
}

// A player's worker puts its sound in while the main thread sets the volume every pass, pauses
// and resumes, and at a close unbinds the stream: every block plays whole at one volume, and
// nothing put in after the unbinding reaches the device.
TEST(AudioStreamTest, SoundPutInFromAnotherThreadMeetsVolumePausesAndTheUnbinding)
{
    Playback playback;
    ASSERT_NE(playback.device, nullptr);
    AudioStream* stream = playback.device->createStream();
    stream->createAndBind(AudioSystem::DEVICE_SPEC);
    constexpr float LEVEL = 0.5f;
    // The main thread sets unbound and the worker reads it. The worker counts blocksPut and the
    // main thread waits on it.
    std::atomic<bool> unbound = false;
    std::atomic<int> blocksPut = 0;
    // Stopped and joined also when an assertion ends the test early.
    std::jthread worker([&](const std::stop_token& stop) {
        // Blocks of 10 ms at one level, until some went in after the unbinding.
        for (int after = 0; after < 10 && !stop.stop_requested(); after += unbound ? 1 : 0) {
            // 960 floats are 480 stereo frames, 10 ms at 48 kHz. The loop counter only advances
            // once unbound is set, so ten blocks go in after the unbinding.
            stream->putData(floatBytes(std::vector<float>(960, LEVEL)));
            ++blocksPut;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int pass = 0; pass < 60; ++pass) {
        // Each pass waits until the worker has put more than pass blocks, so the 60 passes
        // interleave with the puts.
        ASSERT_TRUE(waitUntil([&] { return blocksPut > pass; }));
        // The volume alternates between 1.0 and 0.5. The stream is paused only on passes 10, 30
        // and 50 and resumed on the next pass.
        stream->setVolume(pass % 2 == 0 ? 1.0f : 0.5f);
        stream->setPaused(pass % 20 == 10);
        EXPECT_TRUE(stream->isBound());
        EXPECT_GE(stream->queuedSeconds(), 0.0);
    }
    stream->unbindAndDestroy();
    // Taken after unbinding, so only a buffer already mixed may still carry sound past this point.
    const size_t unboundAt = playback.disk.sampleCount();
    unbound = true;
    worker.join();
    // 48000 samples are half a second of stereo output after the unbinding.
    ASSERT_TRUE(playback.disk.waitForSamples(unboundAt + 2 * 48000 / 2));
    const std::vector<float> output = playback.finish(0);
    ASSERT_GT(output.size(), unboundAt);
    size_t loud = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        const float sample = output[i];
        // Blocks hold only the level 0.5, so at volume 1.0 or 0.5 a sample must be 0, 0.5 or 0.25.
        // Any other value would mean a block was scaled by something other than one of the two
        // volumes.
        ASSERT_TRUE(sample == 0.0f || sample == LEVEL || sample == LEVEL * 0.5f) << sample << " at " << i;
        loud += sample != 0.0f ? 1 : 0;
        // The device may have mixed one buffer (1024 frames) before the unbinding.
        if (i >= unboundAt + 2 * 1024) {
            ASSERT_EQ(sample, 0.0f) << "after the unbinding, at " << i;
        }
    }
    // Some blocks must have played at all, or the checks above would hold on silence alone.
    EXPECT_GT(loud, 0u);
}

TEST(AudioStreamTest, StreamThatCannotBeCreatedStaysUnbound)
{
    Playback playback;
    ASSERT_NE(playback.device, nullptr);
    AudioStream* stream = playback.device->createStream();
    SdlLogCapture log;
    // Zero channels cannot make a stream: exactly one log line with the creation-failure prefix is
    // expected.
    stream->createAndBind({platform::AUDIO_FORMAT_F32, 0, 48000});
    EXPECT_FALSE(stream->isBound());
    ASSERT_EQ(log.messages().size(), 1u);
    // rfind with position 0 returns 0 only when the message starts with the prefix.
    EXPECT_EQ(log.messages()[0].rfind("Failed creating audio stream: ", 0), 0u) << log.messages()[0];
}

TEST(AudioStreamTest, StreamOnAClosedDeviceFailsToBind)
{
    // Device id 12345 was never opened, so creation succeeds but binding logs its failure.
    AudioStream stream(12345, AudioSystem::DEVICE_SPEC);
    SdlLogCapture log;
    stream.createAndBind(AudioSystem::DEVICE_SPEC);
    EXPECT_FALSE(stream.isBound());
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("Failed binding audio stream: ", 0), 0u) << log.messages()[0];
}

} // namespace
