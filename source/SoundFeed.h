#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include "MediaPlayer.h"

class AudioStream;

// The sound of one playback on its way to the device. The worker hands it over block by block,
// stamped on the picture timeline, as far ahead as it decodes; whichever thread comes first keeps
// the stream holding LEAD seconds more than the device has played, so that the sound goes on
// however long a pass of the main loop takes. The stream plays the blocks at their stamps, one
// after the other, and the picture clock follows what the device plays (lateness). Every call may
// come from either thread.
class SoundFeed {
public:
    // Sound the stream holds for the device once it plays: above the half second a pass of a
    // loaded main loop may take, by what the worker may be late to top it up.
    static constexpr double LEAD = 0.55;
    // Stamps further than this from where the stream's sound ends are met with silence or a cut;
    // closer they play on untouched. Above the error of the lateness read over a few passes of 60 Hz.
    static constexpr double SYNC_TOLERANCE = 0.02;

    SoundFeed() = default;
    SoundFeed(const SoundFeed&) = delete;
    SoundFeed& operator=(const SoundFeed&) = delete;

    // A new playback into stream (none: its sound is dropped); forgets the one before.
    void attach(AudioStream* stream);
    // Once this returns the feed no longer touches the stream: the player that closes may free it.
    void detach();
    // A block of sound on the timeline. A block that begins before the waiting sound ends (a new
    // pass) replaces what of it lies from there on.
    void add(AudioFrame block);
    // The picture clock has begun at clock (timeline seconds): the device is given the sound.
    void start(double clock);
    // Puts waiting sound into the stream until it holds LEAD seconds.
    void pump();
    // Seconds of sound handed over that the device has not played: waiting and in the stream.
    double aheadSeconds() const;
    double waitingSeconds() const;
    bool hasWaiting() const;
    // Seconds by which the sound plays after its time on the picture clock, read at clock and taken
    // at its latest over the last readings (the device takes a buffer at a time); NaN while the
    // stream plays nothing. Tells the feed where the clock is.
    double lateness(double clock);
    // The picture clock was put back by seconds (forward when negative).
    void clockMoved(double seconds);

private:
    double queuedSeconds() const;
    void putIn(AudioFrame& block);

    mutable std::mutex m_mutex;
    AudioStream* m_stream = nullptr;
    std::deque<AudioFrame> m_waiting;
    bool m_started = false;
    // The picture clock at its last reading, and the timeline time at which the sound put in the
    // stream ends, once any was.
    double m_clock = 0.0;
    double m_streamEnd = 0.0;
    bool m_streamBegun = false;
    std::deque<std::pair<double, double>> m_readings;
};

// Bytes of one sample frame (a sample of every channel).
size_t audioFrameBytes(const platform::AudioParams& params);
// The length of a block of sound in seconds, and the time at which it ends.
double blockSeconds(const AudioFrame& block);
double blockEnd(const AudioFrame& block);
// The length of the blocks together.
double heldSeconds(const std::deque<AudioFrame>& blocks);
// Keeps the part of a block of sound between from and to (seconds, the block's pts its start);
// false when nothing is left.
bool cutAudio(AudioFrame& block, double from, double to);
