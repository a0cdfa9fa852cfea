/*
 * Runs each job on its own thread, stored in a list node. Finished workers are reaped under the
 * mutex whenever a new job starts, and nodes that do not move keep valid the reference each
 * running thread holds to its Worker.
 */
#include "LoaderThreads.h"

#include <cstdio>
#include <exception>
#include <system_error>

LoaderThreads::~LoaderThreads()
{
    joinAll();
}

bool LoaderThreads::start(std::function<void()> job, std::function<void()> finished)
{
    std::lock_guard lock(m_mutex);
    joinFinished();
    // The thread refers to this node. List nodes never move, and a node is erased only after its
    // thread has set done and been joined.
    Worker& worker = m_workers.emplace_back();
    try {
        worker.thread = std::thread([&worker, job = std::move(job), finished = std::move(finished)] {
            try {
                job();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Background load failed: %s\n", error.what());
            } catch (...) {
                std::fprintf(stderr, "Background load failed\n");
            }
            finished();
            // done is set last, after finished, so joinFinished only joins threads that are
            // already returning.
            worker.done = true;
        });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Background load not started: %s\n", error.what());
        // Thread creation failed, so the empty node is removed and neither callback runs.
        m_workers.pop_back();
        return false;
    }
    return true;
}

void LoaderThreads::joinAll()
{
    std::lock_guard lock(m_mutex);
    for (auto& worker : m_workers)
        worker.thread.join();
    m_workers.clear();
}

void LoaderThreads::joinFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = m_workers.erase(it);
    }
}
