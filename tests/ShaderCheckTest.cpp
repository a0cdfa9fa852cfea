// ctest-labels: threads
// ctest-serial: ShaderCheckTest.ShadersALiveCoderWritesPassAlone
#include "ShaderCheck.h"

#include "Shader.h"
#include "platform/Process.h"
#include "platform/ProcessorTime.h"
#include "platform/UniqueFd.h"

#include "support/ChildProcess.h"
#include "support/ChildrenTime.h"
#include "support/MacroBombs.h"
#include "support/PeakMemory.h"
#include "support/ProcessProbe.h"
#include "support/ShaderPadding.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testing::HasSubstr;
using std::chrono::milliseconds;
using Verdict = ShaderVerdicts::Verdict;

namespace {

const std::string ORDINARY = "#version 300 es\nprecision highp float;\nout vec4 fragColor;\nuniform float level;\n"
                             "void main()\n{\n    fragColor = vec4(level, 0.0, 0.0, 1.0);\n}\n";
const std::string ORDINARY_EFFECT = "uniform float amount;\n"
                                    "void extMain(inout vec4 color, vec2 coord) { color.rgb *= amount; }\n";
const std::string BROKEN = "#version 300 es\nvoid main() { nonsense; }\n";
// What a checker script runs to check for real, on the input it was given.
const std::string REAL_CHECK = "exec \"$CHECKER\" \"$@\" < \"$input\"";

ShaderSources sourcesOf(const ShaderFiles& files)
{
    std::optional<ShaderSources> sources = ShaderSources::read(files);
    EXPECT_TRUE(sources) << files.fragment << " " << files.effect;
    return sources.value_or(ShaderSources{});
}

ShaderSources generative(const std::string& file)
{
    return sourcesOf(ShaderFiles::generative(file));
}

// The niceness in /proc/<pid>/stat, the 19th field; the name before it may hold blanks.
int niceOf(int pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 19 && fields >> field; ++i) {
    }
    int nice = 0;
    fields >> nice;
    return nice;
}

