#pragma once

#include <cstdint>
#include <string>

// One way in which the panel hardware keeps failing, byte after byte or frame after frame (a
// missing panel, a refused line): told on standard output once when it starts and once when it
// ends, with how often it happened, instead of at every attempt.
class FailureState {
public:
    // An attempt failed as `message` tells; a different message ends the failure before it.
    void failed(const std::string& message);
    // An attempt succeeded, or the hardware was closed: ends a failure in progress.
    void ended();
    bool isFailing() const { return m_count > 0; }

private:
    std::string m_message;
    uint64_t m_count = 0;
};
