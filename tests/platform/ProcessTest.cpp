// ctest-labels: threads
#include "platform/Process.h"

#include "support/FifoRelease.h"
#include "support/ProcessProbe.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts a child that outlives the shell unless it is ended with it, and writes both process ids.
const std::string START_CHILD = "sleep 60 & echo $$ $! > pids.part; mv pids.part pids; ";

// The program and its child have ended, and the program has been reaped.
void expectEndedWithItsChild(const fs::path& pidFile)
{
    // The file holds the shell's own id ($$) followed by that of its background sleep ($!).
    const auto pids = readPids(pidFile);
    ASSERT_EQ(pids.size(), 2u);
    // A signal 0 only tests for the process. A zombie would still be found, so ESRCH shows the
    // shell was also reaped.
    EXPECT_EQ(kill(pids[0], 0), -1) << "ended and reaped";
    EXPECT_EQ(errno, ESRCH);
    // The sleep is not a child of this process, so its end can only be waited for by polling.
    EXPECT_TRUE(waitUntilEnded(pids[1])) << "its child ended with it";
}

} // namespace

// If a shell ran the arguments, $(touch PWNED) or ; touch PWNED2 would create a file in the
// temporary working folder. printf repeats its format for each argument, so each one shows whole
// in its own brackets.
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

    // A program that cannot be executed is reported as not started, with the exec's errno; an
    // empty argument list does not start either.
    const auto missing = platform::runProcess({"tarsel-no-such-program"});
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.startError, ENOENT);
    EXPECT_FALSE(platform::runProcess({}).started);
}

TEST(Process, AnInputFileGivesTheProgramItsBytesFromTheStart)
{
    std::string bytes = "line one\n";
    // The bytes include a NUL and 300000 more bytes, so the copy must pass binary data and more
    // than one small read's worth.
    bytes.append(1, '\0').append(std::string(300000, 'x')).append("\nend");
    const platform::UniqueFd input = platform::inputFileOf(bytes);
    ASSERT_TRUE(input.valid());
    const auto copied = platform::runProcess({"cat"}, {}, {}, input.get());
    EXPECT_EQ(copied.exitStatus, 0);
    EXPECT_EQ(copied.output, bytes);
    const platform::UniqueFd empty = platform::inputFileOf("");
    ASSERT_TRUE(empty.valid());
    EXPECT_EQ(platform::runProcess({"cat"}, {}, {}, empty.get()).output, "");
}

TEST(Process, AnArgumentListTooLongToStartSaysSo)
{
    TempDir dir;
    ScopedWorkingDirectory cwd(dir.path());
    // The kernel takes no single argument over 128 KiB.
    const auto result = platform::runProcess({"touch", "started", std::string(200 * 1024, 'x')});
    // The exec failed with E2BIG and touch never ran, so no "started" file exists.
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.startError, E2BIG);
    EXPECT_FALSE(fs::exists(dir / "started"));
}

TEST(Process, AProgramStartsWithSignalsAtTheirDefaultsWhateverTheCallerIgnoresOrBlocks)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved = {};
    // Ignoring SIGPIPE applies to the whole process. The old action is saved and put back after
    // the thread ends.
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
    std::string status;
    bool callerIgnoresAndBlocks = false;
    // A thread of its own, so that the mask it blocks is no other test's.
    std::thread caller([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        const std::string own = readFile("/proc/thread-self/status");
        // Confirms the caller really ignores and blocks these signals. Without this, clean
        // findings in the child would prove nothing.
        callerIgnoresAndBlocks = signalIgnored(own, SIGPIPE) && signalBlocked(own, SIGTERM);
        status = platform::runProcess({"cat", "/proc/self/status"}).output;
    });
    caller.join();
    sigaction(SIGPIPE, &saved, nullptr);

    ASSERT_TRUE(callerIgnoresAndBlocks);
    ASSERT_NE(status.find("SigIgn:"), std::string::npos) << status;
    EXPECT_FALSE(signalIgnored(status, SIGPIPE)) << "a closed pipe ends the program as usual";
    EXPECT_FALSE(signalBlocked(status, SIGTERM)) << "the program sees the signal that ends it";
}