// The verdict of a first use once its check has ended.
Verdict requested(ShaderCheck& check, const ShaderSources& sources)
{
    Verdict verdict = check.request(sources);
    waitUntil([&] { return (verdict = check.known(sources)) != Verdict::Pending; }, milliseconds(60000));
    return verdict;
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

    // A checker that adds a line to runs.log and keeps its input as the file $input, then does
    // what body says (REAL_CHECK to check for real).
    std::string script(const std::string& body)
    {
        const std::string text = "#!/bin/sh\necho run >> " + (m_dir / "runs.log").string() + "\necho $$ > " +
                                 (m_dir / "pid").string() + "\ninput=" + (m_dir / "input.").string() +
                                 "$$\ncat > \"$input\"\nCHECKER=" + m_realChecker + "\n" + body + "\n";
        const std::string path = write("checker" + std::to_string(m_scripts++) + ".sh", text);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // A checker that notes the name in its sources ("// NAME<name>") in started.log and passes
    // them once release.<name> exists (or a minute has passed, so that none is left behind).
    std::string held()
    {
        const std::string dir = m_dir.path().string();
        return script("name=$(grep -o 'NAME[a-z0-9]*' \"$input\" | cut -c5-)\necho $name >> " + dir +
                      "/started.log\nfor i in $(seq 6000); do [ -e " + dir +
                      "/release.$name ] && exit 10; sleep 0.01; done\nexit 10");
    }

    // The lines a checker has written to the log of that name, none when it has written none.
    std::vector<std::string> logLines(const std::string& name) const
    {
        const std::filesystem::path log = m_dir / name;
        std::vector<std::string> lines;
        std::istringstream text(std::filesystem::exists(log) ? readFile(log) : "");
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }

    std::vector<std::string> started() const { return logLines("started.log"); }

    void release(const std::string& name) { writeFile(m_dir / ("release." + name), ""); }

    static std::string scanName(size_t index) { return std::string("s").append(std::to_string(index)); }

    // An ordinary shader of its own, named for the held checker.
    ShaderSources named(const std::string& name)
    {
        std::string source = ORDINARY;
        source.append("// NAME").append(name).append("\n");
        return generative(write(std::string(name).append(".frag"), source));
    }

    // Ordinary sources the scan queues, named for the held checker s0, s1..., once the workers
    // have started on the first of them.
    std::vector<ShaderSources> scan(ShaderCheck& check, size_t count, std::stop_token stop)
    {
        std::vector<ShaderSources> scanned;
        for (size_t i = 0; i < count; ++i) {
            scanned.push_back(named(scanName(i)));
            check.queue(scanned.back(), stop);
        }
        EXPECT_TRUE(
            waitUntil([&] { return started().size() == ShaderCheck::scanWorkerCount(); }, milliseconds(60000)));
        return scanned;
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
        waitUntil([&] { return !(pids = readPids(m_dir / "pid")).empty(); });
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

TEST_F(ShaderCheckTest, TheCheckerTakesOnlyTheArgumentsAndInputItIsGiven)
{
    const std::string packed = generative(write("gen.frag", ORDINARY)).packed();
    const std::string stack = std::to_string(size_t{4} << 20);
    const std::string memory = std::to_string(size_t{256} << 20);
    const std::string cpu = "20";
    const std::string build = "2000";
    const std::string frame = "200";
    const std::string parent = std::to_string(::getpid());
    const std::string nice = "10";
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
    };
    const Case unusable[] = {
        {{stack, memory, cpu, build, frame, parent}, packed},
        {{stack, memory, cpu, build, parent, nice}, packed},
        {{stack, memory, cpu, frame, parent, nice}, packed},
        {{stack, memory, cpu, build, frame, parent, nice, "more"}, packed},
        {{stack, memory, cpu, build, frame, parent, "20"}, packed},
        {{stack, memory, cpu, build, frame, parent, "-1"}, packed},
        {{"4M", memory, cpu, build, frame, parent, nice}, packed},
        {{"-1", memory, cpu, build, frame, parent, nice}, packed},
        {{"1024", memory, cpu, build, frame, parent, nice}, packed},
        {{std::to_string(size_t{65} << 20), memory, cpu, build, frame, parent, nice}, packed},
        {{stack, "0", cpu, build, frame, parent, nice}, packed},
        {{stack, "", cpu, build, frame, parent, nice}, packed},
        {{stack, memory, "0", build, frame, parent, nice}, packed},
        {{stack, memory, "3601", build, frame, parent, nice}, packed},
        {{stack, memory, "1s", build, frame, parent, nice}, packed},
        {{stack, memory, cpu, "0", frame, parent, nice}, packed},
        {{stack, memory, cpu, "3600001", frame, parent, nice}, packed},
        {{stack, memory, cpu, "2s", frame, parent, nice}, packed},
        {{stack, memory, cpu, build, "0", parent, nice}, packed},
        {{stack, memory, cpu, build, "3600001", parent, nice}, packed},
        {{stack, memory, cpu, build, "0.2", parent, nice}, packed},
        {{stack, memory, cpu, build, frame, "0", nice}, packed},
        {{stack, memory, cpu, build, frame, "-1", nice}, packed},
        {{stack, memory, cpu, build, frame, parent, nice}, ""},
        {{stack, memory, cpu, build, frame, parent, nice}, packed.substr(0, packed.size() - 1)},
        {{stack, memory, cpu, build, frame, parent, nice}, packed + "x"},
        {{stack, memory, cpu, build, frame, parent, nice}, "shaders/pass.vert"},
    };
    const auto run = [&](const std::vector<std::string>& arguments, const std::string& input) {
        std::vector<std::string> command = {m_realChecker};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const platform::UniqueFd in = platform::inputFileOf(input);
        return platform::runProcess(command, "/dev/null", {}, in.get()).exitStatus;
    };
    for (size_t i = 0; i < std::size(unusable); ++i)
        EXPECT_EQ(run(unusable[i].arguments, unusable[i].input), ShaderCheck::EXIT_USAGE) << "case " << i;
    EXPECT_EQ(run({stack, memory, cpu, build, frame, parent, nice}, packed), ShaderCheck::EXIT_COMPILED);
    EXPECT_EQ(run({stack, memory, cpu, build, frame, parent, "0"}, packed), ShaderCheck::EXIT_COMPILED);
    EXPECT_EQ(run({stack, memory, cpu, build, frame, parent, nice}, generative(write("bad.frag", BROKEN)).packed()),
              ShaderCheck::EXIT_NOT_COMPILED);
}

// The checker holds its limits itself, and the niceness it is given; it is the first the kernel's
// out-of-memory killer takes, before the mixer; it outlives neither its processor time nor the
// mixer.
TEST_F(ShaderCheckTest, TheCheckerLimitsItselfOffersItselfFirstToTheOomKillerAndEndsWithItsParent)
{
    // Besides its own 7 s, what the driver's drawing threads may take in the draw.
    const size_t cpu = ShaderCheck::processorSeconds(7, 2000, 200);
    const std::string cpuLimit = "Max cpu time +" + std::to_string(cpu) + " +" + std::to_string(cpu + 5) + " +seconds";
    // Set one after the other once it has found its parent as the one it was given: looked at
    // until the last is there.
    std::vector<std::string> expected = {cpuLimit};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    expected.push_back("Max data size +" + std::to_string(size_t{404} << 20) + " ");
#endif
    // A first use's check at the mixer's priority, a scan's below it.
    for (const int niceness : {0, ShaderCheck::BACKGROUND_NICENESS}) {
        const std::string name = std::to_string(niceness);
        const std::string fifo = (m_dir / ("input" + name)).string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The checker waits on an input that never ends, which it holds open itself: only its
        // parent's end can end it.
        const std::string pidFile = (m_dir / ("checker" + name)).string();
        const std::string parent =
            write("parent" + name + ".sh", "#!/bin/sh\nexec 3<> " + fifo + "\n" + m_realChecker + " " +
                                               std::to_string(size_t{4} << 20) + " " +
                                               std::to_string(size_t{200} << 20) + " 7 2000 200 $$ " + name +
                                               " <&3 &\necho $! > " + pidFile + "\nwait\n");
        std::filesystem::permissions(parent, std::filesystem::perms::owner_all);
        ChildProcess shell({parent}, m_dir.path());
        ASSERT_TRUE(shell.started());
        std::vector<int> pids;
        ASSERT_TRUE(waitUntil([&] { return !(pids = readPids(pidFile)).empty(); }, milliseconds(20000)));
        const std::string limitsFile = "/proc/" + std::to_string(pids[0]) + "/limits";
        std::string limits;
        const auto limited = [&] {
            limits = readFile(limitsFile);
            return std::all_of(expected.begin(), expected.end(), [&](const std::string& limit) {
                return testing::Value(limits, testing::ContainsRegex(limit));
            });
        };
        ASSERT_TRUE(waitUntil(limited, milliseconds(20000))) << limits;
        EXPECT_EQ(niceOf(pids[0]), std::min(19, niceOf(::getpid()) + niceness)) << "given " << niceness;
        // Offered before its limits were set, with the most there is: the first the kernel's
        // out-of-memory killer takes.
        EXPECT_EQ(readFile("/proc/" + std::to_string(pids[0]) + "/oom_score_adj"), "1000\n");
        EXPECT_TRUE(processIsRunning(pids[0]));

        shell.signal(SIGKILL);
        EXPECT_TRUE(waitUntilEnded(pids[0], milliseconds(20000))) << "the checker outlived the mixer";
    }
}

TEST_F(ShaderCheckTest, ACheckerWhoseParentIsNotTheOneItWasGivenEndsAtOnce)
{
    const std::string fifo = (m_dir / "input").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const platform::UniqueFd endless(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(endless.valid());
    // Its parent ended before it could ask for the signal, so it was handed on to another.
    const std::vector<std::string> command = {m_realChecker, std::to_string(size_t{4} << 20),
                                              std::to_string(size_t{200} << 20), "7", "2000", "200", "1", "10"};
    const platform::ProcessResult result =
        platform::runProcess(command, "/dev/null", {.timeout = milliseconds(60000)}, endless.get());
    EXPECT_FALSE(result.timedOut) << "it waited for its input";
    EXPECT_EQ(result.exitStatus, ShaderCheck::EXIT_CANNOT_CHECK);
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
    const size_t peakBefore = peakResidentBytes();
    for (const Case& c : cases) {
        const std::string file = write(c.name, c.source);
        ASSERT_LT(c.source.size(), 1024u) << c.name << ": a bomb is a small file";
        const ShaderFiles files = c.isEffect ? ShaderFiles::planeEffect(file) : ShaderFiles::generative(file);
        const ShaderSources sources = sourcesOf(files);
        ShaderCheck check;
        testing::internal::CaptureStderr();
        check.check(sources, {});
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(check.known(sources), c.safe ? Verdict::Safe : Verdict::Unsafe) << c.name << "\n" << log;
        if (!c.safe)
            EXPECT_THAT(log, HasSubstr("Shader check refused " + file + ": ")) << c.name;
        else
            EXPECT_EQ(log, "") << c.name;
    }
    EXPECT_LT(peakResidentBytes() - peakBefore, size_t{64} << 20) << "the bombs' memory was taken in this process";
    const ShaderCheck::Limits limits;
    // Within the ceiling the checker maps at most, with the driver's code besides.
    EXPECT_LT(childrenPeakResidentBytes(), 2 * limits.memory + limits.stack + (size_t{128} << 20));
}

// This process compiles sources after their check on the application's thread, whose stack holds
// the compiler's figure: the checker compiles on no more than that, so a source that needs more
// is refused instead of crashing the mixer.
TEST_F(ShaderCheckTest, TheCheckCompilesOnTheStackItIsGiven)
{
    // Of the stack alone: a sanitizer makes a compile of this size outlast the mixer's time and
    // memory limits.
    const ShaderCheck::Limits roomy{
        .cpu = std::chrono::seconds(600), .build = std::chrono::seconds(600), .frame = std::chrono::seconds(600),
        .memory = size_t{2} << 30};
    const std::string file = write("sum.frag", oneLongExpressionSource(Shader::MAX_SOURCE_SIZE));
    const ShaderSources sources = generative(file);
    {
        ShaderCheck::Limits usual = roomy;
        usual.stack = size_t{7} << 20;
        ShaderCheck check(ShaderCheck::programBesideThisOne(), usual);
        testing::internal::CaptureStderr();
        check.check(sources, {});
        EXPECT_EQ(check.known(sources), Verdict::Unsafe);
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("Shader check refused " + file + ": the compiler crashed"));
    }
    {
        ShaderCheck check(ShaderCheck::programBesideThisOne(), roomy);
        check.check(sources, {});
        EXPECT_EQ(check.known(sources), Verdict::Safe);
    }
}

TEST_F(ShaderCheckTest, TheCheckerIsGivenTheBytesThatWereReadNotTheFile)
{
    const std::string file = write("gen.frag", ORDINARY);
    const ShaderSources sources = sourcesOf(ShaderFiles::planeEffect(write("fx.glsl", ORDINARY_EFFECT)));
    const ShaderSources read = generative(file);
    // Swapped the moment it was read: the check judges what was read, which is what is compiled.
    write("gen.frag", generativeMacroBomb(MacroGrowth::Doubling, 24));
    ShaderCheck check(script("cp \"$input\" " + (m_dir / "given").string() + "\n" + REAL_CHECK));
    check.check(read, {});
    EXPECT_EQ(readFile(m_dir / "given"), read.packed());
    EXPECT_EQ(check.known(read), Verdict::Safe);
    EXPECT_EQ(check.known(generative(file)), Verdict::Unknown) << "the bytes that came in its place are not known";
    check.check(sources, {});
    EXPECT_EQ(readFile(m_dir / "given"), sources.packed());
    EXPECT_EQ(check.known(sources), Verdict::Safe);
}

TEST_F(ShaderCheckTest, AVerdictIsKeptForTheBytesWhateverTheFilesNamesAndTimes)
{
    const std::string file = write("gen.frag", ORDINARY);
    ShaderCheck check(script(REAL_CHECK));
    EXPECT_EQ(check.known(generative(file)), Verdict::Unknown);

    EXPECT_EQ(requested(check, generative(file)), Verdict::Safe);
    EXPECT_EQ(check.request(generative(file)), Verdict::Safe);
    check.check(generative(file), {});
    EXPECT_EQ(check.request(generative((m_dir.path() / "." / "gen.frag").string())), Verdict::Safe);
    const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), now, 0), 0);
    EXPECT_EQ(check.request(generative(file)), Verdict::Safe);
    EXPECT_EQ(check.request(generative(write("copy.frag", ORDINARY))), Verdict::Safe);
    EXPECT_EQ(runs(), 1u) << "the same bytes are not checked again";

    // Of the same size and given the same times: only the bytes tell them apart.
    std::string other = ORDINARY;
    other.replace(other.find("level, 0.0"), 10, "0.0, level");
    ASSERT_EQ(other.size(), ORDINARY.size());
    struct stat before = {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    write("gen.frag", other);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(check.known(generative(file)), Verdict::Unknown);
    EXPECT_EQ(requested(check, generative(file)), Verdict::Safe);
    EXPECT_EQ(runs(), 2u);

    // The host sources are part of what is checked: the same effect on another host is another check.
    const std::string effect = write("fx.glsl", ORDINARY_EFFECT);
    EXPECT_EQ(requested(check, sourcesOf(ShaderFiles::planeEffect(effect))), Verdict::Safe);
    EXPECT_EQ(requested(check, sourcesOf({"shaders/video.vert", "shaders/plane_with_effects.frag", effect})),
              Verdict::Safe);
    EXPECT_EQ(runs(), 4u);
}

