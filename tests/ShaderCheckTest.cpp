// ctest-labels: threads
#include "ShaderCheck.h"

#include "Shader.h"
#include "platform/Process.h"

#include "support/MacroBombs.h"
#include "support/ProcessProbe.h"
#include "support/ShaderPadding.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Verdict = ShaderVerdicts::Verdict;

namespace {

const std::string ORDINARY = "#version 300 es\nprecision highp float;\nout vec4 fragColor;\nuniform float level;\n"
                             "void main()\n{\n    fragColor = vec4(level, 0.0, 0.0, 1.0);\n}\n";
const std::string ORDINARY_EFFECT = "uniform float amount;\n"
                                    "void extMain(inout vec4 color, vec2 coord) { color.rgb *= amount; }\n";
const std::string BROKEN = "#version 300 es\nvoid main() { nonsense; }\n";

// Far more than a check of a bomb takes, far less than a compiler left to run on one.
constexpr milliseconds BOUND{2000};

milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The real checker, as the mixer finds it beside itself; the tests run in the prepared working
// directory, which holds the deployment shaders it compiles against.
class ShaderCheckTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content)
    {
        writeFile(m_dir / name, content);
        return (m_dir / name).string();
    }

    // A checker that writes its fragment or effect argument to a line of runs.log, then does what
    // body says ("exec <real checker>" to check for real).
    std::string script(const std::string& body)
    {
        const std::string text = "#!/bin/sh\necho \"$2$3\" >> " + (m_dir / "runs.log").string() + "\necho $$ > " +
                                 (m_dir / "pid").string() + "\n" + body + "\n";
        const std::string path = write("checker" + std::to_string(m_scripts++) + ".sh", text);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    size_t runs() const
    {
        const std::filesystem::path log = m_dir / "runs.log";
        if (!std::filesystem::exists(log))
            return 0;
        const std::string text = readFile(log);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // The process the script ran as, once it has started.
    int scriptPid() const
    {
        std::vector<int> pids;
        waitUntil([&] { return !(pids = readPids(m_dir / "pid")).empty(); }, milliseconds(5000));
        return pids.empty() ? -1 : pids.front();
    }

    const std::string m_realChecker = ShaderCheck::programBesideThisOne();
    TempDir m_dir;
    int m_scripts = 0;
};

TEST_F(ShaderCheckTest, TheCheckerIsFoundBesideTheRunningProgram)
{
    EXPECT_EQ(std::filesystem::path(m_realChecker).filename(), ShaderCheck::PROGRAM_NAME);
    EXPECT_TRUE(std::filesystem::exists(m_realChecker)) << m_realChecker;
}

TEST_F(ShaderCheckTest, TheCheckerTakesOnlyTheArgumentsItIsGiven)
{
    const std::string file = write("gen.frag", ORDINARY);
    const std::string stack = std::to_string(size_t{4} << 20);
    const std::string memory = std::to_string(size_t{256} << 20);
    const std::vector<std::vector<std::string>> unusable = {
        {m_realChecker, "shaders/pass.vert", file, ""},
        {m_realChecker, "shaders/pass.vert", file, "", stack},
        {m_realChecker, "shaders/pass.vert", file, "", stack, memory, "more"},
        {m_realChecker, "shaders/pass.vert", file, "", "4M", memory},
        {m_realChecker, "shaders/pass.vert", file, "", "-1", memory},
        {m_realChecker, "shaders/pass.vert", file, "", "1024", memory},
        {m_realChecker, "shaders/pass.vert", file, "", std::to_string(size_t{65} << 20), memory},
        {m_realChecker, "shaders/pass.vert", file, "", stack, "0"},
        {m_realChecker, "shaders/pass.vert", file, "", stack, ""},
    };
    for (size_t i = 0; i < unusable.size(); ++i)
        EXPECT_EQ(platform::runProcess(unusable[i], "/dev/null").exitStatus, ShaderCheck::EXIT_USAGE) << "case " << i;
    EXPECT_EQ(platform::runProcess({m_realChecker, "shaders/pass.vert", file, "", stack, memory}, "/dev/null").exitStatus,
              ShaderCheck::EXIT_COMPILED);
    EXPECT_EQ(platform::runProcess({m_realChecker, "shaders/pass.vert", write("bad.frag", BROKEN), "", stack, memory},
                                   "/dev/null")
                  .exitStatus,
              ShaderCheck::EXIT_NOT_COMPILED);
}

TEST_F(ShaderCheckTest, MacroBombsAreRefusedInBoundedTimeAndOrdinarySourcesPass)
{
#if defined(__SANITIZE_THREAD__)
    // Under this sanitizer the checker's reading of its own resident memory falls far behind what
    // the process holds: a bomb takes gigabytes before its compile is ended.
    GTEST_SKIP() << "run in the plain and the address sanitizer passes";
#endif
    struct Case {
        const char* name;
        std::string source;
        bool isEffect;
        bool safe;
    };
    const Case cases[] = {
        {"chained.frag", generativeMacroBomb(MacroGrowth::Chained, 18), false, false},
        {"doubling20.frag", generativeMacroBomb(MacroGrowth::Doubling, 20), false, false},
        {"doubling24.frag", generativeMacroBomb(MacroGrowth::Doubling, 24), false, false},
        {"chained.glsl", effectMacroBomb(MacroGrowth::Chained, 18), true, false},
        {"doubling22.glsl", effectMacroBomb(MacroGrowth::Doubling, 22), true, false},
        {"ordinary.frag", ORDINARY, false, true},
        {"ordinary.glsl", ORDINARY_EFFECT, true, true},
        // Compiling it cannot harm: this process compiles it again and reports its errors.
        {"broken.frag", BROKEN, false, true},
    };
    for (const Case& c : cases) {
        const std::string file = write(c.name, c.source);
        ASSERT_LT(c.source.size(), 1024u) << c.name << ": a bomb is a small file";
        const ShaderFiles files = c.isEffect ? ShaderFiles::planeEffect(file) : ShaderFiles::generative(file);
        ShaderCheck check;
        testing::internal::CaptureStderr();
        const auto start = Clock::now();
        const bool safe = check.isSafe(files);
        const milliseconds took = since(start);
        // A check ended at its time limit may give its verdict just after the first use gave up.
        waitUntil([&] { return check.known(files) != Verdict::Pending; }, milliseconds(5000));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(safe, c.safe) << c.name << "\n" << log;
        EXPECT_LT(took, BOUND) << c.name;
        EXPECT_EQ(check.known(files), c.safe ? Verdict::Safe : Verdict::Unsafe) << c.name;
        if (!c.safe)
            EXPECT_THAT(log, HasSubstr("Shader check refused " + file + ": ")) << c.name;
        else
            EXPECT_EQ(log, "") << c.name;
    }
}

// This process compiles a file after its check on the application's thread, whose stack holds the
// compiler's figure: the checker compiles on no more than that, so a source that needs more is
// refused instead of crashing the mixer.
TEST_F(ShaderCheckTest, TheCheckCompilesOnTheStackItIsGiven)
{
    // Of the stack alone: a sanitizer makes a compile of this size outlast the mixer's time and
    // memory limits.
    const ShaderCheck::Limits roomy{
        .timeout = milliseconds(20000), .memory = size_t{2} << 30, .firstUseWait = milliseconds(20000)};
    const std::string file = write("sum.frag", oneLongExpressionSource(Shader::MAX_SOURCE_SIZE));
    {
        ShaderCheck::Limits usual = roomy;
        usual.stack = size_t{7} << 20;
        ShaderCheck check(ShaderCheck::programBesideThisOne(), usual);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(check.isSafe(ShaderFiles::generative(file)));
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("Shader check refused " + file + ": the compiler crashed"));
    }
    {
        ShaderCheck check(ShaderCheck::programBesideThisOne(), roomy);
        EXPECT_TRUE(check.isSafe(ShaderFiles::generative(file)));
    }
}

