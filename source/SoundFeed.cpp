#include "SoundFeed.h"

#include <algorithm>
#include <cmath>

#include "AudioStream.h"

namespace {

// The device takes a buffer (21 ms) at a time, so the fill of the stream read at one instant
// tells up to a buffer too little of how late its sound plays: the latest reading over this
// many seconds of the clock, two passes of 60 Hz at least, is taken instead.
constexpr double LATENESS_WINDOW = 0.045;

std::vector<uint8_t> silence(const platform::AudioParams& params, double seconds)
{
    const auto frames = static_cast<size_t>(std::llround(std::max(seconds, 0.0) * params.freq));
    return std::vector<uint8_t>(frames * audioFrameBytes(params), 0);
}

} // namespace

size_t audioFrameBytes(const platform::AudioParams& params)
{
    return static_cast<size_t>(platform::audioBytesPerSample(params.format)) *
           static_cast<size_t>(std::max(params.channels, 0));
}

double blockSeconds(const AudioFrame& block)
{
    const size_t bytes = audioFrameBytes(block.params);
    if (bytes == 0 || block.params.freq <= 0)
        return 0.0;
    return static_cast<double>(block.data.size() / bytes) / block.params.freq;
}

double blockEnd(const AudioFrame& block)
{
    return block.pts + blockSeconds(block);
}

double heldSeconds(const std::deque<AudioFrame>& blocks)
{
    double seconds = 0.0;
    for (const AudioFrame& block : blocks)
        seconds += blockSeconds(block);
    return seconds;
}

bool cutAudio(AudioFrame& block, double from, double to)
{
    const size_t frameBytes = audioFrameBytes(block.params);
    if (frameBytes == 0 || block.params.freq <= 0)
        return false;
    const double frames = static_cast<double>(block.data.size() / frameBytes);
    const auto frameAt = [&](double t) {
        return static_cast<size_t>(std::llround(std::clamp((t - block.pts) * block.params.freq, 0.0, frames)));
    };
    const size_t first = frameAt(from);
    const size_t last = frameAt(to);
    if (last <= first)
        return false;
    block.data = std::vector<uint8_t>(block.data.begin() + static_cast<std::ptrdiff_t>(first * frameBytes),
                                      block.data.begin() + static_cast<std::ptrdiff_t>(last * frameBytes));
    block.pts += static_cast<double>(first) / block.params.freq;
    return true;
}

void SoundFeed::attach(AudioStream* stream)
{
    const std::lock_guard lock(m_mutex);
    m_stream = stream;
    m_waiting.clear();
    m_readings.clear();
    m_started = false;
    m_clock = 0.0;
    m_streamEnd = 0.0;
    m_streamBegun = false;
}

void SoundFeed::detach()
{
    attach(nullptr);
}

void SoundFeed::add(AudioFrame block)
{
    const std::lock_guard lock(m_mutex);
    if (m_stream == nullptr)
        return;
    while (!m_waiting.empty() && blockEnd(m_waiting.back()) > block.pts + SYNC_TOLERANCE) {
        if (cutAudio(m_waiting.back(), -INFINITY, block.pts))
            break;
        m_waiting.pop_back();
    }
    m_waiting.push_back(std::move(block));
}

void SoundFeed::start(double clock)
{
    const std::lock_guard lock(m_mutex);
    m_started = true;
    m_clock = clock;
}

void SoundFeed::pump()
{
    const std::lock_guard lock(m_mutex);
    if (m_stream == nullptr || !m_started || m_waiting.empty())
        return;
    const double queued = queuedSeconds();
    // A stream that plays nothing (none put in yet, or the sound came late) takes the next sound
    // at its own time: after silence up to it when it lies ahead of the clock, at once when it is
    // late, for the picture clock to follow.
    if (!m_streamBegun || (queued <= 0.0 && m_clock > m_streamEnd + SYNC_TOLERANCE)) {
        m_streamEnd = std::min(m_waiting.front().pts, m_clock);
        m_readings.clear();
        m_streamBegun = true;
    }
    const double until = m_streamEnd - queued + LEAD;
    while (!m_waiting.empty()) {
        AudioFrame& next = m_waiting.front();
        const double room = until - m_streamEnd;
        if (room * next.params.freq < 1.0)
            break;
        const double offset = next.pts - m_streamEnd;
        if (offset > SYNC_TOLERANCE) {
            const std::vector<uint8_t> gap = silence(next.params, std::min(offset, room));
            m_stream->putData(gap);
            m_streamEnd += static_cast<double>(gap.size() / std::max<size_t>(audioFrameBytes(next.params), 1)) /
                           next.params.freq;
            if (gap.empty())
                break;
            continue;
        }
        // Sound the stream holds already is not played twice.
        if (offset < -SYNC_TOLERANCE && !cutAudio(next, m_streamEnd, INFINITY)) {
            m_waiting.pop_front();
            continue;
        }
        const double cutAt = next.pts + room;
        if (blockEnd(next) <= cutAt) {
            putIn(next);
            m_waiting.pop_front();
            continue;
        }
        AudioFrame head = next;
        if (cutAudio(head, -INFINITY, cutAt))
            putIn(head);
        if (!cutAudio(next, cutAt, INFINITY))
            m_waiting.pop_front();
        break;
    }
}

void SoundFeed::putIn(AudioFrame& block)
{
    // The stamps may leap a little between blocks that play one after the other: what the
    // readings tell of the sound before is then that much off for the sound from here on.
    const double leap = block.pts - m_streamEnd;
    for (auto& reading : m_readings)
        reading.second -= leap;
    m_stream->putData(block.data);
    m_streamEnd = blockEnd(block);
}

double SoundFeed::aheadSeconds() const
{
    const std::lock_guard lock(m_mutex);
    return (m_stream != nullptr ? queuedSeconds() : 0.0) + heldSeconds(m_waiting);
}

double SoundFeed::waitingSeconds() const
{
    const std::lock_guard lock(m_mutex);
    return heldSeconds(m_waiting);
}

bool SoundFeed::hasWaiting() const
{
    const std::lock_guard lock(m_mutex);
    return !m_waiting.empty();
}

double SoundFeed::lateness(double clock)
{
    const std::lock_guard lock(m_mutex);
    m_clock = clock;
    // A clock moved back (a loop that came late) makes the older readings meaningless.
    std::erase_if(m_readings, [clock](const std::pair<double, double>& reading) {
        return reading.first > clock || reading.first < clock - LATENESS_WINDOW;
    });
    const double queued = m_stream != nullptr && m_streamBegun ? queuedSeconds() : 0.0;
    if (queued <= 0.0) {
        m_readings.clear();
        return NAN;
    }
    m_readings.emplace_back(clock, clock + queued - m_streamEnd);
    double latest = -INFINITY;
    for (const auto& reading : m_readings)
        latest = std::max(latest, reading.second);
    return latest;
}

void SoundFeed::clockMoved(double seconds)
{
    const std::lock_guard lock(m_mutex);
    m_clock -= seconds;
    for (auto& reading : m_readings) {
        reading.first -= seconds;
        reading.second -= seconds;
    }
}

double SoundFeed::queuedSeconds() const
{
    return m_stream->queuedSeconds();
}
