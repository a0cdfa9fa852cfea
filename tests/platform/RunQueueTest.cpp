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

// Processes that are always ready to run are counted among the board's ready tasks as long as
// they live, whatever else the machine runs.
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
