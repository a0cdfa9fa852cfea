/*
 * Holds readers of the test clock at a gate that closeGate shuts and openGate, called directly or
 * from a delayed thread, reopens.
 */
#include "support/TestClock.h"

void TestClock::closeGate()
{
    std::lock_guard lock(m_mutex);
    m_gateOpen = false;
}

void TestClock::openGate()
{
    {
        std::lock_guard lock(m_mutex);
        m_gateOpen = true;
    }
    m_gateChanged.notify_all();
}

std::thread TestClock::openGateLater(std::chrono::milliseconds delay)
{
    return std::thread([this, delay] {
        std::this_thread::sleep_for(delay);
        openGate();
    });
}

TestClock::time_point TestClock::read()
{
    ++m_reads;
    {
        std::unique_lock lock(m_mutex);
        // The predicate guards against spurious wakeups; after ten seconds the reader goes on even
        // while the gate stays closed.
        m_gateChanged.wait_for(lock, std::chrono::seconds(10), [this] { return m_gateOpen; });
    }
    ++m_released;
    return now();
}