TEST(Process, TheSignalThatEndedAProgramAndTheProcessorTimeItUsedAreTold)
{
    const auto killed = platform::runProcess({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(killed.started);
    // A program ended by a signal has exitStatus -1 and the signal's number in signal.
    EXPECT_EQ(killed.exitStatus, -1);
    EXPECT_EQ(killed.signal, SIGTERM);

    // Until its own user and system time in /proc reach 30 ticks of 10 ms, then once more a while
    // in a child of its own.
    const std::string burn = "burn() { while :; do read -r s < /proc/$1/stat; set -- $s; "
                             "[ $((${14} + ${15})) -ge 30 ] && return; done; }; ";
    // The shell burns 30 ticks of 10 ms, and its child burns 30 more: at least 600 ms. That time
    // counts only if cpuTime includes the time of children the program waited for.
    const auto busy = platform::runProcess({"sh", "-c", burn + "burn $$; sh -c '" + burn + "burn $$'; exit 3"});
    EXPECT_EQ(busy.exitStatus, 3);
    EXPECT_EQ(busy.signal, 0);
    EXPECT_GE(busy.cpuTime, 600ms) << "its own time and that of the child it waited for";
    EXPECT_LT(busy.cpuTime, 60s);
}

TEST(Process, OutputPastItsLimitEndsTheProgramAndIsCutThere)
{
    constexpr size_t LIMIT = 100000;
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool tooMuch;
        size_t kept;
    };
    // The limit is 100000 bytes. Output past it ends the program (exit status -1), and the kept
    // output is cut at exactly the limit. Exactly 100000 bytes is not too much, and 10 bytes are
    // kept as they are.
    const std::vector<Case> cases = {
        {"prints for ever", {"yes", "a line"}, true, LIMIT},
        {"prints more and ends", {"head", "-c", "300000", "/dev/zero"}, true, LIMIT},
        {"prints the limit and ends", {"head", "-c", "100000", "/dev/zero"}, false, LIMIT},
        {"prints less", {"head", "-c", "10", "/dev/zero"}, false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The time limit only bounds the test should the output limit fail.
        const auto result = platform::runProcess(c.argv, {}, {.timeout = 20s, .maxOutput = LIMIT});
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.tooMuchOutput, c.tooMuch);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, c.tooMuch ? -1 : 0);
        EXPECT_EQ(result.output.size(), c.kept);
    }
}

TEST(Process, LogFileCollectsOutputAndErrorsAppended)
{
    TempDir dir;
    const auto log = (dir / "log.txt").string();
    writeFile(log, "before\n");

    // With a log path, stdout and stderr both go to the file, after its existing content, and
    // result.output stays empty.
    const auto result = platform::runProcess({"sh", "-c", "echo out; echo err >&2"}, log);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(log), "before\nout\nerr\n");
}

TEST(Process, ALogThatIsAFifoWithoutAReaderFailsTheCallAtOnce)
{
    TempDir dir;
    const auto log = (dir / "log.txt").string();
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    platform::ProcessResult result;
    // An open of a FIFO with no reader would block. The call must fail at once with ENXIO instead,
    // and returnsWithoutReader bounds the wait to 5 s.
    const bool inTime =
        returnsWithoutReader([&] { result = platform::runProcess({"sh", "-c", "echo out"}, log); }, {log}, 5s);
    ASSERT_TRUE(inTime) << "the open waited for a reader";
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.startError, ENXIO);
}

TEST(Process, AProgramStillRunningAtItsLimitIsEndedWithItsChildrenAndWhatItPrintedIsKept)
{
    struct Case {
        const char* name;
        std::string script;
        std::string output;
    };
    // The sleeps bound the test if the limit failed.
    const std::vector<Case> cases = {
        {"silent", START_CHILD + "wait", ""},
        {"after some output", START_CHILD + "echo partial; wait", "partial\n"},
        {"with its output closed", START_CHILD + "exec >&-; wait", ""},
        {"deaf to SIGTERM, as its child is", "trap '' TERM; " + START_CHILD + "wait", ""},
    };
    // A limit that came before the shell had written its ids tells nothing: the case is run again
    // with a longer one, so that a loaded machine only makes it take longer.
    static constexpr auto FIRST_LIMIT = 1s;
    // Limits of 1, 2, 4, 8, 16 and 32 s: at most 63 s of tries per case.
    static constexpr int TRIES = 6;
    using Duration = std::chrono::milliseconds;
    struct Limits {
        const char* name;
        std::function<platform::ProcessLimits(Duration)> make;
    };
    const std::vector<Limits> limits = {
        {"timeout", [](Duration limit) { return platform::ProcessLimits{.timeout = limit}; }},
        {"deadline", [](Duration limit) { return platform::ProcessLimits{.deadline = platform::ProcessClock::now() + limit}; }},
        {"deadline before the timeout",
         [](Duration limit) {
             // Both limits given: the earlier one, here the deadline, decides.
             return platform::ProcessLimits{.timeout = 600s, .deadline = platform::ProcessClock::now() + limit};
         }},
        {"timeout before the deadline",
         [](Duration limit) {
             return platform::ProcessLimits{.timeout = limit, .deadline = platform::ProcessClock::now() + 600s};
         }},
    };
    for (const auto& limit : limits) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(limit.name) + ", " + c.name);
            TempDir dir;
            ScopedWorkingDirectory cwd(dir.path());

            platform::ProcessResult result;
            Duration limitNow = FIRST_LIMIT;
            // Runs again only while no pids file exists, that is, while the limit came before the
            // shell wrote its ids. The first run that wrote them is the one checked.
            for (int tries = 0; tries < TRIES && !fs::exists(dir / "pids"); ++tries, limitNow *= 2)
                result = platform::runProcess({"sh", "-c", c.script}, {}, limit.make(limitNow));

            EXPECT_TRUE(result.started);
            EXPECT_TRUE(result.timedOut);
            EXPECT_FALSE(result.stopped);
            EXPECT_EQ(result.exitStatus, -1);
            // What the program printed before its limit is kept in the result.
            EXPECT_EQ(result.output, c.output);
            expectEndedWithItsChild(dir / "pids");
        }
    }
}

