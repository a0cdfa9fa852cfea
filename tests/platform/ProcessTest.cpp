#include "platform/Process.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

TEST(Process, ArgumentsReachTheProgramWholeAndNoShellRuns)
{
    TempDir dir;
    ScopedWorkingDirectory cwd(dir.path());
    const std::vector<std::string> hostile = {"a b", "$(touch PWNED)", "; touch PWNED2", "'\"", "-n"};
    std::vector<std::string> argv = {"printf", "[%s]"};
    argv.insert(argv.end(), hostile.begin(), hostile.end());

    const auto result = platform::runProcess(argv);

    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "[a b][$(touch PWNED)][; touch PWNED2]['\"][-n]");
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED2"));
}

TEST(Process, ExitStatusStdinAndMissingPrograms)
{
    EXPECT_EQ(platform::runProcess({"sh", "-c", "exit 3"}).exitStatus, 3);
    // Standard input is /dev/null: cat ends at once instead of waiting for a terminal.
    const auto cat = platform::runProcess({"cat"});
    EXPECT_EQ(cat.exitStatus, 0);
    EXPECT_EQ(cat.output, "");

    const auto missing = platform::runProcess({"tarsel-no-such-program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(platform::runProcess({}).started);
}

TEST(Process, LogFileCollectsOutputAndErrorsAppended)
{
    TempDir dir;
    const auto log = (dir / "log.txt").string();
    writeFile(log, "before\n");

    const auto result = platform::runProcess({"sh", "-c", "echo out; echo err >&2"}, log);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(log), "before\nout\nerr\n");
}
