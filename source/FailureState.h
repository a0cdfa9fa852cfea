#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// One way in which a piece of hardware keeps failing, byte after byte or pass after pass (a
// missing panel, a refused line): told on its stream once when it starts and once when it ends,
// with how often it happened, instead of at every attempt.
class FailureState {
public:
    explicit FailureState(std::FILE* stream = stdout) : m_stream(stream) {}

    // An attempt failed as `message` tells; a different message ends the failure before it.
    void failed(const std::string& message);
    // An attempt succeeded, or the hardware was closed: ends a failure in progress.
    void ended();
    bool isFailing() const { return m_count > 0; }

private:
    std::FILE* m_stream;
    std::string m_message;
    uint64_t m_count = 0;
};