TEST_F(ShaderCheckTest, TwoFilesOfTheSameSizeAndTimesGetVerdictsOfTheirOwn)
{
    // One of the pair crashes the compiler, as a bomb would.
    ShaderCheck check(script("grep -q BOMB \"$input\" && kill -SEGV $$\n" + REAL_CHECK));
    const std::string plain = write("s.frag", ORDINARY + "// PLAIN\n");
    const std::string bomb = write("t.frag", ORDINARY + "// BOMB!\n");
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    for (const std::string& file : {plain, bomb})
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    testing::internal::CaptureStderr();
    check.check(generative(plain), {});
    check.check(generative(bomb), {});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(check.known(generative(plain)), Verdict::Safe);
    EXPECT_EQ(check.known(generative(bomb)), Verdict::Unsafe);
    // The bomb in place of the ordinary file, at its name, size and times.
    std::filesystem::rename(bomb, plain);
    ASSERT_EQ(::utimensat(AT_FDCWD, plain.c_str(), times, 0), 0);
    EXPECT_EQ(check.request(generative(plain)), Verdict::Unsafe);
    EXPECT_EQ(runs(), 2u);
}

TEST_F(ShaderCheckTest, ARequestNeverWaitsForTheCheckItStarts)
{
    const std::string file = write("gen.frag", ORDINARY);
    // The check holds until the test lets it go: whatever the machine's speed, the request has
    // answered before the verdict can exist.
    const std::string release = (m_dir / "release").string();
    ShaderCheck check(script("while [ ! -e " + release + " ]; do sleep 0.01; done\n" + REAL_CHECK));
    const ShaderSources sources = generative(file);
    EXPECT_EQ(check.request(sources), Verdict::Pending);
    EXPECT_EQ(check.request(sources), Verdict::Pending);
    EXPECT_EQ(check.known(sources), Verdict::Pending);
    writeFile(release, "");
    EXPECT_TRUE(waitUntil([&] { return check.known(sources) != Verdict::Pending; }, milliseconds(60000)));
    EXPECT_EQ(check.known(sources), Verdict::Safe);
    EXPECT_EQ(runs(), 1u) << "the check under way was joined, not started again";
}

TEST_F(ShaderCheckTest, ACheckerThatFailsRefusesTheSourcesAndOneThatCannotCheckLeavesNoVerdict)
{
    const std::string file = write("gen.frag", ORDINARY);
    struct Case {
        const char* name;
        std::string program;
        Verdict verdict;
        std::string log;
    };
    const Case cases[] = {
        {"killed by a signal", script("kill -SEGV $$"), Verdict::Unsafe, "refused FILE: the compiler crashed"},
        {"a sanitizer's status", script("exit 1"), Verdict::Unsafe, "refused FILE: the compiler crashed"},
        {"success as other programs give it", script("exit 0"), Verdict::Unsafe, "refused FILE: the compiler crashed"},
        {"over its memory", script("exit 13"), Verdict::Unsafe, "refused FILE: the compiler took more than 256 MB"},
        {"over its processor time", script("exit 15"), Verdict::Unsafe,
         // Its 20 s, and what the driver's drawing threads may take besides.
         "refused FILE: the compiler took more than " + std::to_string(ShaderCheck::processorSeconds(20, 2000, 200)) +
             " s of CPU"},
        {"over the time to build and draw", script("exit 16"), Verdict::Unsafe,
         "refused FILE: the shader takes more than 2 s of processor time to build or 0.2 s a picture"},
        {"barely over it, alone", script("exit 17"), Verdict::Unsafe,
         "refused FILE: the shader takes more than 2 s of processor time to build or 0.2 s a picture"},
        {"no context", script("exit 12"), Verdict::Unknown, "of FILE could not be made"},
        {"arguments it cannot read", script("exit 14"), Verdict::Unknown, "of FILE could not be made"},
        {"missing", (m_dir / "missing-checker").string(), Verdict::Unknown, "of FILE could not be made: "},
    };
    for (const Case& c : cases) {
        ShaderCheck check(c.program);
        testing::internal::CaptureStderr();
        check.check(generative(file), {});
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(check.known(generative(file)), c.verdict) << c.name;
        std::string expected = c.log;
        expected.replace(expected.find("FILE"), 4, file);
        EXPECT_THAT(log, HasSubstr("Shader check " + expected)) << c.name;
    }
}

TEST_F(ShaderCheckTest, ACheckCutShortByTheWallClockIsNoVerdictAndIsMadeAgain)
{
    const std::string file = write("gen.frag", ORDINARY);
    const std::string once = (m_dir / "once").string();
    // The first run stops itself, as a checker starved of the processor would seem to; the next
    // one answers at once.
    ShaderCheck check(script("[ -e " + once + " ] && exit 10\ntouch " + once + "\nkill -STOP $$"),
                      {.backstop = milliseconds(10000)});
    const ShaderSources sources = generative(file);
    testing::internal::CaptureStderr();
    check.check(sources, {});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("Shader check of " + file + " ended after 10000 ms without a verdict"));
    EXPECT_EQ(check.known(sources), Verdict::Unknown) << "a busy board says nothing about the file";
    EXPECT_TRUE(waitUntilEnded(scriptPid()));

    EXPECT_EQ(requested(check, sources), Verdict::Safe);
    EXPECT_EQ(runs(), 2u);
}

// What a file costs is counted in processor time: however little of it a busy board gives the
// check, a file is refused only for what its compile takes.
TEST_F(ShaderCheckTest, AFileThatTakesMoreProcessorTimeThanTheCheckMayIsRefused)
{
    const std::string file = write("gen.frag", ORDINARY);
    // A bound to build and draw that the limit of processor time reaches first.
    const milliseconds build(100);
    const size_t limit = ShaderCheck::processorSeconds(1, static_cast<size_t>(build.count()), 10);
    // The processor time a process has used stays through an exec: the checker starts with more
    // than its limit already used (in clock ticks of 10 ms), as if the compile had taken it.
    const std::string burn = "burn() { while :; do read -r s < /proc/$$/stat; set -- $s; "
                             "[ $((${14} + ${15})) -ge " + std::to_string(limit * 100 + 10) +
                             " ] && return; done; }\nburn\n";
    struct Case {
        const char* name;
        std::string end;
    };
    // However the limit ends it: by the checker itself, or, where a sanitizer's runtime holds
    // that back, by the hard limit's SIGKILL or SIGXCPU's default.
    const Case cases[] = {
        {"the checker itself", REAL_CHECK},
        {"the hard limit", "kill -KILL $$"},
        {"the signal at its default", "ulimit -c 0\nkill -XCPU $$"},
    };
    for (const Case& c : cases) {
        ShaderCheck check(script(burn + c.end),
                          {.cpu = std::chrono::seconds(1), .build = build, .frame = milliseconds(10), .backstop = milliseconds(600000)});
        const ShaderSources sources = generative(file);
        testing::internal::CaptureStderr();
        check.check(sources, {});
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(check.known(sources), Verdict::Unsafe) << c.name;
        EXPECT_THAT(log, HasSubstr("Shader check refused " + file + ": the compiler took more than " +
                                   std::to_string(limit) + " s of CPU"))
            << c.name;
    }
}

