#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/TempDir.h"

// SDL audio on its disk driver, which writes the mixed device output as raw samples to a file
// in a temporary folder. Audio is started by the constructor and stopped by the destructor.
// The driver waits bufferDelayMs after each buffer of 1024 sample frames (SDL's own delay, one
// buffer's duration, when 0): a longer delay lets a loaded machine keep up with the device.
class DiskAudio {
public:
    explicit DiskAudio(int bufferDelayMs = 0);
    DiskAudio(const DiskAudio&) = delete;
    DiskAudio& operator=(const DiskAudio&) = delete;
    ~DiskAudio();

    bool started() const { return m_started; }
    const std::filesystem::path& file() const { return m_file; }
    // Waits (with the backstop against a hang) until the file holds at least this many 32-bit samples.
    bool waitForSamples(size_t samples) const;
    // 32-bit samples written so far.
    size_t sampleCount() const;
    std::vector<float> readSamples() const;

private:
    TempDir m_dir;
    std::filesystem::path m_file;
    bool m_started = false;
};

// One channel of interleaved samples, without the leading and trailing silence.
std::vector<float> audibleChannel(const std::vector<float>& interleaved, int channels, int channel,
                                  float threshold = 1e-4f);
double peakLevel(const std::vector<float>& samples);
// Samples above the threshold: the length of a tone, even when the device ran dry within it.
size_t loudSampleCount(const std::vector<float>& samples, float threshold = 1e-4f);
// Frequency of a steady tone from the median distance of its rising zero crossings, so that a
// gap in the tone does not count.
double toneFrequency(const std::vector<float>& samples, int rate);

// Collects the application's SDL log messages (not SDL's own) for the lifetime of the object,
// from any thread.
class SdlLogCapture {
public:
    SdlLogCapture();
    SdlLogCapture(const SdlLogCapture&) = delete;
    SdlLogCapture& operator=(const SdlLogCapture&) = delete;
    ~SdlLogCapture();

    std::vector<std::string> messages() const;
    void clear();
    bool contains(const std::string& message) const;
    void add(const char* message);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
    void* m_previousFunction = nullptr;
    void* m_previousUserdata = nullptr;
};
