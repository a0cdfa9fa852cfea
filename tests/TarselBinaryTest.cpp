#include "support/ChildProcess.h"
#include "support/HangingPreviewTool.h"
#include "support/ProcessProbe.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>
#include <unistd.h>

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

TEST(TarselBinary, InterruptsAndTerminationsEndItWithStatusZeroFromTheFirstMoment)
{
    struct Case {
        const char* name;
        int signal;
        // Printed to standard error (unbuffered), so it is seen as soon as it happens.
        const char* after;
        bool panelInUse;
    };
    const Case cases[] = {
        {"SIGINT while the settings load, before SDL starts", SIGINT, "Deserialization failed: ", false},
        {"SIGTERM while the settings load, before SDL starts", SIGTERM, "Deserialization failed: ", false},
        {"SIGINT once SDL has started, before the panel", SIGINT, "Running in headless mode!", false},
        {"SIGTERM while the panel is in use", SIGTERM, "ILI9341: Starting render loop", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto work = root.makeRuntimeTree();
        ChildProcess tarsel({TARSEL_TARSEL_EXE}, work, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(tarsel.started());
        ASSERT_TRUE(tarsel.waitForOutput(c.after, 20s)) << tarsel.output();

        tarsel.signal(c.signal);
        const auto status = tarsel.wait(20s);
        ASSERT_TRUE(status.has_value()) << "still running after the signal";
        EXPECT_EQ(*status, 0) << tarsel.output();
        if (c.panelInUse) {
            EXPECT_NE(tarsel.output().find("Handler:exit"), std::string::npos) << "the panel is blanked first";
        }
    }
}

TEST(TarselBinary, AnInterruptEndsAPreviewToolStillRunning)
{
    struct Case {
        const char* name;
        int signal;
        const char* after;
    };
    const Case cases[] = {
        {"SIGINT once SDL has started, before the panel", SIGINT, "Running in headless mode!"},
        {"SIGTERM while the panel is in use", SIGTERM, "ILI9341: Starting render loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto work = root.makeRuntimeTree();
        writeFile(root / "videos" / "hang.mp4", "");
        HangingPreviewTool tool;
        ChildProcess tarsel({TARSEL_TARSEL_EXE}, work, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(tarsel.started());
        ASSERT_TRUE(tarsel.waitForOutput(c.after, 20s)) << tarsel.output();
        ASSERT_TRUE(waitUntil([&] { return tool.hungPids().size() == 2; }, 20s)) << tarsel.output();

        tarsel.signal(c.signal);
        const auto status = tarsel.wait(20s);
        ASSERT_TRUE(status.has_value()) << "still running after the signal";
        EXPECT_EQ(*status, 0) << tarsel.output();
        for (const int pid : tool.hungPids())
            EXPECT_TRUE(waitUntilEnded(pid)) << "the tool outlived the program: " << pid;
    }
}

namespace {

// User plus system CPU time of a running process, in seconds; negative when it cannot be read.
double cpuSeconds(int pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // Fields after the command name, which is in parentheses and may hold spaces.
    const size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1.0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stoll(field);
        if (index == 15) {
            stime = std::stoll(field);
            return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
    }
    return -1.0;
}

} // namespace

TEST(TarselBinary, OpensItsWindowUnderXvfbAndPacesTheLoopWithoutAnOutput)
{
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.started()) << xvfb.output();
    TempDir root;
    const auto work = root.makeRuntimeTree();
    ChildProcess tarsel({TARSEL_TARSEL_EXE}, work,
                        {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(tarsel.started());

    ASSERT_TRUE(tarsel.waitForOutput("Init GL Helper: 1\n", 30s)) << tarsel.output();
    ASSERT_TRUE(tarsel.waitForOutput("ILI9341: Starting render loop", 20s)) << tarsel.output();
    std::this_thread::sleep_for(500ms);
    const std::string started = tarsel.output();
    EXPECT_EQ(started.find("Running in headless mode!"), std::string::npos) << started;
    EXPECT_NE(started.find("Found 1 display(s)"), std::string::npos) << started;
    // Xvfb names its one output "screen": a window opens, but no HDMI output is connected.
    EXPECT_EQ(started.find("HDMI-A-"), std::string::npos) << started;

    // With nothing to swap no pass waits for vertical blank; paced passes leave the CPU mostly idle,
    // where an unpaced loop would keep a core busy.
    const double cpuBefore = cpuSeconds(tarsel.pid());
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double cpuUsed = cpuSeconds(tarsel.pid()) - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    ASSERT_GE(cpuBefore, 0.0);
    EXPECT_LT(cpuUsed, 0.5 * wall) << "CPU seconds used in " << wall << " s";
    ASSERT_TRUE(tarsel.isRunning()) << tarsel.output();

    tarsel.signal(SIGINT);
    const auto status = tarsel.wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running after SIGINT";
    EXPECT_EQ(*status, 0) << tarsel.output();
}