TEST(ShaderCheckEndingTest, ARunIsJudgedByItsStatusAndByTheProcessorTimeItUsedNotByTheSignalThatEndedIt)
{
    using Ending = ShaderCheck::Ending;
    using std::chrono::microseconds;
    using std::chrono::seconds;
    constexpr seconds LIMIT{20};
    struct Case {
        const char* name;
        int exitStatus;
        int signal;
        microseconds cpu;
        bool timedOut;
        Ending ending;
    };
    const Case cases[] = {
        {"compiled", ShaderCheck::EXIT_COMPILED, 0, seconds(1), false, Ending::Passed},
        {"a compile error", ShaderCheck::EXIT_NOT_COMPILED, 0, seconds(1), false, Ending::Passed},
        {"no context", ShaderCheck::EXIT_CANNOT_CHECK, 0, seconds(1), false, Ending::CannotCheck},
        {"arguments it cannot read", ShaderCheck::EXIT_USAGE, 0, seconds(1), false, Ending::CannotCheck},
        {"over its memory", ShaderCheck::EXIT_MEMORY, 0, seconds(1), false, Ending::OverMemory},
        {"its handler at the soft limit", ShaderCheck::EXIT_CPU, 0, LIMIT, false, Ending::OverCpu},
        {"over its bound to build and draw", ShaderCheck::EXIT_SLOW, 0, seconds(3), false, Ending::TooSlow},
        {"barely over that bound", ShaderCheck::EXIT_BARELY_SLOW, 0, seconds(3), false, Ending::BarelyTooSlow},
        {"the hard limit's SIGKILL", -1, SIGKILL, seconds(22), false, Ending::OverCpu},
        {"SIGXCPU at its default, just at the limit", -1, SIGXCPU, LIMIT, false, Ending::OverCpu},
        {"a sanitizer's status once the time is used", 66, 0, seconds(21), false, Ending::OverCpu},
        {"ended by the wall clock once the time is used", -1, SIGKILL, LIMIT, true, Ending::OverCpu},
        {"SIGKILL just short of the limit", -1, SIGKILL, LIMIT - microseconds(1), false, Ending::Crashed},
        {"a crash", -1, SIGSEGV, seconds(3), false, Ending::Crashed},
        {"a sanitizer's status", 66, 0, seconds(3), false, Ending::Crashed},
        {"success as other programs give it", 0, 0, seconds(1), false, Ending::Crashed},
        {"ended by the wall clock on a busy board", -1, SIGKILL, seconds(2), true, Ending::TimedOut},
    };
    for (const Case& c : cases) {
        platform::ProcessResult run;
        run.started = true;
        run.exitStatus = c.exitStatus;
        run.signal = c.signal;
        run.cpuTime = c.cpu;
        run.timedOut = c.timedOut;
        EXPECT_EQ(ShaderCheck::endingOf(run, LIMIT), c.ending) << c.name;
    }

    platform::ProcessResult stopped;
    stopped.started = true;
    stopped.stopped = true;
    stopped.signal = SIGKILL;
    stopped.cpuTime = seconds(30);
    EXPECT_EQ(ShaderCheck::endingOf(stopped, LIMIT), Ending::Stopped) << "a stop says nothing about the sources";
    EXPECT_EQ(ShaderCheck::endingOf(platform::ProcessResult{}, LIMIT), Ending::NotStarted);
}

// Processes that keep cores busy while they live, as other work on a busy board does; at the
// niceness of the checks a first use makes, so that they share the cores with them.
class BusyLoops {
public:
    explicit BusyLoops(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            m_loops.push_back(std::make_unique<ChildProcess>(
                std::vector<std::string>{"sh", "-c", "while :; do :; done"},
                std::filesystem::current_path()));
    }

    bool started() const
    {
        return std::all_of(m_loops.begin(), m_loops.end(), [](const auto& loop) { return loop->started(); });
    }

private:
    std::vector<std::unique_ptr<ChildProcess>> m_loops;
};

// The software renderer starts as many drawing threads as the machine gives it cores, and the
// check shares a picture's drawing among them as the mixer's driver does. For verdicts that do not
// hang on the machine running the tests, the checkers draw on as many threads as the board's four
// cores give the mixer's driver; a two-core machine would hold the heavier fixtures twice as long.
class BoardDrawingThreads {
public:
    BoardDrawingThreads()
    {
        if (const char* setting = std::getenv(VARIABLE))
            m_before = setting;
        ::setenv(VARIABLE, "4", 1);
    }
    BoardDrawingThreads(const BoardDrawingThreads&) = delete;
    BoardDrawingThreads& operator=(const BoardDrawingThreads&) = delete;
    ~BoardDrawingThreads()
    {
        if (m_before)
            ::setenv(VARIABLE, m_before->c_str(), 1);
        else
            ::unsetenv(VARIABLE);
    }

private:
    static constexpr const char* VARIABLE = "LP_NUM_THREADS";
    std::optional<std::string> m_before;
};

std::string fixture(const std::string& name)
{
    return std::string(TARSEL_SOURCE_DIR) + "/tests/fixtures/shaders/" + name;
}

// The mixer's bound; the wall clock decides nothing, nor does the memory, which a sanitizer's
// runtime swells.
const ShaderCheck::Limits MIXERS_BOUND{.backstop = milliseconds(600000), .memory = size_t{1} << 30};

// The mixer's bound to build, a picture's cost left aside: what a picture costs depends on the
// machine's speed, and the show's guard on the same machine judges it as the check does
// (PlaybackOperatorShortCheckTest). A build is as long on any machine as what the renderer's
// compiler does.
const ShaderCheck::Limits MIXERS_BUILD{.build = MIXERS_BOUND.build,
                                       .frame = MIXERS_BOUND.build,
                                       .backstop = MIXERS_BOUND.backstop,
                                       .memory = MIXERS_BOUND.memory};

// The processor time of one check of the sources, start and context included.
std::chrono::microseconds checkTime(const ShaderSources& sources, const ShaderCheck::Limits& limits)
{
    ShaderCheck check(ShaderCheck::programBesideThisOne(), limits);
    const std::chrono::microseconds before = childrenProcessorTime();
    testing::internal::CaptureStderr();
    check.check(sources, {});
    testing::internal::GetCapturedStderr();
    return childrenProcessorTime() - before;
}

struct LiveCoderCase {
    std::string name;
    ShaderFiles files;
    bool besideBusyLoops;
};

// What live coders write, the demo shaders (those scripts/run lays out) and the project's own
// heavier fixtures.
std::vector<LiveCoderCase> liveCoderCases(const std::string& ordinaryEffect)
{
    std::vector<LiveCoderCase> cases = {
        {"a 160-line raymarcher, ported", ShaderFiles::generative(fixture("ordinary/raymarch160.frag")), true},
        {"a 64-step raymarcher", ShaderFiles::generative(fixture("ordinary/raymarch64.frag")), true},
        {"four octaves of noise", ShaderFiles::generative(fixture("ordinary/noise.frag")), true},
        {"a kaleidoscope", ShaderFiles::generative(fixture("ordinary/kaleidoscope.frag")), false},
        {"a feedback effect", ShaderFiles::planeEffect(fixture("ordinary/feedback.glsl")), true},
        {"a 240-line raymarcher with shadows", ShaderFiles::generative(fixture("raymarch.frag")), true},
        {"six octaves of warped noise", ShaderFiles::generative(fixture("clouds.frag")), false},
        {"an ordinary effect", ShaderFiles::planeEffect(ordinaryEffect), false},
    };
    for (const auto& entry : std::filesystem::directory_iterator("shaders/demo/generative"))
        cases.push_back({entry.path().string(), ShaderFiles::generative(entry.path().string()), false});
    for (const auto& entry : std::filesystem::directory_iterator("shaders/demo/effect"))
        cases.push_back({entry.path().string(), ShaderFiles::planeEffect(entry.path().string()), false});
    EXPECT_GE(cases.size(), 13u) << "the demo shaders are missing";
    return cases;
}

void expectAllPass(const std::vector<LiveCoderCase>& cases, const ShaderCheck::Limits& limits, const std::string& when)
{
    for (const LiveCoderCase& c : cases) {
        const ShaderSources sources = sourcesOf(c.files);
        ShaderCheck check(ShaderCheck::programBesideThisOne(), limits);
        testing::internal::CaptureStderr();
        check.check(sources, {});
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(check.known(sources), Verdict::Safe) << c.name << " " << when << "\n" << log;
    }
}

