// The longest main-loop pass of a show (the real playback engine, players, renderers and checker,
// one 1920x1080 output, passes spaced as the swap at vertical blank spaces them, the driver's disk
// cache off as on a fresh board) in the cases a live coder meets:
//
// TimeLoopAMinuteIn: a generative shader whose loop count grows with iTime (free at time 0, where
//   its check draws it), triggered 60 s into the show; "stopped" tells whether the engine stopped
//   it, "passes" how many passes after the trigger's it played (at most 6 are run).
// EffectRaisedToItsMax: an effect whose int loop count (default 1, annotated max 5000) is turned up
//   to 5000 on the FX page once it draws.
// BrightnessLoopOverPlasma: an effect whose loop count follows the picture's brightness, over the
//   demo plasma (at most 20 passes are run).
// FourEffectsAtOnce: four different effects (10 octaves of noise written out), checked before, chosen
//   for four planes in one pass.
// OneShaderOnFourSlots: one shader (the same noise), checked before, triggered on four slots in one
//   pass. "steady_pass_ms" is the longest pass once nothing is built, what the draws cost alone.
// BlendModesAndSecondPicture: the passes in which a plane with an effect turns to Multiply, to Add,
//   back to the alpha blend, and gets a second picture on its other bus while its first one goes.
// SavedQualityThreeTriggers: a generative shader cheap at its default quality 1, checked so, its
//   slot saved at quality 60, triggered three times; "longest_pass_ms" over all three, "stops" the
//   messages told, "drawn" the passes it was drawn in.
// SavedWorkEffect: an effect cheap at its default work, saved at 3000 on the plane, at a start.
// BurstOfTwenty: twenty slots of different shaders pressed on four planes, ten in each of two
//   passes (a main loop held by builds lets presses pile up in a pass); "last_plays" the planes
//   that play the slot pressed last on them once the checks and builds are through.
//
//   ShowGuardBenchmark    (run in a directory that holds shaders/, e.g. the repository root)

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
#include "platform/SurfacelessEgl.h"

#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto PASS_INTERVAL = std::chrono::microseconds(16667);

const char* const TIME_LOOP = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform float iTime;
void main()
{
    float v = 0.0;
    for (int i = 0; i < int(iTime) * 40; ++i)
        v += sin(texCoord.x * float(i) + texCoord.y);
    fragColor = vec4(fract(v), 0.2, 0.4, 1.0);
}
)";

const char* const RED = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
void main() { fragColor = vec4(1.0, 0.0, 0.0, 1.0); }
)";

const char* const PARAMETER_LOOP =
    "uniform int loops; // {\"name\": \"Loops\", \"default\": 1, \"min\": 1, \"max\": 5000, \"group\": \"Heavy\"}\n"
    "void extMain(inout vec4 color, vec2 coord)\n"
    "{\n"
    "    float v = 0.0;\n"
    "    for (int i = 0; i < loops; ++i)\n"
    "        v += sin(coord.x * float(i) + coord.y);\n"
    "    color.g = fract(v);\n"
    "}\n";

const char* const BRIGHTNESS_LOOP =
    "void extMain(inout vec4 color, vec2 coord)\n"
    "{\n"
    "    float v = 0.0;\n"
    "    int count = int(dot(color.rgb, vec3(0.299, 0.587, 0.114)) * 1200.0);\n"
    "    for (int i = 0; i < count; ++i)\n"
    "        v += sin(coord.x * float(i) + coord.y);\n"
    "    color.b = fract(v);\n"
    "}\n";

const char* const QUALITY_LOOP = R"(#version 300 es
precision highp float;
in vec2 texCoord;
out vec4 fragColor;
uniform int quality; // {"name": "Quality", "default": 1, "min": 1, "max": 100}
void main()
{
    float v = 0.0;
    for (int i = 0; i < quality * 100; ++i)
        v += sin(texCoord.x * float(i) + texCoord.y);
    fragColor = vec4(fract(v), 0.3, 0.2, 1.0);
}
)";

