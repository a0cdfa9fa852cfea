#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

// The background loads of one cache, each on its own thread. Threads that have finished are joined
// when the next load starts; the destructor joins the rest, so no load outlives its owner.
class LoaderThreads {
public:
    LoaderThreads() = default;
    LoaderThreads(const LoaderThreads&) = delete;
    LoaderThreads& operator=(const LoaderThreads&) = delete;
    ~LoaderThreads();

    // Runs job on a new thread and then finished, also when job threw (the exception ends there).
    // Returns false, without calling either, when no thread could be started.
    bool start(std::function<void()> job, std::function<void()> finished);
    void joinAll();

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void joinFinished();

    std::mutex m_mutex;
    std::list<Worker> m_workers;
};
