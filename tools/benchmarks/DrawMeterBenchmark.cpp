// What the guard's meter tells of one 1920x1080 plane under a costly effect (the production
// meter of the renderer, as the plane renderer gets it), alone and beside busy threads of this
// process, as the mixer's decoders, loaders and sound keep it busy. Busy processes beside, or a
// narrower set of processors, are made from outside:
//
//   DrawMeterBenchmark                              (in a directory that holds shaders/)
//   taskset -c 4-7 DrawMeterBenchmark
//   (for i in $(seq 8); do sh -c 'while :; do :; done' & done; DrawMeterBenchmark; kill %1 ... %8)
//
// "cost_ms" is the mean of what the meter told (the guard's allowance is 200 ms), "held_ms" how
// long the draws held the outputs, "finishes" the glFinish calls a measured draw made. The
// timer-query meter is run too where the driver offers it: its times are the GPU's.

#include "GLHelper.h"
#include "MediaPlayer.h"
#include "PlaneRenderer.h"
#include "TimerQueryDrawMeter.h"
#include "platform/SurfacelessEgl.h"
#include "../common/CountedGlFinish.h"

#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int W = MediaPlayer::IMAGE_WIDTH;
constexpr int H = MediaPlayer::IMAGE_HEIGHT;

const char* const EFFECT = "uniform int loops;\n"
                           "void extMain(inout vec4 color, vec2 coord)\n"
                           "{\n"
                           "    float v = 0.0;\n"
                           "    for (int i = 0; i < loops; ++i)\n"
                           "        v += sin(coord.x * float(i) + coord.y);\n"
                           "    color.b = fract(v);\n"
                           "}\n";

// About 150 ms a draw on an idle 8-processor machine's software renderer.
constexpr int LOOPS = 180;

class Scene {
public:
    Scene()
    {
        GLHelper::init();
        glGenTextures(1, &m_target);
        glBindTexture(GL_TEXTURE_2D, m_target);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
        std::ofstream(m_effect) << EFFECT;
    }
    ~Scene()
    {
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_target);
        std::filesystem::remove(m_effect);
    }
    const std::string& effect() const { return m_effect; }
    void bind() const
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glViewport(0, 0, W, H);
    }

private:
    platform::SurfacelessEgl m_gl;
    GLuint m_target = 0;
    GLuint m_framebuffer = 0;
    std::string m_effect = (std::filesystem::temp_directory_path() / "draw-meter-benchmark.glsl").string();
};

Scene& scene()
{
    static Scene shared;
    return shared;
}

class Busy {
public:
    explicit Busy(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(m_stop);
            });
    }
    ~Busy()
    {
        m_stop.store(true);
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

void measure(benchmark::State& state, std::unique_ptr<PlaneRenderer> renderer)
{
    Scene& s = scene();
    if (!renderer->loadShader(s.effect())) {
        state.SkipWithError("the effect did not load");
        return;
    }
    PlaneSettings plane;
    plane.shaderConfig = renderer->shaderConfig();
    std::get<IntParameter>(plane.shaderConfig.params.at("loops")).value = LOOPS;
    ScreenOptions screen;
    s.bind();
    // The first draw builds the code.
    renderer->update(plane, screen, {});
    glFinish();
    renderer->takeDrawCost();
    const Busy busy(static_cast<int>(state.range(0)));
    double cost = 0.0;
    double held = 0.0;
    long told = 0;
    const long finishesBefore = glFinishCount().load();
    long draws = 0;
    for (auto _ : state) {
        s.bind();
        renderer->update(plane, screen, {});
        ++draws;
        while (const std::optional<DrawCost> drawn = renderer->takeDrawCost()) {
            cost += drawn->seconds.count();
            held += drawn->held.count();
            ++told;
        }
    }
    const long finishesMade = glFinishCount().load() - finishesBefore;
    // A GPU's times come later; the draws not timed found every query still in flight.
    for (int poll = 0; poll < 5000 && told < draws; ++poll) {
        glFlush();
        if (const std::optional<DrawCost> drawn = renderer->takeDrawCost()) {
            cost += drawn->seconds.count();
            held += drawn->held.count();
            ++told;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    state.counters["told"] = static_cast<double>(told);
    state.counters["cost_ms"] = told ? 1000.0 * cost / static_cast<double>(told) : 0.0;
    state.counters["held_ms"] = told ? 1000.0 * held / static_cast<double>(told) : 0.0;
    state.counters["finishes"] = static_cast<double>(finishesMade) / static_cast<double>(draws);
}

void ProductionMeter(benchmark::State& state)
{
    scene();
    measure(state, std::make_unique<PlaneRenderer>());
}

void TimerQueryMeter(benchmark::State& state)
{
    scene();
    if (!TimerQueryDrawMeter::isOffered()) {
        state.SkipWithError("the driver offers no timer queries");
        return;
    }
    measure(state, std::make_unique<PlaneRenderer>(std::make_unique<TimerQueryDrawMeter>()));
}

} // namespace

BENCHMARK(ProductionMeter)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
BENCHMARK(TimerQueryMeter)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
BENCHMARK_MAIN();
