#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

TEST(TarselBinary, RunsHeadlessUntilInterruptedAndEndsWithStatusZero)
{
    TempDir root;
    const auto work = root.makeRuntimeTree();
    ChildProcess tarsel({TARSEL_TARSEL_EXE}, work, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(tarsel.started());

    ASSERT_TRUE(tarsel.waitForOutput("Running in headless mode!", 20s)) << tarsel.output();
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(tarsel.isRunning()) << tarsel.output();

    tarsel.signal(SIGINT);
    const auto status = tarsel.wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGINT";
    EXPECT_EQ(*status, 0) << tarsel.output();
}