// The mixer's main loop builds a program and makes its code for the pixels on its own thread, then
// waits for its driver's drawing threads to share the first picture among them: the check counts
// what each costs the outputs so, in processor time. What live coders write and the demo shaders
// build within the bound, and so do the project's own heavier fixtures, which build well under it
// on the board.
TEST_F(ShaderCheckTest, ShadersALiveCoderWritesPassAlone)
{
    const BoardDrawingThreads boardThreads;
    expectAllPass(liveCoderCases(write("ordinary.glsl", ORDINARY_EFFECT)), MIXERS_BUILD, "alone");
}

// The same beside other work on the machine. Processor time itself grows when other work shares
// the cores (their caches, their memory, the other thread of a core), the more so under a
// sanitizer's runtime: the bound beside the loops is the mixer's, stretched as much as they
// stretch a yardstick's check.
TEST_F(ShaderCheckTest, ShadersALiveCoderWritesPassBesideBusyLoops)
{
    const BoardDrawingThreads boardThreads;
    std::vector<LiveCoderCase> cases = liveCoderCases(write("ordinary.glsl", ORDINARY_EFFECT));
    const ShaderSources yardstick = sourcesOf(cases.front().files);
    std::erase_if(cases, [](const LiveCoderCase& c) { return !c.besideBusyLoops; });
    const std::chrono::microseconds alone = checkTime(yardstick, MIXERS_BUILD);
    const BusyLoops busy(3);
    ASSERT_TRUE(busy.started());
    const std::chrono::microseconds beside = checkTime(yardstick, MIXERS_BUILD);
    const double stretch = std::max(1.0, static_cast<double>(beside.count()) / std::max<int64_t>(alone.count(), 1));
    ShaderCheck::Limits stretched = MIXERS_BUILD;
    stretched.build = std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(MIXERS_BUILD.build.count()) * stretch));
    stretched.frame = stretched.build;
    expectAllPass(cases, stretched, "beside busy loops, the bound stretched " + std::to_string(stretch) + " times");
}

// A check ends a source once it would have held the outputs past the cut, a margin above the
// bound to build or above the allowance for a picture, without waiting for the rest of what it
// would cost: sources that take seconds to compile and link, and one that takes little but whose
// first picture takes each drawing thread seconds.
TEST_F(ShaderCheckTest, ShadersThatWouldHoldTheOutputsPastTheBoundAreRefusedWithoutPayingAllTheyCost)
{
    // The checker's start and GL context besides the bound: seconds under a sanitizer's runtime.
    constexpr std::chrono::microseconds START = std::chrono::seconds(5);
    const std::chrono::microseconds cut = MIXERS_BOUND.build * (100 + ShaderCheck::SLOW_MARGIN_PERCENT) / 100;
    const std::chrono::microseconds frameCut = MIXERS_BOUND.frame * (100 + ShaderCheck::SLOW_MARGIN_PERCENT) / 100;
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The cut on the compiling thread, and the cut for a picture on every drawing one.
    const std::chrono::microseconds most =
        cut * ShaderCheck::BUILD_SLOWDOWN + frameCut * ShaderCheck::DRAW_SLOWDOWN * threads + START;
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        // A font of 640 constant ints read in 26 places: seconds to compile and link, more to draw.
        {"a table read in many places", fixture("banner.frag")},
        // A kilobyte of thirteen calls nested: tenths of a second to compile, seconds to make its code.
        {"nested calls", fixture("nested.frag")},
        // Little to build; tens of thousands of iterations at nine samples a pixel.
        {"a deep fractal", fixture("mandelbrot.frag")},
    };
    for (const Case& c : cases) {
        const ShaderSources sources = generative(c.file);
        ShaderCheck check(ShaderCheck::programBesideThisOne(), MIXERS_BOUND);
        const std::chrono::microseconds before = childrenProcessorTime();
        testing::internal::CaptureStderr();
        check.check(sources, {});
        const std::string log = testing::internal::GetCapturedStderr();
        const std::chrono::microseconds used = childrenProcessorTime() - before;
        EXPECT_EQ(check.known(sources), Verdict::Unsafe) << c.name << "\n" << log;
        EXPECT_THAT(log, HasSubstr("Shader check refused " + c.file +
                                   ": the shader takes more than 2 s of processor time to build or 0.2 s a picture"))
            << c.name;
        // At least what the least of its limits allows, whichever it was refused for.
        EXPECT_GE(used, MIXERS_BOUND.frame) << c.name << ": refused before it would have held the outputs so long";
        EXPECT_LT(used, most) << c.name << ": the check waited for the whole cost";
    }
}

