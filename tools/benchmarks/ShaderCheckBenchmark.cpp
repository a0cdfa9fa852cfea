// What the shader check costs. FirstStart: a slot's first start, in one run: the shader player
// opening a generative shader it has not seen (read, compile, link, parameters) alone, the same
// start after the check the playback engine makes first (the checker program: its start, its GL
// context, the same compile, link and first draw), and a start whose verdict the media scan's
// background check has made already. ScanOf300: the time until the verdicts of 300 such shaders, queued at
// once as the media scan queues them, are all in, beside what one check takes times 300 divided
// by the checks run at once. The shader is the demo plasma, a new file with a new first comment
// at every iteration, so that no verdict answers for it; the driver's disk cache is off, as on a
// fresh board. LongestPassAtFirstUse, VerdictAlone, ThreeAtOnce, FirstUsesBehindAScan,
// FirstUseBehindACheckMadeAgainAlone and VerdictOnceTheLoadHasGone: below.
// To see what a busy board changes, run it beside busy loops too:
//
//   for i in 1 2 3 4 5 6; do sh -c 'while :; do :; done' & done; ShaderCheckBenchmark; kill %1 %2 %3 %4 %5 %6
//
//   ShaderCheckBenchmark    (run in a directory that holds shaders/, e.g. build/demo/work)

#include "DeviceController.h"
#include "EventBus.h"
#include "Events.h"
#include "InputConfig.h"
#include "PlaybackFactory.h"
#include "PlaybackOperator.h"
#include "QuietStdout.h"
#include "Registry.h"
#include "ShaderCheck.h"
#include "ShaderFiles.h"
#include "ShaderSources.h"
#include "ShaderPlayer.h"
#include "platform/SurfacelessEgl.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <GLES3/gl3.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string readWhole(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + path);
    return text.str();
}

// A fresh copy of a shader under a new name, with a comment of its own after its first line, and
// with one text of it replaced when asked.
class FreshShaders {
public:
    explicit FreshShaders(const std::string& source = TARSEL_DEMO_SHADER, const std::string& from = {},
                          const std::string& to = {})
        : m_source(replaced(readWhole(source.c_str()), from, to)),
          m_name(fs::path(source).stem().string()),
          m_folder(fs::temp_directory_path() / ("shader-check-bench-" + m_name))
    {
        fs::create_directories(m_folder);
    }
    ~FreshShaders()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    std::string next()
    {
        const std::string path = (m_folder / (m_name + std::to_string(m_count) + ".frag")).string();
        const size_t firstLineEnd = m_source.find('\n') + 1;
        const std::string stamp = "// " + std::to_string(m_count) + " " +
                                  std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "\n";
        std::ofstream(path, std::ios::binary)
            << m_source.substr(0, firstLineEnd) << stamp << m_source.substr(firstLineEnd);
        ++m_count;
        return path;
    }

private:
    static std::string replaced(std::string text, const std::string& from, const std::string& to)
    {
        const size_t at = from.empty() ? std::string::npos : text.find(from);
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        return text;
    }

    std::string m_source;
    std::string m_name;
    fs::path m_folder;
    int m_count = 0;
};

// What a fresh board's driver has: no program built before, by this run or another.
struct NoDriverCache {
    NoDriverCache() { setenv("MESA_SHADER_CACHE_DISABLE", "true", 1); }
};

struct Rig {
    NoDriverCache noCache;
    platform::SurfacelessEgl gl;
    FreshShaders shaders;
    ShaderPlayer player;
    ShaderCheck check{TARSEL_SHADER_CHECK};
};

Rig& rig()
{
    static Rig shared;
    return shared;
}

bool start(Rig& r, const std::string& file)
{
    QuietStdout quiet;
    const bool opened = r.player.openFile(file, nullptr) && r.player.loadAwaited();
    r.player.close();
    return opened;
}

enum class Check { None, AtTheStart, InTheBackground };

