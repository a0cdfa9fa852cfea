#include "platform/RunQueue.h"

#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// What /proc/loadavg tells, as the kernel writes it and as it never does.
TEST(RunQueue, TheReadyTasksAreTheLoadFilesFourthFieldLessTheReader)
{
    struct Case {
        const char* text;
        size_t others;
    };
    const Case cases[] = {
        {"0.52 0.58 0.59 3/1234 5678\n", 2},
        {"12.00 9.17 4.05 17/2048 99\n", 16},
        {"0.00 0.00 0.00 1/80 7\n", 0},
        {"0.00 0.00 0.00 0/80 7\n", 0},
        {"0.52 0.58 0.59 3", 0},
        {"0.52 0.58 3/1234 5678\n", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::otherReadyTasksIn(c.text), c.others) << c.text;
}

// Processes that are always ready to run are counted among the board's ready tasks as long as
// they live, whatever else the machine runs: read from the kernel's own count (on a busy machine
// that count is above them anyway; the table above is what tells its reading).
TEST(RunQueue, BusyLoopsAreCountedAmongTheReadyTasks)
{
    constexpr size_t LOOPS = 4;
    std::vector<std::unique_ptr<ChildProcess>> loops;
    for (size_t i = 0; i < LOOPS; ++i)
        loops.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c", "while :; do :; done"}, std::filesystem::current_path()));
    ASSERT_TRUE(std::all_of(loops.begin(), loops.end(), [](const auto& loop) { return loop->started(); }));
    size_t ready = 0;
    EXPECT_TRUE(waitUntil([&] { return (ready = platform::otherReadyTasks()) >= LOOPS; })) << ready;
}

} // namespace
