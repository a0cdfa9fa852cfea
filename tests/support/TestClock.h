#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// A steady-clock stand-in for the caches: it shows a time the test sets, counts how often it was
// read and, while its gate is closed, holds every reader (for at most ten seconds), so a test can
// keep a background load in flight for as long as it needs.
class TestClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    std::function<time_point()> function()
    {
        return [this] { return read(); };
    }

    void set(std::chrono::nanoseconds sinceStart) { m_now = sinceStart.count(); }
    int reads() const { return m_reads; }
    time_point at(std::chrono::nanoseconds sinceStart) const { return time_point(START + sinceStart); }
    time_point now() const { return at(std::chrono::nanoseconds(m_now.load())); }

    void closeGate();
    void openGate();
    // Opens the gate from another thread after the delay; the caller joins the thread.
    std::thread openGateLater(std::chrono::milliseconds delay);
    // Readers that have passed the gate.
    int released() const { return m_released; }

private:
    time_point read();

    static constexpr std::chrono::hours START{1};
    std::atomic<int64_t> m_now{0};
    std::atomic<int> m_reads{0};
    std::atomic<int> m_released{0};
    std::mutex m_mutex;
    std::condition_variable m_gateChanged;
    bool m_gateOpen = true;
};
