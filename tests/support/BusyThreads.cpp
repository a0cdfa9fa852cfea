/*
 * Each thread counts itself into m_running and then spins on relaxed loads of m_stop. The
 * constructor blocks until all have counted in, and the destructor raises m_stop and joins every
 * thread.
 */
#include "support/BusyThreads.h"

#include "support/WaitUntil.h"

BusyThreads::BusyThreads(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        m_threads.emplace_back([this] {
            m_running.fetch_add(1);
            unsigned spins = 0;
            while (!m_stop.load(std::memory_order_relaxed))
                ++spins;
            // Kept, so the loop is not optimised away.
            volatile unsigned kept = spins;
            (void)kept;
        });
    waitUntil([&] { return m_running.load() == count; });
}

BusyThreads::~BusyThreads()
{
    // Set before the joins, or no thread would leave its loop.
    m_stop.store(true);
    for (std::thread& thread : m_threads)
        thread.join();
}