const char* const WORK_LOOP =
    "uniform int work; // {\"name\": \"Work\", \"default\": 130, \"min\": 1, \"max\": 5000}\n"
    "void extMain(inout vec4 color, vec2 coord)\n"
    "{\n"
    "    float v = 0.0;\n"
    "    for (int i = 0; i < work; ++i)\n"
    "        v += sin(coord.x * float(i) + coord.y);\n"
    "    color.g = fract(v);\n"
    "}\n";

// Ten octaves of noise written out: an effect costly to build and cheap enough to draw.
std::string heavyEffect(int variant)
{
    std::string text = "float heavyHash(vec2 p) { p = fract(p * vec2(" + std::to_string(123.34 + variant) +
                       ", 456.21)); p += dot(p, p + 45.32); return fract(p.x * p.y); }\n"
                       "float heavyNoise(vec2 p) { vec2 i = floor(p); vec2 f = fract(p); vec2 u = f * f * (3.0 - 2.0 * f);\n"
                       "    return mix(mix(heavyHash(i), heavyHash(i + vec2(1.0, 0.0)), u.x),\n"
                       "               mix(heavyHash(i + vec2(0.0, 1.0)), heavyHash(i + vec2(1.0, 1.0)), u.x), u.y); }\n"
                       "void extMain(inout vec4 color, vec2 coord)\n{\n    float v = 0.0;\n    vec2 p = coord * 4.0;\n";
    for (int octave = 0; octave < 10; ++octave) {
        text += "    v += heavyNoise(p + vec2(sin(v * " + std::to_string(1.0 + 0.1 * octave) + "), cos(v))) * " +
                std::to_string(1.0 / (2 << (octave % 6))) + ";\n";
        text += "    p = mat2(0.8, 0.6, -0.6, 0.8) * p * " + std::to_string(2.0 + 0.01 * octave) + ";\n";
    }
    return text + "    color.rgb = mix(color.rgb, vec3(v), 0.5);\n}\n";
}

// The same noise as a generative shader.
std::string heavyShader()
{
    return "#version 300 es\nprecision highp float;\nin vec2 texCoord;\nout vec4 fragColor;\n" + heavyEffect(0) +
           "void main()\n{\n    vec4 color = vec4(0.2, 0.4, 0.6, 1.0);\n    extMain(color, texCoord);\n"
           "    fragColor = color;\n}\n";
}

struct NoDriverCache {
    NoDriverCache() { setenv("MESA_SHADER_CACHE_DISABLE", "true", 1); }
};

struct Context {
    NoDriverCache noCache;
    platform::SurfacelessEgl gl;
};

Context& context()
{
    static Context shared;
    return shared;
}

// Files of this run, under names of their own.
class Files {
public:
    Files() : m_folder(fs::temp_directory_path() / ("show-guard-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(m_folder);
    }
    ~Files()
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = (m_folder / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    fs::path m_folder;
};

// One show: the engine on one 1920x1080 output, a checker of its own.
class Show {
public:
    Show() : m_deviceController(m_bus, m_registry), m_engine(m_registry, m_bus, m_deviceController, m_factory, m_check)
    {
        Settings& settings = m_registry.settings();
        settings.isHdmiOutputReady = true;
        settings.hdmiOutputs[0].name = "HDMI-A-1";
        settings.hdmiOutputs[0].connected = true;
        settings.fadeTime = 0.0f;
        m_bus.subscribe<PlaybackEvent>([this](const PlaybackEvent& event) { messages.push_back(event.message); });
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 1920, 1080);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        m_engine.initialize();
        m_start = Clock::now();
    }
    ~Show()
    {
        m_engine.finalize();
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_texture);
    }

    // One pass, with what happens before it; the show's clock runs from the given time.
    Clock::duration pass(const std::function<void()>& before = {})
    {
        const auto begin = Clock::now();
        m_registry.settings().currentTime =
            showTime + std::chrono::duration<float>(begin - m_start).count();
        if (before)
            before();
        m_engine.update(1.0f / 60.0f);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glViewport(0, 0, 1920, 1080);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        m_engine.renderPlane(m_registry.settings().hdmiOutputs[0]);
        glFinish();
        const Clock::duration took = Clock::now() - begin;
        longest = std::max(longest, took);
        std::this_thread::sleep_until(begin + PASS_INTERVAL);
        return took;
    }

