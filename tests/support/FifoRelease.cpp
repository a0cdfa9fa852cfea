/*
 * Runs a call that may block in a FIFO open. If the call outlives the bound, the FIFOs are opened
 * repeatedly from the other side until it returns. In writer mode each opened end is closed at
 * once; in reader mode the ends are kept until the call is done.
 */
#include "support/FifoRelease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

namespace {

enum class Peer { Writer, Reader };

bool returnsWithout(Peer peer, const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos,
                    std::chrono::milliseconds bound)
{
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(bound) == std::future_status::ready) {
        // get passes on any exception the call threw.
        done.get();
        return true;
    }
    // A reader that left again would have the call's writes end it with SIGPIPE.
    std::vector<int> readers;
    // A second bound is counted from here, so the call gets about twice bound in all before the
    // run aborts.
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > giveUp) {
            // Not a FIFO's open: the call cannot be left behind, and waiting on would hang the run.
            std::fprintf(stderr, "A call went on waiting with peers on every FIFO; stopping.\n");
            std::abort();
        }
        for (const auto& fifo : fifos) {
            // Opened non-blocking: a reader's open returns at once, while a writer's open fails
            // until the call has its reading end open. The 10 ms loop retries both.
            const int end = ::open(fifo.c_str(), (peer == Peer::Writer ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
            if (end >= 0 && peer == Peer::Reader)
                readers.push_back(end);
            else if (end >= 0)
                ::close(end);
        }
    }
    done.get();
    // The readers are closed only after the call has returned, so none of its writes meet a FIFO
    // with no reader.
    for (const int reader : readers)
        ::close(reader);
    return false;
}

} // namespace

bool returnsWithoutWriter(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos,
                          std::chrono::milliseconds bound)
{
    return returnsWithout(Peer::Writer, call, fifos, bound);
}

bool returnsWithoutReader(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos,
                          std::chrono::milliseconds bound)
{
    return returnsWithout(Peer::Reader, call, fifos, bound);
}
