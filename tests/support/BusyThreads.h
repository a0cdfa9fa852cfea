#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

// Threads of the test's own process that keep processors busy until the object goes, as the
// mixer's decoders, loaders and sound do; the constructor returns once every one of them runs.
class BusyThreads {
public:
    explicit BusyThreads(size_t count);
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;
    ~BusyThreads();

    size_t size() const { return m_threads.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_running{0};
    std::vector<std::thread> m_threads;
};
