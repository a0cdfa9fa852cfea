#include "support/FifoRelease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

bool returnsWithoutWriter(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos,
                          std::chrono::milliseconds bound)
{
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(bound) == std::future_status::ready) {
        done.get();
        return true;
    }
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > giveUp) {
            // Not a FIFO's open: the call cannot be left behind, and waiting on would hang the run.
            std::fprintf(stderr, "A call went on waiting with writers on every FIFO; stopping.\n");
            std::abort();
        }
        for (const auto& fifo : fifos) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    }
    done.get();
    return false;
}
