// ctest-labels: threads
#include "platform/ProcessorTime.h"

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A thread that names itself, then works until it has used the given processor time, and waits.
class WorkingThread {
public:
    // The constructor returns only once the thread has used work of its own processor time. The
    // thread names itself and stores its id before working, so the test sees both.
    WorkingThread(const char* name, std::chrono::nanoseconds work)
        : m_thread([this, name, work] {
              pthread_setname_np(pthread_self(), name);
              m_id.store(static_cast<int>(::syscall(SYS_gettid)));
              // With no argument, the processor time of the calling thread: a busy loop until it
              // reaches work.
              while (platform::threadProcessorTime() < work) {
              }
              m_worked.store(true);
              // The thread then stays alive and keeps its name until the destructor asks it to
              // stop.
              while (!m_stop.load())
                  std::this_thread::sleep_for(1ms);
          })
    {
        waitUntil([&] { return m_worked.load(); });
    }
    ~WorkingThread()
    {
        m_stop.store(true);
        m_thread.join();
    }
    int id() const { return m_id.load(); }

private:
    std::atomic<int> m_id{0};
    std::atomic<bool> m_worked{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(ProcessorTime, AThreadOfTheProcessIsFoundByItsNameAndItsProcessorTimeReadUntilItEnds)
{
    int id = 0;
    {
        const WorkingThread worker("meter-probe-1", 30ms);
        id = worker.id();
        // The name is matched as a prefix: "meter-probe-" finds the thread named "meter-probe-1",
        // and "meter-probe-2" finds nothing.
        const std::optional<std::vector<int>> found = platform::threadsNamed("meter-probe-");
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, std::vector<int>{id});
        const std::optional<std::chrono::nanoseconds> time = platform::threadProcessorTime(id);
        ASSERT_TRUE(time);
        EXPECT_GE(*time, 30ms);
        EXPECT_EQ(platform::threadsNamed("meter-probe-2"), std::vector<int>{});
    }
    // After the join, no thread matches, which gives an empty list, not nullopt. The time of the
    // ended thread's id is nullopt.
    EXPECT_EQ(platform::threadsNamed("meter-probe-"), std::vector<int>{});
    EXPECT_EQ(platform::threadProcessorTime(id), std::nullopt) << "the thread has ended";
    EXPECT_EQ(platform::threadProcessorTime(1), std::nullopt) << "another process's thread";
}

// The count must follow the affinity mask, not the machine's processors. Pinning to the first
// allowed processor must give 1, and the full mask is restored afterwards.
TEST(ProcessorTime, TheUsableProcessorsFollowTheAffinity)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(platform::usableProcessors(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(platform::usableProcessors(), 1);
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

} // namespace