TEST_F(ShaderCheckTest, AVerdictIsKeptUntilTheFileChanges)
{
    const std::string file = write("gen.frag", ORDINARY);
    ShaderCheck check(script("exec " + m_realChecker + " \"$@\""));
    const ShaderFiles files = ShaderFiles::generative(file);
    EXPECT_EQ(check.known(files), Verdict::Unknown);

    EXPECT_TRUE(check.isSafe(files));
    EXPECT_TRUE(check.isSafe(files));
    check.check(files, {});
    const std::string otherSpelling = (m_dir.path() / "." / "gen.frag").string();
    EXPECT_TRUE(check.isSafe(ShaderFiles::generative(otherSpelling)));
    EXPECT_EQ(runs(), 1u) << "an unchanged file is not checked again";

    write("gen.frag", BROKEN);
    EXPECT_EQ(check.known(files), Verdict::Unknown);
    EXPECT_TRUE(check.isSafe(files));
    EXPECT_TRUE(check.isSafe(files));
    EXPECT_EQ(runs(), 2u) << "a changed file is checked again, once";

    // The same size, only touched: its stamp is another one.
    write("gen.frag", ORDINARY);
    EXPECT_TRUE(check.isSafe(files));
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_TRUE(check.isSafe(files));
    EXPECT_EQ(runs(), 4u);

    // The host files are part of what is checked: the same effect on another host is another check.
    const std::string effect = write("fx.glsl", ORDINARY_EFFECT);
    EXPECT_TRUE(check.isSafe(ShaderFiles::planeEffect(effect)));
    EXPECT_TRUE(check.isSafe(ShaderFiles{"shaders/video.vert", "shaders/plane_with_effects.frag", effect}));
    EXPECT_EQ(runs(), 6u);
}

