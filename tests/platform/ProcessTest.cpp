#include "platform/Process.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

using namespace std::chrono_literals;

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

TEST(Process, AProgramStillRunningAtTheTimeoutIsEndedAndWhatItPrintedIsKept)
{
    struct Case {
        const char* name;
        std::string script;
        std::string output;
    };
    // Each writes its process id first; the sleeps bound the test if the timeout failed.
    const std::vector<Case> cases = {
        {"silent", "echo $$ > pid; exec sleep 60", ""},
        {"after some output", "echo $$ > pid; echo partial; exec sleep 60", "partial\n"},
        {"with its output closed", "echo $$ > pid; exec >&-; exec sleep 60", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedWorkingDirectory cwd(dir.path());

        const auto result = platform::runProcess({"sh", "-c", c.script}, {}, 300ms);

        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(result.exitStatus, -1);
        EXPECT_EQ(result.output, c.output);
        const pid_t pid = std::stoi(readFile(dir / "pid"));
        EXPECT_EQ(kill(pid, 0), -1) << "ended and reaped";
        EXPECT_EQ(errno, ESRCH);
    }
}

TEST(Process, AProgramEndingInTimeIsNotTimedOut)
{
    const auto result = platform::runProcess({"sh", "-c", "echo done; exit 4"}, {}, 20s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.output, "done\n");

    TempDir dir;
    const auto log = (dir / "log.txt").string();
    const auto logged = platform::runProcess({"sh", "-c", "echo out; exec sleep 60"}, log, 300ms);
    EXPECT_TRUE(logged.timedOut);
    EXPECT_EQ(readFile(log), "out\n");
}