// Checks beside each other on the same cores share their caches and memory, which adds to the
// processor time each takes: a refusal barely over the bound made beside another check is made
// again alone, with no other check under way, and that run's verdict is kept. A refusal made
// alone, or far over the bound, is kept at once.
TEST_F(ShaderCheckTest, ARefusalBarelyOverTheBoundBesideOtherChecksIsMadeAgainAlone)
{
    const std::string dir = m_dir.path().string();
    const std::string events = dir + "/events.log";
    // Sources named near... end at once, with the status $FIRST the first time and $SECOND after;
    // the others are held until released.
    const std::string program = script(
        "name=$(grep -o 'NAME[a-z0-9]*' \"$input\" | cut -c5-)\necho \"start $name\" >> " + events +
        "\ncase $name in near*)\n  runs=$(cat " + dir + "/$name.runs 2>/dev/null || echo 0)\n  echo $((runs + 1)) > " +
        dir + "/$name.runs\n  echo \"end $name\" >> " + events +
        "\n  [ $runs = 0 ] && exit $FIRST\n  exit $SECOND;;\nesac\nfor i in $(seq 6000); do [ -e " + dir +
        "/release.$name ] && break; sleep 0.01; done\necho \"end $name\" >> " + events + "\nexit 10");
    const auto eventLines = [&] { return logLines("events.log"); };
    const auto has = [&](const std::string& line) {
        const std::vector<std::string> lines = eventLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    struct Case {
        const char* name;
        int first;
        int second;
        bool beside;
        Verdict verdict;
        int runs;
    };
    const Case cases[] = {
        {"barely over beside another check, and alone", ShaderCheck::EXIT_BARELY_SLOW,
         ShaderCheck::EXIT_BARELY_SLOW, true, Verdict::Unsafe, 2},
        {"barely over beside another check, within alone", ShaderCheck::EXIT_BARELY_SLOW,
         ShaderCheck::EXIT_COMPILED, true, Verdict::Safe, 2},
        {"barely over alone", ShaderCheck::EXIT_BARELY_SLOW, ShaderCheck::EXIT_COMPILED, false, Verdict::Unsafe, 1},
        {"far over beside another check", ShaderCheck::EXIT_SLOW, ShaderCheck::EXIT_COMPILED, true, Verdict::Unsafe,
         1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string index = std::to_string(i);
        const std::string near = "near" + index;
        const std::string other = "other" + index;
        const std::string later = "later" + index;
        setenv("FIRST", std::to_string(c.first).c_str(), 1);
        setenv("SECOND", std::to_string(c.second).c_str(), 1);
        ShaderCheck check(program);
        if (c.beside) {
            check.queue(named(other), {});
            ASSERT_TRUE(waitUntil([&] { return has("start " + other); }, milliseconds(60000))) << c.name;
        }
        testing::internal::CaptureStderr();
        const ShaderSources nearSources = named(near);
        EXPECT_EQ(check.request(nearSources), Verdict::Pending) << c.name;
        ASSERT_TRUE(waitUntil([&] { return has("end " + near); }, milliseconds(60000))) << c.name;
        // Queued while the refusal may wait to be made again: it does not start beside that run.
        release(later);
        const ShaderSources laterSources = named(later);
        check.queue(laterSources, {});
        release(other);
        const bool settled = waitUntil(
            [&] {
                return check.known(nearSources) != Verdict::Pending && check.known(laterSources) == Verdict::Safe;
            },
            milliseconds(60000));
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(settled) << c.name;
        EXPECT_EQ(check.known(nearSources), c.verdict) << c.name << "\n" << log;
        EXPECT_EQ(readFile(m_dir / (near + ".runs")), std::to_string(c.runs) + "\n") << c.name;
        EXPECT_EQ(log.find("Shader check of " + (m_dir / (near + ".frag")).string() +
                           " came near its bound beside other checks: made again alone") != std::string::npos,
                  c.runs == 2)
            << c.name << "\n" << log;
        if (c.runs < 2)
            continue;
        // Nothing else under way when the second run starts, nothing else starting before it ends.
        const std::vector<std::string> lines = eventLines();
        const auto second =
            std::find(std::find(lines.begin(), lines.end(), "start " + near) + 1, lines.end(), "start " + near);
        ASSERT_TRUE(second != lines.end() && second + 1 != lines.end()) << c.name;
        for (const std::string& name : {other, later}) {
            const auto before = [&](const std::string& line) { return std::count(lines.begin(), second, line); };
            EXPECT_EQ(before("start " + name), before("end " + name)) << c.name << ": " << name << " ran beside it";
        }
        EXPECT_EQ(*(second + 1), "end " + near) << c.name;
    }
    unsetenv("FIRST");
    unsetenv("SECOND");
}

// The processor time a build takes grows with the work on the cores beside it: a refusal for what
// the build and first draw cost, made on a busy board, is made again when the sources are asked
// for on a calmer one, and what that check finds is kept. A crash or a limit holds whatever the
// load; so does a refusal for cost on a board no busier than now, and one refused again is judged
// again only on a board calmer still.
TEST_F(ShaderCheckTest, ARefusalForCostOnABusyBoardIsJudgedAgainOnACalmerOneAndCrashesAndLimitsAreKept)
{
    const std::string dir = m_dir.path().string();
    // The first run of each source ends with $FIRST, the later ones with $LATER.
    const std::string program =
        script("name=$(grep -o 'NAME[a-z0-9]*' \"$input\" | cut -c5-)\nruns=$(cat " + dir +
               "/$name.runs 2>/dev/null || echo 0)\necho $((runs + 1)) > " + dir +
               "/$name.runs\n[ $runs = 0 ] && exit $FIRST\nexit $LATER");
    constexpr size_t BUSY = 8;
    constexpr size_t QUIET = 0;
    // Busy by a wide margin on this machine, whatever its processors.
    const size_t FAR_BUSIER = 2 * static_cast<size_t>(platform::usableProcessors());
    struct Case {
        const char* name;
        int first;
        int later;
        // The load on the board at the first check, and at the asks after it, one by one.
        size_t atFirst;
        std::vector<size_t> asks;
        Verdict verdict;
        int runs;
    };
    const Case cases[] = {
        {"over the bound on a busy board, within it once the load has gone", ShaderCheck::EXIT_SLOW,
         ShaderCheck::EXIT_COMPILED, BUSY, {BUSY, QUIET}, Verdict::Safe, 2},
        {"barely over on a busy board, within it on a calmer one", ShaderCheck::EXIT_BARELY_SLOW,
         ShaderCheck::EXIT_COMPILED, BUSY, {7, 4}, Verdict::Safe, 2},
        {"over the bound on a quiet board", ShaderCheck::EXIT_SLOW, ShaderCheck::EXIT_COMPILED, QUIET, {QUIET, QUIET},
         Verdict::Unsafe, 1},
        {"over the bound however calm the board: judged again once", ShaderCheck::EXIT_SLOW, ShaderCheck::EXIT_SLOW,
         BUSY, {1, QUIET, QUIET}, Verdict::Unsafe, 2},
        {"over the bound however calm the board, judged again first on one still far busier",
         ShaderCheck::EXIT_SLOW, ShaderCheck::EXIT_SLOW, 3 * FAR_BUSIER, {2 * FAR_BUSIER, QUIET, QUIET, QUIET},
         Verdict::Unsafe, 3},
        {"a crash on a busy board", 1, ShaderCheck::EXIT_COMPILED, BUSY, {QUIET},
         Verdict::Unsafe, 1},
        {"over its memory on a busy board", ShaderCheck::EXIT_MEMORY, ShaderCheck::EXIT_COMPILED, BUSY, {QUIET},
         Verdict::Unsafe, 1},
        {"over its processor time on a busy board", ShaderCheck::EXIT_CPU, ShaderCheck::EXIT_COMPILED, BUSY, {QUIET},
         Verdict::Unsafe, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string name = "cost" + std::to_string(i);
        setenv("FIRST", std::to_string(c.first).c_str(), 1);
        setenv("LATER", std::to_string(c.later).c_str(), 1);
        std::atomic<size_t> load{c.atFirst};
        ShaderCheck check(program, {}, [&load] { return load.load(); });
        const ShaderSources sources = named(name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(requested(check, sources), Verdict::Unsafe) << c.name;
        Verdict verdict = Verdict::Unsafe;
        for (const size_t ask : c.asks) {
            load = ask;
            verdict = requested(check, sources);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(verdict, c.verdict) << c.name << "\n" << log;
        EXPECT_EQ(readFile(m_dir / (name + ".runs")), std::to_string(c.runs) + "\n") << c.name << "\n" << log;
        const std::string again = "Shader check of " + (m_dir / (name + ".frag")).string() +
                                  " is made again: it was refused on a busier board";
        EXPECT_EQ(log.find(again) != std::string::npos, c.runs > 1) << c.name << "\n" << log;
    }
    unsetenv("FIRST");
    unsetenv("LATER");
}

// What the performer waits for is not starved by the board's background work: a first use's check
// runs at this process's priority, the scan's below it; a first use of a check the scan has under
// way makes that run again at its own priority.
TEST_F(ShaderCheckTest, AFirstUsesCheckRunsAtTheMixersPriorityAndTheScansBelowIt)
{
    const std::string dir = m_dir.path().string();
    // Notes the name in the sources with the niceness it was given, then is held until released.
    ShaderCheck check(script("name=$(grep -o 'NAME[a-z0-9]*' \"$input\" | cut -c5-)\necho \"$name $7\" >> " + dir +
                             "/nice.log\nfor i in $(seq 6000); do [ -e " + dir +
                             "/release.$name ] && exit 10; sleep 0.01; done\nexit 10"));
    const auto noted = [&](const std::string& line) {
        return waitUntil(
            [&] {
                const std::vector<std::string> lines = logLines("nice.log");
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            milliseconds(60000));
    };
    const std::string background = std::to_string(ShaderCheck::BACKGROUND_NICENESS);
    const ShaderSources scanned = named("scanned");
    check.queue(scanned, {});
    EXPECT_TRUE(noted("scanned " + background));
    const ShaderSources used = named("used");
    EXPECT_EQ(check.request(used), Verdict::Pending);
    EXPECT_TRUE(noted("used 0"));
    release("used");

    EXPECT_EQ(check.request(scanned), Verdict::Pending);
    EXPECT_TRUE(noted("scanned 0")) << "the scan's run went on below the mixer's priority";
    release("scanned");
    for (const ShaderSources* sources : {&scanned, &used}) {
        EXPECT_TRUE(waitUntil([&] { return check.known(*sources) != Verdict::Pending; }, milliseconds(60000)));
        EXPECT_EQ(check.known(*sources), Verdict::Safe);
    }
}

// A first use goes before a check made again alone: while that waits for the checks beside it to
// end, and while it runs, which it then ends, to be made again after the first use's.
TEST_F(ShaderCheckTest, AFirstUseGoesBeforeACheckMadeAgainAlone)
{
    const std::string dir = m_dir.path().string();
    const std::string events = dir + "/events.log";
    // Sources named near... end barely over the bound the first time; every other run is held
    // until released. The trap is set before the start is told, so that a run seen to start and
    // then ended always tells its end.
    const std::string program = script(
        "name=$(grep -o 'NAME[a-z0-9]*' \"$input\" | cut -c5-)\ntrap 'echo \"end $name\" >> " + events +
        "; exit 1' TERM\necho \"start $name\" >> " + events + "\ncase $name in near*)\n  [ -e " + dir +
        "/$name.ran ] || { touch " + dir + "/$name.ran; echo \"end $name\" >> " + events + "; exit " +
        std::to_string(ShaderCheck::EXIT_BARELY_SLOW) + "; };;\nesac\nfor i in $(seq 6000); do [ -e " + dir +
        "/release.$name ] && break; sleep 0.01; done\necho \"end $name\" >> " + events + "\nexit 10");
    const auto eventLines = [&] { return logLines("events.log"); };
    const auto count = [&](const std::string& line) {
        const std::vector<std::string> lines = eventLines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    };
    const auto verdictOf = [&](ShaderCheck& check, const ShaderSources& sources) {
        EXPECT_TRUE(waitUntil([&] { return check.known(sources) != Verdict::Pending; }, milliseconds(60000)));
        return check.known(sources);
    };
    ShaderCheck check(program);
    testing::internal::CaptureStderr();
    check.queue(named("other"), {});
    ASSERT_TRUE(waitUntil([&] { return count("start other") == 1; }, milliseconds(60000)));
    const ShaderSources near = named("near");
    EXPECT_EQ(check.request(near), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return count("end near") == 1; }, milliseconds(60000)));

    // It waits alone behind the scan's check: a first use starts beside that, at once.
    const ShaderSources waiting = named("waiting");
    EXPECT_EQ(check.request(waiting), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return count("start waiting") == 1; }, milliseconds(60000)));
    release("waiting");
    EXPECT_EQ(verdictOf(check, waiting), Verdict::Safe);
    EXPECT_EQ(check.known(near), Verdict::Pending);

    // It runs alone: a first use ends that run and goes first.
    release("other");
    ASSERT_TRUE(waitUntil([&] { return count("start near") == 2; }, milliseconds(60000)));
    const ShaderSources running = named("running");
    EXPECT_EQ(check.request(running), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return count("start running") == 1; }, milliseconds(60000)));
    // The stand-in tells its end when its shell next wakes: the first use is released only then.
    ASSERT_TRUE(waitUntil([&] { return count("end near") == 2; }, milliseconds(60000)))
        << "the run alone was not ended for the first use";
    release("running");
    EXPECT_EQ(verdictOf(check, running), Verdict::Safe);
    EXPECT_EQ(check.known(near), Verdict::Pending) << "the first use waited for the check made again alone";

    release("near");
    EXPECT_EQ(verdictOf(check, near), Verdict::Safe);
    const std::string log = testing::internal::GetCapturedStderr();
    // Its run alone had ended before the first use's did, and it ran again after.
    const std::vector<std::string> lines = eventLines();
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
    const auto before = [&](auto end, const std::string& line) { return std::count(lines.begin(), end, line); };
    ASSERT_TRUE(at("end running") != lines.end()) << log;
    EXPECT_EQ(before(at("end running"), "start near"), 2) << log;
    EXPECT_EQ(before(at("end running"), "end near"), 2) << log;
    EXPECT_EQ(count("start near"), 3u);
}