TEST_F(ShaderCheckTest, ABackgroundCheckLeavesTheFirstUseNothingToDo)
{
    const std::string file = write("gen.frag", ORDINARY);
    const std::string bomb = write("bomb.frag", BROKEN);
    // The bomb's check crashes as the compiler would on one.
    ShaderCheck check(script("case \"$2\" in *bomb*) kill -SEGV $$;; esac\nexec " + m_realChecker + " \"$@\""));
    testing::internal::CaptureStderr();
    check.check(ShaderFiles::generative(file), {});
    check.check(ShaderFiles::generative(bomb), {});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(check.known(ShaderFiles::generative(file)), Verdict::Safe);
    EXPECT_EQ(check.known(ShaderFiles::generative(bomb)), Verdict::Unsafe);

    EXPECT_TRUE(check.isSafe(ShaderFiles::generative(file)));
    EXPECT_FALSE(check.isSafe(ShaderFiles::generative(bomb)));
    EXPECT_EQ(runs(), 2u);
}

TEST_F(ShaderCheckTest, ACheckerThatFailsOrCannotStartRefusesTheFile)
{
    const std::string file = write("gen.frag", ORDINARY);
    struct Case {
        const char* name;
        std::string program;
        const char* reason;
    };
    const Case cases[] = {
        {"killed by a signal", script("kill -SEGV $$"), "the compiler crashed"},
        {"a sanitizer's status", script("exit 1"), "the compiler crashed"},
        {"success as other programs give it", script("exit 0"), "the compiler crashed"},
        {"no context", script("exit 12"), "the check could not be made"},
        {"over its memory", script("exit 13"), "the compiler took more than 256 MB"},
        {"missing", (m_dir / "missing-checker").string(), "could not be started"},
    };
    for (const Case& c : cases) {
        ShaderCheck check(c.program);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(check.isSafe(ShaderFiles::generative(file))) << c.name;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, HasSubstr("Shader check refused " + file + ": ")) << c.name;
        EXPECT_THAT(log, HasSubstr(c.reason)) << c.name;
    }
}