TEST(Process, AProgramEndingInTimeIsNotTimedOut)
{
    const auto result = platform::runProcess({"sh", "-c", "echo done; exit 4"}, {}, {.timeout = 20s});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 4);
    EXPECT_EQ(result.output, "done\n");

    TempDir dir;
    const auto log = (dir / "log.txt").string();
    // With a log, the output written before the timeout stays in the file. exec makes the sleep
    // the program itself.
    const auto logged = platform::runProcess({"sh", "-c", "echo out; exec sleep 60"}, log, {.timeout = 300ms});
    EXPECT_TRUE(logged.timedOut);
    EXPECT_EQ(readFile(log), "out\n");
}

// The background sleep keeps the program's output open. The call must still return once the shell
// exits, and must end the sleep as well.
TEST(Process, AChildLeftBehindDoesNotHoldTheCallAndEndsWithIt)
{
    struct Case {
        const char* name;
        bool logged;
    };
    const Case cases[] = {{"output collected", false}, {"output logged", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedWorkingDirectory cwd(dir.path());
        const std::string log = c.logged ? (dir / "log.txt").string() : std::string();

        const auto start = platform::ProcessClock::now();
        const auto result =
            platform::runProcess({"sh", "-c", "sleep 60 & echo $! > pid; echo done; exit 2"}, log, {.timeout = 20s});

        EXPECT_LT(platform::ProcessClock::now() - start, 10s) << "the child holding the output held the call";
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(c.logged ? readFile(log) : result.output, "done\n");
        const auto pids = readPids(dir / "pid");
        ASSERT_EQ(pids.size(), 1u);
        const bool ended = waitUntilEnded(pids[0]);
        EXPECT_TRUE(ended) << "what the program left running ended with the call";
        // Ends the leftover sleep if the call did not, so it cannot outlive the test.
        if (!ended)
            kill(pids[0], SIGKILL);
    }
}

TEST(Process, AStopEndsTheProgramWithItsChildrenOrKeepsItFromStarting)
{
    TempDir dir;
    ScopedWorkingDirectory cwd(dir.path());
    std::stop_source stop;
    std::thread stopper([&] {
        waitUntil([&] { return fs::exists(dir / "pids"); });
        // The stop comes only after the shell has written its ids, so it ends a running program
        // rather than one not yet started.
        stop.request_stop();
    });

    const auto result =
        platform::runProcess({"sh", "-c", START_CHILD + "wait"}, {}, {.timeout = 30s, .stop = stop.get_token()});
    stopper.join();

    EXPECT_TRUE(result.started);
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, -1);
    expectEndedWithItsChild(dir / "pids");

    // The token is already stopped, so the program is never started and no "started" file appears.
    const auto late = platform::runProcess({"touch", "started"}, {}, {.stop = stop.get_token()});
    EXPECT_FALSE(late.started);
    EXPECT_TRUE(late.stopped);
    EXPECT_FALSE(fs::exists(dir / "started"));
}

TEST(Process, EndingTheRunningProgramsKillsThemWithTheirChildren)
{
    TempDir dir;
    ScopedWorkingDirectory cwd(dir.path());
    platform::ProcessResult result;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        result = platform::runProcess({"sh", "-c", START_CHILD + "wait"}, {}, {.timeout = 30s});
        returned = true;
    });
    // Its result is asserted only after the join, so the caller thread is always joined before an
    // ASSERT can return.
    const bool running = waitUntil([&] { return fs::exists(dir / "pids"); });

    // Again until the call returns: on a loaded machine the program can be this far before its
    // caller has noted it as running.
    const bool ended = waitUntil([&] {
        platform::endRunningPrograms();
        return returned.load();
    });
    caller.join();

    ASSERT_TRUE(running);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, -1);
    expectEndedWithItsChild(dir / "pids");
}