void FirstStart(benchmark::State& state, Check check)
{
    Rig& r = rig();
    if (!r.gl.isCurrent())
        return state.SkipWithError(r.gl.error().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = r.shaders.next();
        const ShaderFiles files = ShaderFiles::generative(file);
        std::optional<ShaderSources> sources = ShaderSources::read(files);
        if (!sources)
            return state.SkipWithError("the shader could not be read");
        if (check == Check::InTheBackground)
            r.check.check(*sources, {});
        state.ResumeTiming();
        if (check == Check::AtTheStart)
            r.check.check(*sources, {});
        if ((check != Check::None && r.check.known(*sources) != ShaderCheck::Verdict::Safe) || !start(r, file))
            return state.SkipWithError("the shader was refused or did not load");
    }
}

void ScanOf300(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int SHADERS = 300;
    constexpr int SINGLE_CHECKS = 5;
    Rig& r = rig();
    const auto fresh = [&r] { return ShaderSources::read(ShaderFiles::generative(r.shaders.next())); };
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    double oneCheck = 0.0;
    for (int i = 0; i < SINGLE_CHECKS; ++i) {
        const std::optional<ShaderSources> sources = fresh();
        if (!sources)
            return state.SkipWithError("the shader could not be read");
        const auto begin = Clock::now();
        r.check.check(*sources, {});
        oneCheck += seconds(Clock::now() - begin) / SINGLE_CHECKS;
        if (r.check.known(*sources) != ShaderCheck::Verdict::Safe)
            return state.SkipWithError("the demo shader was refused");
    }
    for (auto _ : state) {
        std::deque<ShaderSources> all;
        for (int i = 0; i < SHADERS; ++i) {
            std::optional<ShaderSources> sources = fresh();
            if (!sources)
                return state.SkipWithError("the shader could not be read");
            all.push_back(std::move(*sources));
        }
        ShaderCheck scan{TARSEL_SHADER_CHECK};
        const auto begin = Clock::now();
        for (const ShaderSources& sources : all)
            scan.queue(sources, {});
        for (const ShaderSources& sources : all)
            while (scan.known(sources) == ShaderCheck::Verdict::Pending)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.SetIterationTime(seconds(Clock::now() - begin));
        for (const ShaderSources& sources : all)
            if (scan.known(sources) != ShaderCheck::Verdict::Safe)
                return state.SkipWithError("a demo shader was refused or left without a verdict");
    }
    const auto workers = static_cast<double>(ShaderCheck::workerCount());
    state.counters["checks_at_once"] = workers;
    state.counters["one_check_s"] = oneCheck;
    state.counters["one_x300_over_at_once_s"] = oneCheck * SHADERS / workers;
}

} // namespace

BENCHMARK(ScanOf300)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK_CAPTURE(FirstStart, CompileAlone, Check::None)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FirstStart, CheckThenCompile, Check::AtTheStart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(FirstStart, CompileAfterBackgroundCheck, Check::InTheBackground)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

