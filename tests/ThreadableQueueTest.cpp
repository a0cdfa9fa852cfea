// ctest-labels: threads
#include "ThreadableQueue.h"

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Pushes frames 0 to CAPACITY-1, leaving the queue full with 0 oldest. An ASSERT failure here
// returns only from this helper, not from the test.
void fill(ThreadableQueue<int>& queue)
{
    for (int i = 0; i < static_cast<int>(ThreadableQueue<int>::CAPACITY); ++i)
        ASSERT_TRUE(queue.pushFrame(i));
}

} // namespace

TEST(ThreadableQueue, FullQueueBlocksAPushUntilAPopMakesRoom)
{
    ThreadableQueue<int> queue;
    fill(queue);

    // The push runs on its own thread because it blocks on a full queue. The frame is a named
    // local because pushFrame takes an lvalue.
    auto pushed = std::async(std::launch::async, [&queue] {
        int frame = 100;
        return queue.pushFrame(frame);
    });
    // The 50 ms timeout only shows that the push is still waiting at that moment.
    EXPECT_EQ(pushed.wait_for(50ms), std::future_status::timeout);

    int frame = -1;
    // Popping yields the oldest frame, 0, and frees one slot. The blocked push then adds 100, so
    // the size returns to CAPACITY.
    ASSERT_TRUE(queue.popFrame(frame));
    EXPECT_EQ(frame, 0);
    // HANG_BACKSTOP bounds the wait so that a hang fails the test instead of stalling it.
    ASSERT_EQ(pushed.wait_for(HANG_BACKSTOP), std::future_status::ready);
    EXPECT_TRUE(pushed.get());
    EXPECT_EQ(queue.size(), ThreadableQueue<int>::CAPACITY);
}

TEST(ThreadableQueue, DeactivationReleasesABlockedPushWhichReportsTheFrameRefused)
{
    ThreadableQueue<int> queue;
    fill(queue);

    auto pushed = std::async(std::launch::async, [&queue] {
        int frame = 100;
        return queue.pushFrame(frame);
    });
    EXPECT_EQ(pushed.wait_for(50ms), std::future_status::timeout);
    // Deactivation wakes the blocked push, which returns false without adding its frame, so the
    // size stays at CAPACITY.
    queue.setActive(false);

    ASSERT_EQ(pushed.wait_for(HANG_BACKSTOP), std::future_status::ready);
    EXPECT_FALSE(pushed.get());
    EXPECT_EQ(queue.size(), ThreadableQueue<int>::CAPACITY);
}

TEST(ThreadableQueue, InactiveQueueRefusesAtOnceAndReactivationAcceptsAgain)
{
    ThreadableQueue<int> queue;
    // While inactive, a push is refused at once rather than blocking, and nothing becomes ready.
    queue.setActive(false);
    int frame = 1;
    EXPECT_FALSE(queue.pushFrame(frame));
    EXPECT_FALSE(queue.isFrameReady());

    queue.setActive(true);
    EXPECT_TRUE(queue.pushFrame(frame));
    EXPECT_TRUE(queue.isFrameReady());
}

TEST(ThreadableQueue, PeekTwiceThenPopGiveTheSameFrame)
{
    ThreadableQueue<int> queue;
    int first = 11;
    int second = 22;
    queue.pushFrame(first);
    queue.pushFrame(second);

    // peekFrame copies the front without removing it, so both peeks and the first pop all give 11.
    int a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(queue.peekFrame(a));
    ASSERT_TRUE(queue.peekFrame(b));
    ASSERT_TRUE(queue.popFrame(c));
    ASSERT_TRUE(queue.popFrame(d));
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 11);
    EXPECT_EQ(c, 11);
    EXPECT_EQ(d, 22);
}

TEST(ThreadableQueue, EmptyQueueLeavesTheArgumentUntouched)
{
    ThreadableQueue<int> queue;
    int frame = 42;
    EXPECT_FALSE(queue.popFrame(frame));
    EXPECT_FALSE(queue.peekFrame(frame));
    EXPECT_EQ(frame, 42);

    int pushed = 5;
    queue.pushFrame(pushed);
    // clearFrames drops the 5, so the following pop finds nothing and leaves frame at 42.
    queue.clearFrames();
    EXPECT_FALSE(queue.popFrame(frame));
    EXPECT_EQ(frame, 42);
}

TEST(ThreadableQueue, ProducerAndConsumerThreadsHandOverEveryFrameInOrder)
{
    constexpr int FRAMES = 5000;
    ThreadableQueue<int> queue;
    // The producer blocks whenever the queue is full, while the consumer polls popFrame and
    // retries on false.
    std::thread producer([&queue] {
        for (int i = 0; i < FRAMES; ++i)
            queue.pushFrame(i);
    });
    int expected = 0;
    const auto deadline = std::chrono::steady_clock::now() + HANG_BACKSTOP;
    while (expected < FRAMES && std::chrono::steady_clock::now() < deadline) {
        int frame = -1;
        if (!queue.popFrame(frame))
            continue;
        if (frame != expected) {
            ADD_FAILURE() << "frame " << frame << " arrived where " << expected << " was due";
            break;
        }
        ++expected;
    }
    // Deactivating releases a producer still blocked in pushFrame, for example after the consumer
    // broke off on a frame out of order, so that join can return.
    queue.setActive(false);
    producer.join();
    EXPECT_EQ(expected, FRAMES);
}

TEST(ThreadableQueue, WaitForRoomOnAFullQueueEndsWithWhatFreesItOrEndsIt)
{
    // Each wait's own bound lies far beyond the test's, so only the wake-up can end it in time.
    struct Case {
        const char* what;
        void (*act)(ThreadableQueue<int>&);
        bool room;
    };
    // Popping or clearing frees room, so the wait returns true. Deactivation ends the wait with
    // false.
    const Case cases[] = {
        {"pop",
         [](ThreadableQueue<int>& queue) {
             int frame = -1;
             queue.popFrame(frame);
         },
         true},
        {"clear", [](ThreadableQueue<int>& queue) { queue.clearFrames(); }, true},
        {"deactivation", [](ThreadableQueue<int>& queue) { queue.setActive(false); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreadableQueue<int> queue;
        fill(queue);
        auto waited = std::async(std::launch::async, [&queue] { return queue.waitForRoom(10min); });
        EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
        c.act(queue);
        ASSERT_EQ(waited.wait_for(HANG_BACKSTOP), std::future_status::ready);
        EXPECT_EQ(waited.get(), c.room);
    }
}

TEST(ThreadableQueue, WaitForRoomIsBoundedAndNeedsNoWaitWhereThereIsRoom)
{
    ThreadableQueue<int> queue;
    // With room already available the call returns true at once. On a full queue it gives false
    // once its 10 ms bound passes.
    EXPECT_TRUE(queue.waitForRoom(10min));
    fill(queue);
    EXPECT_FALSE(queue.waitForRoom(10ms));
    EXPECT_EQ(queue.size(), ThreadableQueue<int>::CAPACITY) << "waiting pushes nothing";
}