    void check(const ShaderFiles& files)
    {
        if (const std::optional<ShaderSources> sources = ShaderSources::read(files))
            m_check.check(*sources, {});
    }
    void start(int slot, int plane, const std::string& file)
    {
        stage(slot, plane, file);
        trigger(slot);
    }
    void stage(int slot, int plane, const std::string& file, const ShaderConfig& saved = {})
    {
        auto config = std::make_unique<ShaderInputConfig>();
        config->fileName = file;
        config->planeId = plane;
        config->shaderConfig = saved;
        m_registry.inputMappings().stageInputConfig(slot, std::move(config));
    }
    void trigger(int slot) { m_bus.publish(MediaSlotEvent(slot, true)); }
    void restart()
    {
        m_engine.finalize();
        m_engine.initialize();
    }
    void chooseEffect(int plane, const std::string& file)
    {
        m_registry.planes()[static_cast<size_t>(plane)].extShaderFilename = file;
        m_bus.publish(EffectShaderEvent(plane));
    }
    bool awaits() const { return m_engine.awaitsChecks(); }
    bool playing(int slot) { return m_registry.inputMappings().getInputConfig(slot, true) != nullptr; }
    bool hasPicture(int slot)
    {
        const InputConfig* active = m_registry.inputMappings().getInputConfig(slot, true);
        if (!active)
            return false;
        const PlaneMixer2& mixer = m_engine.planeMixer(active->planeId);
        for (int bus = 0; bus < 2; ++bus)
            if (mixer.getBus(bus).slotId == slot && mixer.getBus(bus).hasPicture)
                return true;
        return false;
    }
    bool hasGroup(int plane, const std::string& group)
    {
        return m_registry.planes()[static_cast<size_t>(plane)].shaderConfig.groups.contains(group);
    }
    PlaneSettings& plane(int id) { return m_registry.planes()[static_cast<size_t>(id)]; }
    // Passes until the condition holds, at most the given number.
    int passesUntil(const std::function<bool()>& done, int most)
    {
        int count = 0;
        while (count < most && !done()) {
            pass();
            ++count;
        }
        return count;
    }

    float showTime = 0.0f;
    Clock::duration longest{};
    std::vector<std::string> messages;

private:
    Registry m_registry{Registry::Options{false, false}};
    EventBus m_bus;
    DeviceController m_deviceController;
    PlaybackFactory m_factory;
    ShaderCheck m_check{TARSEL_SHADER_CHECK};
    PlaybackOperator m_engine;
    Clock::time_point m_start;
    GLuint m_texture = 0;
    GLuint m_framebuffer = 0;
};

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

bool ready(benchmark::State& state)
{
    if (!context().gl.isCurrent()) {
        state.SkipWithError(context().gl.error().c_str());
        return false;
    }
    if (!fs::exists("shaders/pass.vert")) {
        state.SkipWithError("run from a directory that holds shaders/");
        return false;
    }
    return true;
}

// Whether the show still carries the source: it plays, and no message said otherwise.
void report(benchmark::State& state, const Show& show, Clock::duration longest, int passes)
{
    state.counters["longest_pass_ms"] = milliseconds(longest);
    state.counters["passes"] = passes;
    state.counters["stopped"] = show.messages.empty() ? 0.0 : 1.0;
}

// The longest of a few passes once nothing new is built: what the show's draws cost alone.
double steadyPass(Show& show)
{
    for (int i = 0; i < 3; ++i)
        show.pass();
    show.longest = {};
    for (int i = 0; i < 5; ++i)
        show.pass();
    return milliseconds(show.longest);
}

void TimeLoopAMinuteIn(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        const std::string shader = files.write("time-loop.frag", TIME_LOOP);
        Show show;
        show.check(ShaderFiles::generative(shader));
        show.showTime = 60.0f;
        show.longest = {};
        int passes = 0;
        show.pass([&] { show.start(0, 0, shader); });
        for (; passes < 6 && show.playing(0); ++passes)
            show.pass();
        report(state, show, show.longest, passes);
    }
}