// The main-loop passes at a first use of a shader that has no verdict yet: the playback engine
// (real players, the real checker) triggers a fresh copy of a shader on slot 0 and runs passes,
// spaced as the swap at vertical blank spaces them, until the slot has its picture or the shader is
// refused; the slot is then stopped. The shaders: the demo plasma, and the heavy kinds a live coder
// writes (a font table read in many places, six-octave noise, a raymarcher, thirteen nested
// calls). "longest_pass_ms" is the longest pass from the trigger (included) to the first frame or
// the refusal, "waiting_pass_ms" the longest while the check runs, "loading_pass_ms" the longest
// pass that compiled what was checked (with llvmpipe, most of it is the first draw of the new
// program), "refused" the share of first uses refused, "passes_to_verdict" the passes from the
// trigger to the picture or the refusal.
void LongestPassAtFirstUse(benchmark::State& state, const char* shader)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto PASS_INTERVAL = std::chrono::microseconds(16667);
    constexpr int MAX_PASSES = 3600;
    Rig& r = rig();
    if (!r.gl.isCurrent())
        return state.SkipWithError(r.gl.error().c_str());
    if (!fs::exists("shaders/pass.vert"))
        return state.SkipWithError("run from a directory that holds shaders/");
    FreshShaders shaders(shader);
    QuietStdout quiet;
    Registry registry(Registry::Options{false, false});
    EventBus bus;
    DeviceController deviceController(bus, registry);
    PlaybackFactory factory;
    PlaybackOperator engine(registry, bus, deviceController, factory, r.check);
    Settings& settings = registry.settings();
    settings.isHdmiOutputReady = true;
    settings.hdmiOutputs[0].name = "HDMI-A-1";
    settings.hdmiOutputs[0].connected = true;
    settings.fadeTime = 0.0f;
    engine.initialize();
    const ScreenOptions screen = settings.hdmiOutputs[0];

    Clock::duration longestWaiting{};
    Clock::duration longestLoading{};
    double passes = 0.0;
    double refused = 0.0;
    const auto pass = [&](const std::function<void()>& before) {
        const bool awaited = engine.awaitsChecks();
        const auto begin = Clock::now();
        before();
        engine.update(1.0f / 60.0f);
        engine.renderPlane(screen);
        glFinish();
        const Clock::duration took = Clock::now() - begin;
        if (engine.awaitsChecks())
            longestWaiting = std::max(longestWaiting, took);
        else if (awaited)
            longestLoading = std::max(longestLoading, took);
        std::this_thread::sleep_until(begin + PASS_INTERVAL);
    };
    const auto hasPicture = [&] {
        const PlaneMixer2& mixer = engine.planeMixer(0);
        for (int index = 0; index < 2; ++index)
            if (mixer.getBus(index).slotId == 0 && mixer.getBus(index).hasPicture)
                return true;
        return false;
    };
    for (auto _ : state) {
        auto config = std::make_unique<ShaderInputConfig>();
        config->fileName = shaders.next();
        config->planeId = 0;
        registry.inputMappings().clearInputConfig(0);
        registry.inputMappings().stageInputConfig(0, std::move(config));
        pass([&] { bus.publish(MediaSlotEvent(0, true)); });
        int count = 1;
        for (; !hasPicture() && engine.awaitsChecks() && count < MAX_PASSES; ++count)
            pass([] {});
        // The picture of a program loaded in the last pass is on the plane in the next.
        if (!hasPicture()) {
            pass([] {});
            ++count;
        }
        if (engine.awaitsChecks())
            return state.SkipWithError("the check never ended");
        passes += count;
        if (!hasPicture()) {
            refused += 1.0;
            continue;
        }
        pass([&] { bus.publish(MediaSlotEvent(0, true)); });
        for (int rest = 0; registry.inputMappings().getInputConfig(0, true) && rest < MAX_PASSES; ++rest)
            pass([] {});
    }
    const auto milliseconds = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["longest_pass_ms"] = milliseconds(std::max(longestWaiting, longestLoading));
    state.counters["waiting_pass_ms"] = milliseconds(longestWaiting);
    state.counters["loading_pass_ms"] = milliseconds(longestLoading);
    state.counters["refused"] = refused / iterations;
    state.counters["passes_to_verdict"] = passes / iterations;
    engine.finalize();
}

} // namespace

