#include "FinishingDrawMeter.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <string>
#include <thread>

namespace {

// llvmpipe starts no more rasterizer threads than this.
constexpr int MAX_SOFTWARE_THREADS = 16;

} // namespace

FinishingDrawMeter::FinishingDrawMeter() : m_threads(softwareRendererThreads()) {}

int FinishingDrawMeter::softwareRendererThreads()
{
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer || !std::strstr(renderer, "llvmpipe"))
        return 0;
    int threads = static_cast<int>(std::thread::hardware_concurrency());
    if (const char* setting = std::getenv("LP_NUM_THREADS"))
        threads = std::atoi(setting);
    // Without threads of its own it draws on the caller's.
    return std::clamp(threads, 1, MAX_SOFTWARE_THREADS);
}

void FinishingDrawMeter::begin()
{
    // What was drawn before is not this draw's cost.
    glFinish();
    m_wallStart = std::chrono::steady_clock::now();
    m_processorStart = platform::processorTime();
}

void FinishingDrawMeter::end(bool built)
{
    glFinish();
    const std::chrono::duration<double> held = std::chrono::steady_clock::now() - m_wallStart;
    std::chrono::duration<double> cost = held;
    // The code is built on this thread.
    std::chrono::duration<double> own = held;
    if (m_threads > 0) {
        const platform::ProcessorTime now = platform::processorTime();
        own = now.thread - m_processorStart.thread;
        const std::chrono::duration<double> others = (now.process - m_processorStart.process) - own;
        cost = std::min(held, own + others / m_threads);
    }
    m_cost = DrawCost{cost, held, built, built ? std::min(own, cost) : std::chrono::duration<double>{0.0}};
}

std::optional<DrawCost> FinishingDrawMeter::take()
{
    return std::exchange(m_cost, std::nullopt);
}
