#include "MediaCheck.h"

#include "support/ChildProcess.h"
#include "support/FileLease.h"
#include "support/HangingPreviewTool.h"
#include "support/ProcessProbe.h"
#include "support/ScopedSearchPath.h"
#include "support/TempDir.h"
#include "support/TestClips.h"
#include "support/WaitUntil.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
        {"SIGHUP while the settings load, before SDL starts", SIGHUP, "Deserialization failed: "},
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
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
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
        // Told between the blanking and the closing of the panel, as when the run does not end in time.
        const size_t told = output.find("\r\nHandler:exit\r\n");
        EXPECT_NE(told, std::string::npos) << output;
        EXPECT_LT(output.find("ILI9341: Render loop ended\n"), told) << output;
        EXPECT_LT(told, blanked) << output;
        EXPECT_EQ(output.find("poll: "), std::string::npos) << "an interrupt is no failure: " << output;
        EXPECT_NE(readFile(work / "tarsel-registry.json").find("\"fadeTime\": 0.2000000029802322"), std::string::npos);
    }
}

TEST(TarselBinary, AnInterruptEndsItWithinASecondWhenTheRunDoesNotEnd)
{
    struct Case {
        const char* name;
        // Else the interrupt comes a second into the run.
        bool inTheAutosave;
        int first;
        // 0: none.
        int second;
    };
    // A broken settings file is kept aside before the first save replaces it; a lease held on it
    // keeps that save waiting to open it, longer than the run is given. The first autosave check
    // is 5 s into the run.
    const Case cases[] = {
        {"SIGTERM while a pass is held in the autosave", true, SIGTERM, 0},
        {"SIGINT while the save it asked for is held", false, SIGINT, 0},
        {"a second interrupt while the end is held", false, SIGTERM, SIGINT},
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
        if (c.inTheAutosave) {
            ASSERT_TRUE(waitUntil([&] { return lease.isWaitedFor() || !tarsel.isRunning(); }))
                << "the autosave never opened the settings";
        } else {
            std::this_thread::sleep_for(1000ms);
        }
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
        {"SIGHUP while the panel is in use", SIGHUP, "ILI9341: Starting render loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto work = root.makeRuntimeTree();
        // A clip the media check lets through to the tool.
        ASSERT_TRUE(makeHevcClip(root / "videos" / "hang.mp4", 64, 64, 0.2));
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

TEST(TarselBinary, AHangUpItWasStartedToOutliveLeavesItRunning)
{
    TempDir root;
    const auto work = root.makeRuntimeTree();
    ChildProcess tarsel({"/usr/bin/nohup", TARSEL_TARSEL_EXE}, work,
                        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(tarsel.started());
    ASSERT_TRUE(tarsel.waitForOutput("ILI9341: Starting render loop", 20s)) << tarsel.output();

    tarsel.signal(SIGHUP);
    // Longer than an interrupted run takes to end, fallback and all.
    std::this_thread::sleep_for(INTERRUPTED_END);
    EXPECT_TRUE(tarsel.isRunning()) << tarsel.output();

    tarsel.signal(SIGTERM);
    const auto status = tarsel.wait(INTERRUPTED_END);
    ASSERT_TRUE(status.has_value()) << "still running after the interrupt";
    EXPECT_EQ(*status, 0) << tarsel.output();
}

namespace {

// Reads what the FIFO gives until the text has come or the time is out; true when it came.
bool readUntil(int fd, const std::string& text, std::chrono::milliseconds timeout, std::string& read)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read.find(text) == std::string::npos) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable = {fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            read.append(buffer, static_cast<size_t>(got));
        else if (got == 0)
            std::this_thread::sleep_for(10ms);
    }
    return true;
}

} // namespace

TEST(TarselBinary, AReaderOfItsOutputThatGoesAwayDoesNotEndTheRun)
{
    TempDir root;
    const auto work = root.makeRuntimeTree();
    const auto fifo = root / "stdout";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened first, so that the program's open for writing finds a reader and does not wait.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Standard output into the pipe, as `tarsel | head` has it; standard error stays with the test.
    ChildProcess tarsel({"/bin/sh", "-c", "exec \"$0\" > \"$1\"", TARSEL_TARSEL_EXE, fifo.string()}, work,
                        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(tarsel.started());
    std::string read;
    const bool running = readUntil(reader, "ILI9341: Starting render loop", 20s, read);
    close(reader);
    ASSERT_TRUE(running) << read << tarsel.output();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(tarsel.isRunning()) << tarsel.output();

    tarsel.signal(SIGTERM);
    const auto status = tarsel.wait(INTERRUPTED_END);
    ASSERT_TRUE(status.has_value()) << "still running after the interrupt";
    EXPECT_EQ(*status, 0) << "its last lines are written to the closed pipe: " << tarsel.output();
    EXPECT_NE(readFile(work / "tarsel-registry.json").find("\"fadeTime\": 0.2000000029802322"), std::string::npos);
}

namespace {

// A preview tool and an nmcli, first on PATH, that write the limits and signal states they were
// started with beside themselves, and fail.
class RecordingTools {
public:
    RecordingTools()
    {
        for (const char* name : {"ffmpeg", "nmcli"}) {
            const auto script = m_dir / name;
            writeFile(script, R"sh(#!/bin/sh
at=$0
# Read by the shell itself: while it waits for a child of its own it blocks signals for a moment.
copy() { while IFS= read -r line; do printf '%s\n' "$line"; done < "$1" > "$2"; }
copy /proc/$$/status "$at.status"
copy /proc/$$/limits "$at.part"
mv "$at.part" "$at.limits"
exit 1
)sh");
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
    }

    bool hasRun(const std::string& name) const { return std::filesystem::exists(m_dir / (name + ".limits")); }
    std::string limits(const std::string& name) const { return readFile(m_dir / (name + ".limits")); }
    std::string status(const std::string& name) const { return readFile(m_dir / (name + ".status")); }

private:
    TempDir m_dir;
    ScopedSearchPath m_path{m_dir.path(), ScopedSearchPath::Mode::ScopedSearchPathFirst};
};

// The soft stack limit of this process is the usual 8 MiB for the object's lifetime, whatever
// the test was started with, so that a raised limit shows.
class UsualStackLimit {
public:
    static constexpr rlim_t BYTES = 8 << 20;

    UsualStackLimit()
    {
        getrlimit(RLIMIT_STACK, &m_saved);
        rlimit usual = m_saved;
        usual.rlim_cur = m_saved.rlim_max == RLIM_INFINITY ? BYTES : std::min(BYTES, m_saved.rlim_max);
        m_set = setrlimit(RLIMIT_STACK, &usual) == 0 && usual.rlim_cur == BYTES;
    }
    UsualStackLimit(const UsualStackLimit&) = delete;
    UsualStackLimit& operator=(const UsualStackLimit&) = delete;
    ~UsualStackLimit() { setrlimit(RLIMIT_STACK, &m_saved); }

    bool set() const { return m_set; }

private:
    rlimit m_saved = {};
    bool m_set = false;
};

} // namespace

TEST(TarselBinary, TheProgramsItStartsGetTheStackLimitAndSignalsItWasStartedWith)
{
    TempDir root;
    const auto work = root.makeRuntimeTree();
    // A clip the media check lets through to the sheet command.
    ASSERT_TRUE(makeHevcClip(root / "videos" / "clip.mp4", 64, 64, 0.2));
    RecordingTools tools;
    std::optional<ChildProcess> tarsel;
    {
        UsualStackLimit usual;
        ASSERT_TRUE(usual.set());
        tarsel.emplace(std::vector<std::string>{TARSEL_TARSEL_EXE}, work,
                       std::vector<std::string>{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    }
    ASSERT_TRUE(tarsel->started());
    ASSERT_TRUE(waitUntil([&] { return tools.hasRun("ffmpeg") && tools.hasRun("nmcli"); }, 20s)) << tarsel->output();
    const std::string own = "/proc/" + std::to_string(tarsel->pid());
    const std::string usual = std::to_string(UsualStackLimit::BYTES);
    EXPECT_EQ(softStackLimit(readFile(own + "/limits")), usual) << "the program's own limit is left as it was";
    EXPECT_TRUE(signalIgnored(readFile(own + "/status"), SIGPIPE));

    // The sheet command runs under the media check's limits, with its thread stacks.
    const std::pair<const char*, std::string> stackLimits[] = {
        {"ffmpeg", std::to_string(MediaCheck::PROGRAM_STACK)}, {"nmcli", usual}};
    for (const auto& [tool, stackLimit] : stackLimits) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(softStackLimit(tools.limits(tool)), stackLimit);
        const std::string status = tools.status(tool);
        ASSERT_NE(status.find("SigIgn:"), std::string::npos) << status;
        EXPECT_FALSE(signalIgnored(status, SIGPIPE));
        EXPECT_FALSE(signalBlocked(status, SIGTERM));
    }

    tarsel->signal(SIGTERM);
    const auto status = tarsel->wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running after the signal";
    EXPECT_EQ(*status, 0) << tarsel->output();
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