// The scan's checks never take every worker: a first use behind a scan that fills the rest starts
// at once and gets its verdict while the scan's checks still run. While a first use's check runs,
// a worker the scan frees takes no other check of the scan's, but the next first use.
TEST_F(ShaderCheckTest, AFirstUseBehindAFullScanGetsItsVerdictWithoutWaitingForTheScansChecks)
{
    const size_t scanWorkers = ShaderCheck::scanWorkerCount();
    ASSERT_GE(scanWorkers, 1u);
    ASSERT_EQ(ShaderCheck::workerCount(), scanWorkers + 1);
    ShaderCheck check(held());
    const std::vector<ShaderSources> scanned = scan(check, scanWorkers + 5, {});
    ASSERT_EQ(started().size(), scanWorkers);

    const ShaderSources used = named("used");
    EXPECT_EQ(check.request(used), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return started().size() == scanWorkers + 1; }, milliseconds(60000)));
    EXPECT_EQ(started().back(), "used");
    release("used");
    ASSERT_TRUE(waitUntil([&] { return check.known(used) != Verdict::Pending; }, milliseconds(60000)));
    EXPECT_EQ(check.known(used), Verdict::Safe);
    for (size_t i = 0; i < scanWorkers; ++i)
        EXPECT_EQ(check.known(scanned[i]), Verdict::Pending) << "the first use waited for " << scanName(i);

    // A first use under way, and a worker the scan frees.
    const ShaderSources running = named("running");
    EXPECT_EQ(check.request(running), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return started().size() == scanWorkers + 2; }, milliseconds(60000)));
    release("s0");
    ASSERT_TRUE(waitUntil([&] { return check.known(scanned[0]) == Verdict::Safe; }, milliseconds(60000)));
    const ShaderSources next = named("next");
    EXPECT_EQ(check.request(next), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return started().size() == scanWorkers + 3; }, milliseconds(60000)));
    EXPECT_EQ(started().back(), "next") << "a scan's check started beside a first use";

    for (const char* name : {"running", "next"})
        release(name);
    for (size_t i = 1; i < scanned.size(); ++i)
        release(scanName(i));
    EXPECT_TRUE(waitUntil([&] { return check.known(scanned.back()) == Verdict::Safe; }, milliseconds(60000)));
}

TEST_F(ShaderCheckTest, AFewChecksRunAtOnceAndAFirstUseGoesBeforeTheScansChecks)
{
    const size_t workers = ShaderCheck::workerCount();
    const size_t scanWorkers = ShaderCheck::scanWorkerCount();
    ASSERT_GE(workers, 2u);
    ASSERT_LE(workers, 3u);
    ASSERT_LE(workers, std::max(2u, std::thread::hardware_concurrency() / 2));
    ShaderCheck check(held());
    const std::vector<ShaderSources> scanned = scan(check, scanWorkers + 2, {});
    ASSERT_EQ(started().size(), scanWorkers);
    for (const ShaderSources& sources : scanned)
        EXPECT_EQ(check.known(sources), Verdict::Pending);

    const ShaderSources first = named("first");
    const ShaderSources next = named("next");
    EXPECT_EQ(check.request(first), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return started().size() == workers; }, milliseconds(60000)));
    EXPECT_EQ(check.request(next), Verdict::Pending);
    release("s0");
    ASSERT_TRUE(waitUntil([&] { return started().size() == workers + 1; }, milliseconds(60000)));
    EXPECT_EQ(started().back(), "next") << "the first use waited behind the scan";
    EXPECT_EQ(started().size(), workers + 1) << "no more checks at once than the workers";

    for (size_t i = 1; i < scanned.size(); ++i)
        release(scanName(i));
    for (const char* name : {"first", "next"})
        release(name);
    EXPECT_TRUE(waitUntil([&] { return check.known(scanned.back()) == Verdict::Safe; }, milliseconds(60000)));
    EXPECT_EQ(check.known(first), Verdict::Safe);
    EXPECT_EQ(check.known(next), Verdict::Safe);
}

// The scan queued the sources before their first use: the first use does not wait behind the
// scan's other checks, and the scan's stop does not take its check away.
TEST_F(ShaderCheckTest, AFirstUseOfSourcesTheScanQueuedGoesFirstAndOutlivesTheScansStop)
{
    const size_t workers = ShaderCheck::scanWorkerCount();
    ShaderCheck check(held());
    std::stop_source scanStop;
    const std::vector<ShaderSources> scanned = scan(check, workers + 3, scanStop.get_token());
    ASSERT_EQ(started().size(), workers);

    const ShaderSources& used = scanned.back();
    EXPECT_EQ(check.request(used), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return started().size() == workers + 1; }, milliseconds(60000)));
    EXPECT_EQ(started().back(), scanName(workers + 2)) << "the first use waited behind the scan";

    scanStop.request_stop();
    for (size_t i = 0; i < workers + 2; ++i)
        EXPECT_TRUE(waitUntil([&] { return check.known(scanned[i]) == Verdict::Unknown; }, milliseconds(60000)))
            << scanName(i);
    EXPECT_EQ(check.known(used), Verdict::Pending) << "the scan's stop ended the first use's check";
    release(scanName(workers + 2));
    EXPECT_TRUE(waitUntil([&] { return check.known(used) != Verdict::Pending; }, milliseconds(60000)));
    EXPECT_EQ(check.known(used), Verdict::Safe);
    EXPECT_EQ(started().size(), workers + 1) << "a check the scan's stop dropped was run";
}

