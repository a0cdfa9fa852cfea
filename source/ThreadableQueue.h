#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <queue>

// Bounded hand-over from one producer thread to the main thread. The producer waits while the
// queue is full (in pushFrame or waitForRoom), woken by the consumer's pop or a deactivation;
// the consumer never waits. Records are copied; what they point to stays the
// producer's business, which is why pushFrame reports whether the frame was kept.
template <typename T>
class ThreadableQueue {
public:
    static constexpr size_t CAPACITY = 8;

    ThreadableQueue() = default;
    ThreadableQueue(const ThreadableQueue&) = delete;
    ThreadableQueue& operator=(const ThreadableQueue&) = delete;

    void setActive(bool active)
    {
        {
            std::lock_guard<std::mutex> lock(m_frameMutex);
            m_isActive = active;
        }
        m_frameCV.notify_all();
    }

    // Returns false when the queue was or became inactive and the frame was not stored.
    bool pushFrame(T& frame)
    {
        std::unique_lock<std::mutex> lock(m_frameMutex);
        m_frameCV.wait(lock, [this] { return m_frameQueue.size() < CAPACITY || !m_isActive; });
        const bool stored = m_isActive;
        if (stored)
            m_frameQueue.push(frame);
        m_frameCV.notify_one();
        return stored;
    }

    // Waits until the queue has room or is inactive, at most for timeout, for a producer that
    // has more to do than push; true when there is room for a frame.
    template <typename Rep, typename Period>
    bool waitForRoom(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock<std::mutex> lock(m_frameMutex);
        m_frameCV.wait_for(lock, timeout, [this] { return m_frameQueue.size() < CAPACITY || !m_isActive; });
        return m_isActive && m_frameQueue.size() < CAPACITY;
    }

    bool popFrame(T& frame)
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        if (m_frameQueue.empty())
            return false;
        frame = m_frameQueue.front();
        m_frameQueue.pop();
        m_frameCV.notify_one();
        return true;
    }

    bool peekFrame(T& frame)
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        if (m_frameQueue.empty())
            return false;
        frame = m_frameQueue.front();
        return true;
    }

    bool isFrameReady()
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        return !m_frameQueue.empty();
    }

    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        return m_frameQueue.size();
    }

    void clearFrames()
    {
        {
            std::lock_guard<std::mutex> lock(m_frameMutex);
            m_frameQueue = {};
        }
        m_frameCV.notify_all();
    }

private:
    std::atomic<bool> m_isActive{true};
    std::mutex m_frameMutex;
    std::condition_variable m_frameCV;
    std::queue<T> m_frameQueue;
};