void EffectRaisedToItsMax(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        const std::string red = files.write("red.frag", RED);
        const std::string effect = files.write("loops.glsl", PARAMETER_LOOP);
        Show show;
        show.check(ShaderFiles::generative(red));
        show.check(ShaderFiles::planeEffect(effect));
        show.pass([&] {
            show.start(0, 0, red);
            show.chooseEffect(0, effect);
        });
        show.passesUntil([&] { return show.hasGroup(0, "Heavy"); }, 60);
        show.pass();
        std::get<IntParameter>(show.plane(0).shaderConfig.params.at("loops")).value = 5000;
        show.longest = {};
        int passes = 0;
        for (; passes < 4 && show.hasGroup(0, "Heavy"); ++passes)
            show.pass();
        report(state, show, show.longest, passes);
    }
}

void BrightnessLoopOverPlasma(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        const std::string plasma = fs::absolute("shaders/demo/generative/plasma.frag").string();
        const std::string effect = files.write("brightness.glsl", BRIGHTNESS_LOOP);
        Show show;
        show.check(ShaderFiles::generative(plasma));
        show.check(ShaderFiles::planeEffect(effect));
        show.pass([&] {
            show.start(0, 0, plasma);
            show.chooseEffect(0, effect);
        });
        show.passesUntil([&] { return show.hasPicture(0) && !show.plane(0).extShaderFilename.empty(); }, 60);
        show.longest = {};
        int passes = 0;
        for (; passes < 20 && show.messages.empty(); ++passes)
            show.pass();
        report(state, show, show.longest, passes);
    }
}

void FourEffectsAtOnce(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        const std::string red = files.write("red.frag", RED);
        Show show;
        show.check(ShaderFiles::generative(red));
        std::vector<std::string> effects;
        for (int plane = 0; plane < 4; ++plane) {
            effects.push_back(files.write("heavy" + std::to_string(plane) + ".glsl", heavyEffect(plane)));
            show.check(ShaderFiles::planeEffect(effects.back()));
            show.start(plane, plane, red);
        }
        show.passesUntil([&] { return show.hasPicture(0) && show.hasPicture(3); }, 60);
        for (int i = 0; i < 3; ++i)
            show.pass();
        show.longest = {};
        show.pass([&] {
            for (int plane = 0; plane < 4; ++plane)
                show.chooseEffect(plane, effects[static_cast<size_t>(plane)]);
        });
        const int passes = 1 + show.passesUntil([&] { return !show.awaits(); }, 60);
        report(state, show, show.longest, passes);
        state.counters["steady_pass_ms"] = steadyPass(show);
    }
}

void OneShaderOnFourSlots(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        const std::string noise = files.write("noise.frag", heavyShader());
        Show show;
        show.check(ShaderFiles::generative(noise));
        show.pass();
        show.longest = {};
        show.pass([&] {
            for (int slot = 0; slot < 4; ++slot)
                show.start(slot, slot, noise);
        });
        const auto allShown = [&] {
            for (int slot = 0; slot < 4; ++slot)
                if (!show.hasPicture(slot))
                    return false;
            return true;
        };
        const int passes = 1 + show.passesUntil(allShown, 60);
        report(state, show, show.longest, passes);
        state.counters["steady_pass_ms"] = steadyPass(show);
    }
}

void BlendModesAndSecondPicture(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        const std::string red = files.write("red.frag", RED);
        const std::string effect = files.write("heavy.glsl", heavyEffect(9));
        Show show;
        show.check(ShaderFiles::generative(red));
        show.check(ShaderFiles::planeEffect(effect));
        show.pass([&] {
            show.start(0, 0, red);
            show.chooseEffect(0, effect);
        });
        show.passesUntil([&] { return show.hasPicture(0) && !show.plane(0).shaderConfig.params.empty(); }, 60);
        for (int i = 0; i < 3; ++i)
            show.pass();
        const auto longestOf = [&](const std::function<void()>& change) {
            show.longest = {};
            show.pass(change);
            for (int i = 0; i < 4; ++i)
                show.pass();
            return milliseconds(show.longest);
        };
        state.counters["multiply_ms"] = longestOf([&] { show.plane(0).blendMode = PlaneSettings::BM_Multiply; });
        state.counters["add_ms"] = longestOf([&] { show.plane(0).blendMode = PlaneSettings::BM_Add; });
        state.counters["alpha_again_ms"] = longestOf([&] { show.plane(0).blendMode = PlaneSettings::BM_Alpha; });
        state.counters["second_picture_first_gone_ms"] = longestOf([&] { show.start(1, 0, red); });
        state.counters["stopped"] = show.messages.empty() ? 0.0 : 1.0;
    }
}