// A first use that joins a check the scan has under way keeps it from the scan's stop too.
TEST_F(ShaderCheckTest, AFirstUseOfACheckTheScanHasUnderWayOutlivesTheScansStop)
{
    const size_t workers = ShaderCheck::scanWorkerCount();
    ShaderCheck check(held());
    std::stop_source scanStop;
    const std::vector<ShaderSources> scanned = scan(check, workers, scanStop.get_token());
    ASSERT_EQ(started().size(), workers);

    const ShaderSources& used = scanned.front();
    EXPECT_EQ(check.request(used), Verdict::Pending);
    scanStop.request_stop();
    // The scan's other checks end first, so the stop has reached the checks under way.
    for (size_t i = 1; i < workers; ++i)
        EXPECT_TRUE(waitUntil([&] { return check.known(scanned[i]) == Verdict::Unknown; }, milliseconds(60000)))
            << scanName(i);
    EXPECT_EQ(check.known(used), Verdict::Pending) << "the scan's stop ended the first use's check";
    release(scanName(0));
    EXPECT_TRUE(waitUntil([&] { return check.known(used) != Verdict::Pending; }, milliseconds(60000)));
    EXPECT_EQ(check.known(used), Verdict::Safe);
}

// A first use superseded before its verdict lets its claim go: the check is taken from the queue
// before it starts, or ended under way, and gives no verdict; while another first use still claims
// it, it goes on.
TEST_F(ShaderCheckTest, AFirstUseLetGoEndsItsCheckUnlessAnotherFirstUseStillWaitsForIt)
{
    ShaderCheck check(held());
    const size_t workers = ShaderCheck::workerCount();
    std::vector<ShaderSources> holding;
    std::vector<ShaderCheck::Claim> claims(workers);
    for (size_t i = 0; i < workers; ++i) {
        holding.push_back(named("holding" + std::to_string(i)));
        EXPECT_EQ(check.request(holding.back(), claims[i]), Verdict::Pending);
    }
    ASSERT_TRUE(waitUntil([&] { return started().size() == workers; }, milliseconds(60000)));

    const ShaderSources queued = named("queued");
    const ShaderSources shared = named("shared");
    {
        ShaderCheck::Claim queuedClaim;
        EXPECT_EQ(check.request(queued, queuedClaim), Verdict::Pending);
    }
    EXPECT_EQ(check.known(queued), Verdict::Unknown) << "let go before it started";
    ShaderCheck::Claim first;
    ShaderCheck::Claim second;
    EXPECT_EQ(check.request(shared, first), Verdict::Pending);
    EXPECT_EQ(check.request(shared, second), Verdict::Pending);
    first = {};
    EXPECT_EQ(check.known(shared), Verdict::Pending) << "the other still waits for it";

    // Those under way let go are ended, and the workers they free take the one still claimed.
    claims.clear();
    for (const ShaderSources& sources : holding)
        EXPECT_TRUE(waitUntil([&] { return check.known(sources) == Verdict::Unknown; }, milliseconds(60000)));
    ASSERT_TRUE(waitUntil([&] { return started().size() == workers + 1; }, milliseconds(60000)));
    EXPECT_EQ(started().back(), "shared");
    release("shared");
    EXPECT_TRUE(waitUntil([&] { return check.known(shared) != Verdict::Pending; }, milliseconds(60000)));
    EXPECT_EQ(check.known(shared), Verdict::Safe);
    second = {};
    EXPECT_EQ(check.known(shared), Verdict::Safe) << "a claim let go after the verdict changes nothing";
    EXPECT_EQ(started().size(), workers + 1) << "the check let go before it started was never run";

    // The same sources asked for again are checked again.
    EXPECT_EQ(check.request(queued), Verdict::Pending);
    release("queued");
    EXPECT_TRUE(waitUntil([&] { return check.known(queued) == Verdict::Safe; }, milliseconds(60000)));
}

// The scan's check that a first use claimed, and then let go, is the scan's again: it goes on
// unless the scan has stopped meanwhile.
TEST_F(ShaderCheckTest, AScansCheckLetGoByAFirstUseIsTheScansAgain)
{
    const size_t workers = ShaderCheck::scanWorkerCount();
    ShaderCheck check(held());
    std::stop_source scanStop;
    const std::vector<ShaderSources> scanned = scan(check, workers + 2, scanStop.get_token());
    {
        ShaderCheck::Claim running;
        ShaderCheck::Claim queued;
        EXPECT_EQ(check.request(scanned.front(), running), Verdict::Pending);
        EXPECT_EQ(check.request(scanned.back(), queued), Verdict::Pending);
    }
    release(scanName(0));
    EXPECT_TRUE(waitUntil([&] { return check.known(scanned.front()) == Verdict::Safe; }, milliseconds(60000)));
    release(scanName(workers + 1));
    for (size_t i = 1; i < workers; ++i)
        release(scanName(i));
    EXPECT_TRUE(waitUntil([&] { return check.known(scanned.back()) == Verdict::Safe; }, milliseconds(60000)))
        << "made in the scan's turn";

    const ShaderSources& last = scanned[workers];
    ShaderCheck::Claim claim;
    EXPECT_EQ(check.request(last, claim), Verdict::Pending);
    ASSERT_TRUE(waitUntil([&] { return started().back() == scanName(workers); }, milliseconds(60000)));
    scanStop.request_stop();
    EXPECT_EQ(check.known(last), Verdict::Pending) << "claimed, the scan's stop leaves it";
    claim = {};
    EXPECT_TRUE(waitUntil([&] { return check.known(last) == Verdict::Unknown; }, milliseconds(60000)))
        << "nobody waits for it any more";
}

// Who waits for a verdict asks by the digest kept with the sources; it answers as the sources do.
TEST_F(ShaderCheckTest, TheVerdictOfADigestIsThatOfItsSources)
{
    ShaderCheck check(held());
    const ShaderSources sources = named("kept");
    const std::string digest = sources.digest();
    EXPECT_EQ(check.known(digest), Verdict::Unknown);
    EXPECT_EQ(check.request(sources), Verdict::Pending);
    EXPECT_EQ(check.known(digest), Verdict::Pending);
    EXPECT_EQ(check.known(named("other").digest()), Verdict::Unknown);
    release("kept");
    EXPECT_TRUE(waitUntil([&] { return check.known(digest) != Verdict::Pending; }, milliseconds(60000)));
    EXPECT_EQ(check.known(digest), Verdict::Safe);
    EXPECT_EQ(check.known(sources), Verdict::Safe);
}

TEST_F(ShaderCheckTest, AScansStopDropsItsQueuedChecksAndEndsThoseUnderWayWithoutVerdicts)
{
    const size_t workers = ShaderCheck::scanWorkerCount();
    ShaderCheck check(held());
    std::stop_source scanStop;
    const std::vector<ShaderSources> scanned = scan(check, workers + 2, scanStop.get_token());
    ASSERT_EQ(started().size(), workers);
    scanStop.request_stop();
    for (const ShaderSources& sources : scanned)
        EXPECT_TRUE(waitUntil([&] { return check.known(sources) == Verdict::Unknown; }, milliseconds(60000)));
    EXPECT_EQ(started().size(), workers) << "a dropped check was run";
    check.queue(scanned.back(), scanStop.get_token());
    EXPECT_EQ(check.known(scanned.back()), Verdict::Unknown) << "a stopped scan queues nothing";

    // The next scan checks them again.
    release(scanName(workers + 1));
    check.queue(scanned.back(), {});
    EXPECT_TRUE(waitUntil([&] { return check.known(scanned.back()) == Verdict::Safe; }, milliseconds(60000)));
}

TEST_F(ShaderCheckTest, AStopEndsABackgroundCheckWithoutAVerdict)
{
    const std::string file = write("gen.frag", ORDINARY);
    ShaderCheck check(script("exec sleep 30"), {.backstop = milliseconds(600000)});
    const ShaderSources sources = generative(file);
    std::stop_source stop;
    std::thread stopper([&] {
        const int pid = scriptPid();
        EXPECT_TRUE(processIsRunning(pid));
        stop.request_stop();
    });
    check.check(sources, stop.get_token());
    stopper.join();
    EXPECT_EQ(check.known(sources), Verdict::Unknown) << "a stop says nothing about the file";
    EXPECT_TRUE(waitUntilEnded(scriptPid()));
}

TEST_F(ShaderCheckTest, DestructionEndsTheChecksUnderWay)
{
    const std::string file = write("gen.frag", ORDINARY);
    int pid = -1;
    {
        ShaderCheck check(script("exec sleep 30"), {.backstop = milliseconds(600000)});
        EXPECT_EQ(check.request(generative(file)), Verdict::Pending);
        pid = scriptPid();
        EXPECT_TRUE(processIsRunning(pid));
    }
    EXPECT_TRUE(waitUntilEnded(pid));
}

} // namespace
