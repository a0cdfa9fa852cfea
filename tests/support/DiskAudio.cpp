/*
 * Points SDL's disk audio driver at a file in a temporary folder and reads that file back as
 * 32-bit float samples. The free functions cut one channel out of the interleaved samples, trim
 * its silence and measure its peak, length and frequency. SdlLogCapture swaps SDL's log output
 * function for one that stores application messages, and puts the previous function back when
 * destroyed.
 */
#include "support/DiskAudio.h"

#include "support/WaitUntil.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include <SDL2/SDL.h>

// m_dir is declared before m_file, so the folder exists when the path is built from it.
DiskAudio::DiskAudio(int bufferDelayMs) : m_file(m_dir / "output.raw")
{
    // Set before the audio subsystem starts, overwriting any existing values; the environment is
    // process-wide.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", m_file.c_str(), 1);
    // A delay of 0 or less sets no variable, leaving SDL's own delay.
    if (bufferDelayMs > 0)
        setenv("SDL_DISKAUDIODELAY", std::to_string(bufferDelayMs).c_str(), 1);
    m_started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

DiskAudio::~DiskAudio()
{
    // Audio is stopped before the variables go, and only if it started.
    if (m_started)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    unsetenv("SDL_AUDIODRIVER");
}

bool DiskAudio::waitForSamples(size_t samples) const
{
    return waitUntil([&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(m_file, error);
        // A missing file counts as not yet; e.g. 96000 samples need 384000 bytes.
        return !error && size >= samples * sizeof(float);
    });
}

size_t DiskAudio::sampleCount() const
{
    std::error_code error;
    const auto size = std::filesystem::file_size(m_file, error);
    // Integer division drops a partly written trailing sample.
    return error ? 0 : static_cast<size_t>(size) / sizeof(float);
}

std::vector<float> DiskAudio::readSamples() const
{
    std::ifstream in(m_file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    // Copied as bytes into the float buffer, so the byte vector's alignment does not matter.
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

std::vector<float> audibleChannel(const std::vector<float>& interleaved, int channels, int channel, float threshold)
{
    std::vector<float> samples;
    // Takes every channels-th sample from the channel's offset, e.g. stereo channel 1 takes
    // samples 1, 3, 5 and so on.
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += static_cast<size_t>(channels))
        samples.push_back(interleaved[i]);
    const auto loud = [threshold](float value) { return std::fabs(value) > threshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return {};
    // base() of the reverse iterator points one past the last loud sample, so that sample stays in
    // the range.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return std::vector<float>(first, last);
}

double peakLevel(const std::vector<float>& samples)
{
    double peak = 0.0;
    for (float value : samples)
        peak = std::max(peak, static_cast<double>(std::fabs(value)));
    return peak;
}

size_t loudSampleCount(const std::vector<float>& samples, float threshold)
{
    return static_cast<size_t>(
        std::count_if(samples.begin(), samples.end(), [threshold](float value) { return std::fabs(value) > threshold; }));
}

double toneFrequency(const std::vector<float>& samples, int rate)
{
    std::vector<double> periods;
    double previous = -1.0;
    for (size_t i = 1; i < samples.size(); ++i) {
        // A rising crossing: a negative sample followed by a non-negative one.
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            // Where the line between the two samples crosses zero.
            const double crossing =
                static_cast<double>(i - 1) + samples[i - 1] / (static_cast<double>(samples[i - 1]) - samples[i]);
            // The first crossing only sets the start; each later one adds the distance from the
            // one before.
            if (previous >= 0.0)
                periods.push_back(crossing - previous);
            previous = crossing;
        }
    }
    // Fewer than two rising crossings give 0.
    if (periods.empty())
        return 0.0;
    // Puts the median in the middle, the upper of the two middle values for an even count; e.g. a
    // median period of 109.09 samples at 48000 Hz gives 440 Hz.
    std::nth_element(periods.begin(), periods.begin() + static_cast<long>(periods.size() / 2), periods.end());
    return rate / periods[periods.size() / 2];
}

namespace {

void collect(void* userdata, int category, SDL_LogPriority, const char* message)
{
    // Messages of other categories are dropped, not passed to the previous function.
    if (category == SDL_LOG_CATEGORY_APPLICATION)
        static_cast<SdlLogCapture*>(userdata)->add(message);
}

} // namespace

SdlLogCapture::SdlLogCapture()
{
    SDL_LogOutputFunction previous = nullptr;
    // The previous function and its userdata are kept so the destructor can put them back.
    SDL_LogGetOutputFunction(&previous, &m_previousUserdata);
    m_previousFunction = reinterpret_cast<void*>(previous);
    // This object is the userdata, so it must stay alive until the destructor restores the old
    // function.
    SDL_LogSetOutputFunction(collect, this);
}

SdlLogCapture::~SdlLogCapture()
{
    SDL_LogSetOutputFunction(reinterpret_cast<SDL_LogOutputFunction>(m_previousFunction), m_previousUserdata);
}

std::vector<std::string> SdlLogCapture::messages() const
{
    // Returns a copy under the lock, since add() may run on SDL's threads.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

void SdlLogCapture::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

bool SdlLogCapture::contains(const std::string& message) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Matches whole messages exactly.
    return std::find(m_messages.begin(), m_messages.end(), message) != m_messages.end();
}

void SdlLogCapture::add(const char* message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(message);
}