TEST_F(ShaderCheckTest, AHangingCheckIsEndedAtItsTimeAndRefused)
{
    const std::string file = write("gen.frag", ORDINARY);
    ShaderCheck check(script("exec sleep 30"), {.timeout = milliseconds(300), .firstUseWait = milliseconds(1500)});
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    EXPECT_FALSE(check.isSafe(ShaderFiles::generative(file)));
    const milliseconds took = since(start);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(1500)) << "the verdict came with the time limit, not the first use's wait";
    EXPECT_THAT(log, HasSubstr("the compiler took more than 300 ms"));
    EXPECT_TRUE(waitUntilEnded(scriptPid()));
}

TEST_F(ShaderCheckTest, AFirstUseWaitsABoundedTimeAndTheVerdictComesLater)
{
    const std::string file = write("gen.frag", ORDINARY);
    ShaderCheck check(script("sleep 0.5\nexec " + m_realChecker + " \"$@\""),
                      {.timeout = milliseconds(10000), .firstUseWait = milliseconds(100)});
    const ShaderFiles files = ShaderFiles::generative(file);
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    EXPECT_FALSE(check.isSafe(files)) << "refused for now";
    const milliseconds took = since(start);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(took, milliseconds(450));
    EXPECT_THAT(log, HasSubstr("Shader check of " + file + " is still running after 100 ms"));
    EXPECT_EQ(check.known(files), Verdict::Pending);

    EXPECT_TRUE(waitUntil([&] { return check.known(files) != Verdict::Pending; }, milliseconds(10000)));
    EXPECT_TRUE(check.isSafe(files));
    EXPECT_EQ(runs(), 1u) << "the check under way was waited for, not started again";
}

TEST_F(ShaderCheckTest, AStopEndsABackgroundCheckWithoutAVerdict)
{
    const std::string file = write("gen.frag", ORDINARY);
    ShaderCheck check(script("exec sleep 30"), {.timeout = milliseconds(20000), .firstUseWait = milliseconds(100)});
    const ShaderFiles files = ShaderFiles::generative(file);
    std::stop_source stop;
    std::thread stopper([&] {
        const int pid = scriptPid();
        EXPECT_TRUE(processIsRunning(pid));
        stop.request_stop();
    });
    const auto start = Clock::now();
    check.check(files, stop.get_token());
    EXPECT_LT(since(start), BOUND * 3);
    stopper.join();
    EXPECT_EQ(check.known(files), Verdict::Unknown) << "a stop says nothing about the file";
    EXPECT_TRUE(waitUntilEnded(scriptPid()));
}

TEST_F(ShaderCheckTest, DestructionEndsTheChecksUnderWay)
{
    const std::string file = write("gen.frag", ORDINARY);
    int pid = -1;
    const auto start = Clock::now();
    {
        ShaderCheck check(script("exec sleep 30"), {.timeout = milliseconds(20000), .firstUseWait = milliseconds(10)});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(check.isSafe(ShaderFiles::generative(file)));
        testing::internal::GetCapturedStderr();
        pid = scriptPid();
        EXPECT_TRUE(processIsRunning(pid));
    }
    EXPECT_LT(since(start), BOUND * 3);
    EXPECT_TRUE(waitUntilEnded(pid));
}

TEST_F(ShaderCheckTest, AFileThatDoesNotExistIsNeitherCheckedNorCompiled)
{
    ShaderCheck check(script("exit 10"));
    EXPECT_FALSE(check.isSafe(ShaderFiles::generative((m_dir / "missing.frag").string())));
    EXPECT_FALSE(check.isSafe(ShaderFiles{"shaders/missing.vert", write("gen.frag", ORDINARY), ""}));
    check.check(ShaderFiles::planeEffect((m_dir / "missing.glsl").string()), {});
    EXPECT_EQ(runs(), 0u);
}

} // namespace
