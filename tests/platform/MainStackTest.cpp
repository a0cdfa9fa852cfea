// ctest-labels: threads
#include "platform/MainStack.h"

#include "platform/Process.h"
#include "support/ProcessProbe.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>

namespace {

constexpr size_t STACK = 64 << 20;

// Takes about depth times 64 KiB of stack, every block of it written, and returns what it wrote.
__attribute__((noinline)) size_t useStack(int depth)
{
    volatile char block[64 * 1024];
    std::memset(const_cast<char*>(block), depth & 0x7F, sizeof block);
    return depth == 0 ? block[0] : block[sizeof block / 2] + useStack(depth - 1);
}

} // namespace

TEST(MainStack, TheBodyRunsOnAStackOfTheSizeAskedAndItsResultIsReturned)
{
    // 40 MB: five times the usual limit of a main thread, and far above any thread's default.
    constexpr int DEPTH = 640;
    size_t sum = 0;
    std::thread::id bodyThread;
    const int result = platform::runWithStack(STACK, [&] {
        bodyThread = std::this_thread::get_id();
        sum = useStack(DEPTH);
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_NE(bodyThread, std::this_thread::get_id());
    size_t expected = 0;
    for (int depth = DEPTH; depth >= 0; --depth)
        expected += static_cast<size_t>(depth & 0x7F);
    EXPECT_EQ(sum, expected);
}

TEST(MainStack, TheProcessKeepsItsStackLimitAndSoDoTheProgramsItStarts)
{
    const std::string before = ownSoftStackLimit();
    ASSERT_FALSE(before.empty());
    std::string during;
    std::string started;
    platform::runWithStack(STACK, [&] {
        during = ownSoftStackLimit();
        started = softStackLimit(platform::runProcess({"cat", "/proc/self/limits"}).output);
        return 0;
    });
    EXPECT_EQ(during, before);
    EXPECT_EQ(started, before);
    EXPECT_EQ(ownSoftStackLimit(), before);
}
