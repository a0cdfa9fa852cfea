#include "support/ChildProcess.h"
#include "support/FileLease.h"
#include "support/HangingPreviewTool.h"
#include "support/ProcessProbe.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;

TEST(TarselBinary, InterruptsAndTerminationsEndItWithStatusZeroFromTheFirstMoment)
{
    struct Case {
        const char* name;
        int signal;
        // Printed to standard error (unbuffered), so it is seen as soon as it happens.
        const char* after;
    };
    const Case cases[] = {
        {"SIGINT while the settings load, before SDL starts", SIGINT, "Deserialization failed: "},
        {"SIGTERM while the settings load, before SDL starts", SIGTERM, "Deserialization failed: "},
        {"SIGINT once SDL has started, before the panel", SIGINT, "Running in headless mode!"},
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
    }
}

// Every wait for the end after an interrupt is a hang check: the run is given a second to end.
constexpr auto INTERRUPTED_END = 3s;

TEST(TarselBinary, AnInterruptEndsTheRunInOrderKeepingWhatChangedSinceTheLastAutosave)
{
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        TempDir root;
        const auto work = root.makeRuntimeTree();
        ChildProcess tarsel({TARSEL_TARSEL_EXE}, work, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(tarsel.started());
        ASSERT_TRUE(tarsel.waitForOutput("ILI9341: Starting render loop", 20s)) << tarsel.output();
        // A first run: all of its settings are new, and the first autosave is 5 s away.
        std::this_thread::sleep_for(1s);
        ASSERT_FALSE(std::filesystem::exists(work / "tarsel-registry.json")) << tarsel.output();

        tarsel.signal(signalNumber);
        const auto status = tarsel.wait(INTERRUPTED_END);
        ASSERT_TRUE(status.has_value()) << "still running after the interrupt";
        EXPECT_EQ(*status, 0) << tarsel.output();
        const std::string output = tarsel.output();
        const size_t saved = output.find("Successfully saved registry!\n");
        const size_t blanked = output.find("ILI9341: Cleanup complete\n");
        EXPECT_NE(saved, std::string::npos) << output;
        EXPECT_NE(blanked, std::string::npos) << "the LCD thread blanks and closes the panel: " << output;
        EXPECT_LT(saved, blanked) << output;
        EXPECT_EQ(output.find("Handler:exit"), std::string::npos) << output;
        EXPECT_EQ(output.find("poll: "), std::string::npos) << "an interrupt is no failure: " << output;
        EXPECT_NE(readFile(work / "tarsel-registry.json").find("\"fadeTime\": 0.2000000029802322"), std::string::npos);
    }
}

TEST(TarselBinary, AnInterruptEndsItWithinASecondWhenTheRunDoesNotEnd)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds runFor;
        int first;
        // 0: none.
        int second;
    };
    // A broken settings file is kept aside before the first save replaces it; a lease held on it
    // keeps that save waiting to open it, longer than the run is given. The first autosave check
    // is 5 s into the run.
    const Case cases[] = {
        {"SIGTERM while a pass is held in the autosave", 6500ms, SIGTERM, 0},
        {"SIGINT while the save it asked for is held", 1000ms, SIGINT, 0},
        {"a second interrupt while the end is held", 1000ms, SIGTERM, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto work = root.makeRuntimeTree();
        writeFile(work / "tarsel-registry.json", "{ broken");
        ChildProcess tarsel({TARSEL_TARSEL_EXE}, work, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(tarsel.started());
        ASSERT_TRUE(tarsel.waitForOutput("ILI9341: Starting render loop", 20s)) << tarsel.output();
        FileLease lease(work / "tarsel-registry.json");
        ASSERT_TRUE(lease.held()) << "no lease on the settings file";
        std::this_thread::sleep_for(c.runFor);
        ASSERT_TRUE(tarsel.isRunning()) << tarsel.output();

        tarsel.signal(c.first);
        if (c.second != 0) {
            std::this_thread::sleep_for(300ms);
            tarsel.signal(c.second);
        }
        const auto status = tarsel.wait(INTERRUPTED_END);
        ASSERT_TRUE(status.has_value()) << "still running after the interrupt";
        EXPECT_EQ(*status, 0) << tarsel.output();
        EXPECT_NE(tarsel.output().find("\r\nHandler:exit\r\n"), std::string::npos) << "the panel is blanked first";
        lease.release();
        EXPECT_EQ(readFile(work / "tarsel-registry.json"), "{ broken") << "nothing was saved";
        EXPECT_FALSE(std::filesystem::exists(work / "tarsel-registry.json.bak"));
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