BENCHMARK_CAPTURE(LongestPassAtFirstUse, Demo, TARSEL_DEMO_SHADER)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);
BENCHMARK_CAPTURE(LongestPassAtFirstUse, FontTable, TARSEL_HEAVY_SHADERS "/banner.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(LongestPassAtFirstUse, Noise, TARSEL_HEAVY_SHADERS "/clouds.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(LongestPassAtFirstUse, Raymarcher, TARSEL_HEAVY_SHADERS "/raymarch.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(LongestPassAtFirstUse, NestedCalls, TARSEL_HEAVY_SHADERS "/nested.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

namespace {

std::optional<ShaderSources> freshSources(FreshShaders& shaders, bool isEffect)
{
    const std::string file = shaders.next();
    return ShaderSources::read(isEffect ? ShaderFiles::planeEffect(file) : ShaderFiles::generative(file));
}

double secondsSince(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The verdict of one check of a fresh copy of a shader, made alone as a first use makes it:
// "refused" is the share of checks that refused it, "check_s" a check's time on the wall clock.
void VerdictAlone(benchmark::State& state, const char* shader, bool isEffect)
{
    FreshShaders shaders(shader);
    double refused = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        const std::optional<ShaderSources> sources = freshSources(shaders, isEffect);
        if (!sources)
            return state.SkipWithError("the shader could not be read");
        ShaderCheck check{TARSEL_SHADER_CHECK};
        const auto begin = std::chrono::steady_clock::now();
        check.check(*sources, {});
        seconds += secondsSince(begin);
        refused += check.known(*sources) == ShaderCheck::Verdict::Safe ? 0.0 : 1.0;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["refused"] = refused / iterations;
    state.counters["check_s"] = seconds / iterations;
}

// Three first uses of fresh copies of one shader at once, as slots triggered together make them,
// so that three checks run side by side: "refused" is the share of them refused, "verdicts_s" the
// time until all three are in.
void ThreeAtOnce(benchmark::State& state, const char* shader, const char* from, const char* to)
{
    constexpr int AT_ONCE = 3;
    FreshShaders shaders(shader, from, to);
    double refused = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        std::vector<ShaderSources> all;
        for (int i = 0; i < AT_ONCE; ++i) {
            std::optional<ShaderSources> sources = freshSources(shaders, false);
            if (!sources)
                return state.SkipWithError("the shader could not be read");
            all.push_back(std::move(*sources));
        }
        ShaderCheck check{TARSEL_SHADER_CHECK};
        const auto begin = std::chrono::steady_clock::now();
        for (const ShaderSources& sources : all)
            check.request(sources);
        for (const ShaderSources& sources : all) {
            while (check.known(sources) == ShaderCheck::Verdict::Pending)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            refused += check.known(sources) == ShaderCheck::Verdict::Safe ? 0.0 : 1.0 / AT_ONCE;
        }
        seconds += secondsSince(begin);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["refused"] = refused / iterations;
    state.counters["verdicts_s"] = seconds / iterations;
}

// Four first uses triggered at once while the media scan has 600 shaders queued (fresh copies of
// the demo plasma) and its checks under way: "first_s" to "fourth_s" are the times from the
// triggers until the first uses' verdicts, in the order they came in. The first uses are fresh
// copies of a 64-step raymarcher.
void FirstUsesBehindAScan(benchmark::State& state)
{
    constexpr int SCANNED = 600;
    constexpr int FIRST_USES = 4;
    FreshShaders scanned;
    FreshShaders used(TARSEL_HEAVY_SHADERS "/ordinary/raymarch64.frag");
    std::vector<double> times(FIRST_USES, 0.0);
    for (auto _ : state) {
        std::vector<ShaderSources> scan;
        for (int i = 0; i < SCANNED; ++i)
            if (std::optional<ShaderSources> sources = freshSources(scanned, false))
                scan.push_back(std::move(*sources));
        std::vector<ShaderSources> uses;
        for (int i = 0; i < FIRST_USES; ++i)
            if (std::optional<ShaderSources> sources = freshSources(used, false))
                uses.push_back(std::move(*sources));
        if (scan.size() != SCANNED || uses.size() != FIRST_USES)
            return state.SkipWithError("the shaders could not be read");
        ShaderCheck check{TARSEL_SHADER_CHECK};
        std::stop_source scanStop;
        for (const ShaderSources& sources : scan)
            check.queue(sources, scanStop.get_token());
        // The scan's checks under way, as when the slots are triggered at start.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto begin = std::chrono::steady_clock::now();
        for (const ShaderSources& sources : uses)
            check.request(sources);
        std::vector<double> verdicts(uses.size(), -1.0);
        while (std::find(verdicts.begin(), verdicts.end(), -1.0) != verdicts.end()) {
            for (size_t i = 0; i < uses.size(); ++i)
                if (verdicts[i] < 0.0 && check.known(uses[i]) != ShaderCheck::Verdict::Pending)
                    verdicts[i] = secondsSince(begin);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::sort(verdicts.begin(), verdicts.end());
        for (size_t i = 0; i < uses.size(); ++i)
            times[i] += verdicts[i] / static_cast<double>(state.max_iterations);
        scanStop.request_stop();
    }
    const char* names[FIRST_USES] = {"first_s", "second_s", "third_s", "fourth_s"};
    for (int i = 0; i < FIRST_USES; ++i)
        state.counters[names[i]] = times[i];
}

// A first use triggered while a heavy saved effect's check is made again alone: it came barely
// over the bound beside the scan's checks (the stand-in says so at its first run), and its run
// alone is the real check of the deep fractal, which holds the checker for seconds before it is
// refused. "first_use_s" is the time from the trigger to the verdict of a fresh copy of the demo
// plasma, "retry_pending" the share of first uses whose verdict came while that run was not over.
void FirstUseBehindACheckMadeAgainAlone(benchmark::State& state)
{
    constexpr int SCANNED = 8;
    const fs::path dir = fs::temp_directory_path() / "shader-check-bench-retry";
    fs::create_directories(dir);
    const std::string program = (dir / "checker.sh").string();
    const std::string retried = (dir / "retried").string();
    std::ofstream(program) << "#!/bin/sh\ninput=$(mktemp)\ncat > \"$input\"\nif grep -q RETRY \"$input\"; then\n"
                              "  [ -e " << retried << " ] || { touch " << retried << "; rm -f \"$input\"; exit "
                           << ShaderCheck::EXIT_BARELY_SLOW << "; }\n  touch " << (dir / "alone").string()
                           << "\nfi\nexec 3< \"$input\"\nrm -f \"$input\"\n"
                              "exec " TARSEL_SHADER_CHECK " \"$@\" <&3 3<&-\n";
    fs::permissions(program, fs::perms::owner_all);
    FreshShaders scanned;
    FreshShaders used;
    FreshShaders heavy(TARSEL_HEAVY_SHADERS "/mandelbrot.frag", "void main", "// RETRY\nvoid main");
    double seconds = 0.0;
    double pending = 0.0;
    for (auto _ : state) {
        fs::remove(dir / "retried");
        fs::remove(dir / "alone");
        std::vector<ShaderSources> scan;
        for (int i = 0; i < SCANNED; ++i)
            if (std::optional<ShaderSources> sources = freshSources(scanned, false))
                scan.push_back(std::move(*sources));
        const std::optional<ShaderSources> again = freshSources(heavy, false);
        const std::optional<ShaderSources> first = freshSources(used, false);
        if (scan.size() != SCANNED || !again || !first)
            return state.SkipWithError("the shaders could not be read");
        ShaderCheck check{program};
        std::stop_source scanStop;
        for (const ShaderSources& sources : scan)
            check.queue(sources, scanStop.get_token());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        check.request(*again);
        while (!fs::exists(dir / "alone") && check.known(*again) == ShaderCheck::Verdict::Pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Well into its run alone.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto begin = std::chrono::steady_clock::now();
        check.request(*first);
        while (check.known(*first) == ShaderCheck::Verdict::Pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seconds += secondsSince(begin);
        pending += check.known(*again) == ShaderCheck::Verdict::Pending ? 1.0 : 0.0;
        scanStop.request_stop();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["first_use_s"] = seconds / iterations;
    state.counters["retry_pending"] = pending / iterations;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A first use of a fresh copy of a shader beside busy threads of this process, two for each of
// the machine's threads, and the same shader asked for again once they have ended, as a performer
// triggers it again a minute later: "refused_beside" and "refused_after" are the shares refused
// then and after, "checks_after" the checks the second ask made (a refusal kept is none).
void VerdictOnceTheLoadHasGone(benchmark::State& state, const char* shader)
{
    FreshShaders shaders(shader);
    double refusedBeside = 0.0;
    double refusedAfter = 0.0;
    double checksAfter = 0.0;
    const auto verdictOf = [](ShaderCheck& check, const ShaderSources& sources) {
        const bool started = check.request(sources) == ShaderCheck::Verdict::Pending;
        while (check.known(sources) == ShaderCheck::Verdict::Pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::make_pair(check.known(sources) != ShaderCheck::Verdict::Safe, started);
    };
    for (auto _ : state) {
        const std::optional<ShaderSources> sources = freshSources(shaders, false);
        if (!sources)
            return state.SkipWithError("the shader could not be read");
        ShaderCheck check{TARSEL_SHADER_CHECK};
        {
            std::atomic<bool> busy{true};
            std::vector<std::thread> loops;
            for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
                loops.emplace_back([&busy] {
                    while (busy.load(std::memory_order_relaxed)) {
                    }
                });
            refusedBeside += verdictOf(check, *sources).first ? 1.0 : 0.0;
            busy = false;
            for (std::thread& loop : loops)
                loop.join();
        }
        const auto [refused, checked] = verdictOf(check, *sources);
        refusedAfter += refused ? 1.0 : 0.0;
        checksAfter += checked ? 1.0 : 0.0;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["refused_beside"] = refusedBeside / iterations;
    state.counters["refused_after"] = refusedAfter / iterations;
    state.counters["checks_after"] = checksAfter / iterations;
}

} // namespace

BENCHMARK_CAPTURE(LongestPassAtFirstUse, Raymarch64, TARSEL_HEAVY_SHADERS "/ordinary/raymarch64.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(LongestPassAtFirstUse, Raymarch160, TARSEL_HEAVY_SHADERS "/ordinary/raymarch160.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(LongestPassAtFirstUse, Noise4, TARSEL_HEAVY_SHADERS "/ordinary/noise.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(LongestPassAtFirstUse, Kaleidoscope, TARSEL_HEAVY_SHADERS "/ordinary/kaleidoscope.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(LongestPassAtFirstUse, DeepFractal, TARSEL_HEAVY_SHADERS "/mandelbrot.frag")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_CAPTURE(VerdictAlone, Raymarch64, TARSEL_HEAVY_SHADERS "/ordinary/raymarch64.frag", false)->Iterations(4);
BENCHMARK_CAPTURE(VerdictAlone, Raymarch160, TARSEL_HEAVY_SHADERS "/ordinary/raymarch160.frag", false)->Iterations(4);
BENCHMARK_CAPTURE(VerdictAlone, Noise4, TARSEL_HEAVY_SHADERS "/ordinary/noise.frag", false)->Iterations(4);
BENCHMARK_CAPTURE(VerdictAlone, Kaleidoscope, TARSEL_HEAVY_SHADERS "/ordinary/kaleidoscope.frag", false)->Iterations(4);
BENCHMARK_CAPTURE(VerdictAlone, FeedbackEffect, TARSEL_HEAVY_SHADERS "/ordinary/feedback.glsl", true)->Iterations(4);
BENCHMARK_CAPTURE(VerdictAlone, Raymarch240, TARSEL_HEAVY_SHADERS "/raymarch.frag", false)->Iterations(4);
BENCHMARK_CAPTURE(VerdictAlone, Noise6, TARSEL_HEAVY_SHADERS "/clouds.frag", false)->Iterations(4);
BENCHMARK_CAPTURE(VerdictAlone, DemoPlasma, TARSEL_DEMO_SHADER, false)->Iterations(4);
BENCHMARK_CAPTURE(VerdictAlone, FontTable, TARSEL_HEAVY_SHADERS "/banner.frag", false)->Iterations(1);
BENCHMARK_CAPTURE(VerdictAlone, NestedCalls, TARSEL_HEAVY_SHADERS "/nested.frag", false)->Iterations(1);
BENCHMARK_CAPTURE(VerdictAlone, DeepFractal, TARSEL_HEAVY_SHADERS "/mandelbrot.frag", false)->Iterations(1);
// Near the bound, told as the mixer pays it: a shallower fractal; and as the single-threaded draw
// counted it: the six-octave noise.
BENCHMARK_CAPTURE(ThreeAtOnce, ShallowFractal, TARSEL_HEAVY_SHADERS "/mandelbrot.frag", "ITERATIONS = 20000",
                  "ITERATIONS = 2500")
    ->Iterations(3);
BENCHMARK_CAPTURE(ThreeAtOnce, Noise6, TARSEL_HEAVY_SHADERS "/clouds.frag", "", "")->Iterations(3);
BENCHMARK(FirstUsesBehindAScan)->Iterations(1);
BENCHMARK(FirstUseBehindACheckMadeAgainAlone)->Iterations(3);
BENCHMARK_CAPTURE(VerdictOnceTheLoadHasGone, Raymarch240, TARSEL_HEAVY_SHADERS "/raymarch.frag")->Iterations(4);
BENCHMARK_CAPTURE(VerdictOnceTheLoadHasGone, Noise6, TARSEL_HEAVY_SHADERS "/clouds.frag")->Iterations(4);

BENCHMARK_MAIN();