ShaderConfig savedInt(const char* uniform, int value, int defaultValue, int max)
{
    IntParameter parameter(uniform, value, 1, max, 1);
    parameter.defaultValue = defaultValue;
    ShaderConfig config;
    config.params[uniform] = parameter;
    return config;
}

int count(const std::vector<std::string>& messages, const std::string& message)
{
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

void SavedQualityThreeTriggers(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        const std::string shader = files.write("quality.frag", QUALITY_LOOP);
        Show show;
        show.check(ShaderFiles::generative(shader));
        // As the settings file gives it: the performer's presses do not stage it again.
        show.stage(0, 0, shader, savedInt("quality", 60, 1, 100));
        show.longest = {};
        int drawn = 0;
        for (int trigger = 0; trigger < 3; ++trigger) {
            show.pass([&] { show.trigger(0); });
            for (int i = 0; i < 600 && (show.awaits() || show.playing(0)) && drawn < 120 * (trigger + 1); ++i) {
                show.pass();
                drawn += show.hasPicture(0) ? 1 : 0;
            }
            // Still playing: the next press would stop it, not start it.
            if (show.playing(0))
                show.pass([&] { show.trigger(0); });
            show.pass();
        }
        state.counters["longest_pass_ms"] = milliseconds(show.longest);
        state.counters["too_slow"] = count(show.messages, "Shader too slow");
        state.counters["refused"] = count(show.messages, "Shader not supported");
        state.counters["drawn"] = drawn;
    }
}

void SavedWorkEffect(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        const std::string red = files.write("red.frag", RED);
        const std::string effect = files.write("work.glsl", WORK_LOOP);
        Show show;
        show.check(ShaderFiles::generative(red));
        show.check(ShaderFiles::planeEffect(effect));
        show.plane(0).extShaderFilename = effect;
        show.plane(0).shaderConfig = savedInt("work", 3000, 130, 5000);
        show.restart();
        show.longest = {};
        show.pass([&] { show.start(0, 0, red); });
        const int passes = show.passesUntil([&] { return !show.awaits() && show.hasPicture(0); }, 120);
        for (int i = 0; i < 10 && show.messages.empty(); ++i)
            show.pass();
        report(state, show, show.longest, passes);
        state.counters["kept_in_settings"] = show.plane(0).extShaderFilename == effect ? 1.0 : 0.0;
    }
}

void BurstOfTwenty(benchmark::State& state)
{
    if (!ready(state))
        return;
    for (auto _ : state) {
        QuietStdout quiet;
        Files files;
        Show show;
        for (int slot = 0; slot < 20; ++slot) {
            const std::string shader = files.write("burst" + std::to_string(slot) + ".frag",
                                                   std::string(RED) + "// " + std::to_string(slot) + "\n");
            show.stage(slot, slot % 4, shader);
        }
        for (int first = 0; first < 20; first += 10) {
            show.pass([&] {
                for (int slot = first; slot < first + 10; ++slot)
                    show.trigger(slot);
            });
        }
        show.passesUntil([&] { return !show.awaits(); }, 6000);
        show.pass();
        int lastPlays = 0;
        for (int plane = 0; plane < 4; ++plane)
            lastPlays += show.hasPicture(16 + plane) ? 1 : 0;
        state.counters["last_plays"] = lastPlays;
        state.counters["refusals"] = count(show.messages, "Shader not supported");
    }
}

} // namespace

BENCHMARK(TimeLoopAMinuteIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(EffectRaisedToItsMax)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BrightnessLoopOverPlasma)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(FourEffectsAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(OneShaderOnFourSlots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BlendModesAndSecondPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(SavedQualityThreeTriggers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(SavedWorkEffect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BurstOfTwenty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
