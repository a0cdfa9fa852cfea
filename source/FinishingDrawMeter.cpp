#include "FinishingDrawMeter.h"

#include "platform/ProcessorTime.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// How llvmpipe names its rasterizer threads ("llvmpipe-0" and on); its other threads, for compute
// shaders and the disk cache, take no part in a draw.
constexpr const char* RASTERIZER_PREFIX = "llvmpipe-";

} // namespace

FinishingDrawMeter::FinishingDrawMeter()
    : m_software(isSoftwareRenderer(reinterpret_cast<const char*>(glGetString(GL_RENDERER))))
{
}

bool FinishingDrawMeter::isSoftwareRenderer(const char* renderer)
{
    return renderer && std::strstr(renderer, "llvmpipe");
}

FinishingDrawMeter::Seconds FinishingDrawMeter::rendererTime(const SoftwareDraw& draw)
{
    // More rasterizers than processors take turns; fewer leave processors to the rest.
    const int atOnce = std::max(1, std::min(draw.rasterizerThreads, draw.processors));
    return std::min(draw.held, draw.own + draw.rasterizers / atOnce);
}

void FinishingDrawMeter::begin()
{
    // What was drawn before is not this draw's cost.
    glFinish();
    // The rasterizers start with the context: a draw that found one gone looks for them again.
    if (m_software && !m_rasterizers)
        m_rasterizers = platform::threadsNamed(RASTERIZER_PREFIX);
    m_rasterizersStart = rasterizerTime();
    m_ownStart = platform::threadProcessorTime();
    m_wallStart = std::chrono::steady_clock::now();
}

void FinishingDrawMeter::end(bool built)
{
    glFinish();
    const Seconds held = std::chrono::steady_clock::now() - m_wallStart;
    const Seconds own = platform::threadProcessorTime() - m_ownStart;
    const std::optional<Seconds> rasterizers = rasterizerTime();
    if (!rasterizers)
        m_rasterizers.reset();
    if (!m_software || !rasterizers || !m_rasterizersStart) {
        // The code is built on this thread, whose share of the draw is not known.
        m_cost = DrawCost{held, held, built, built ? held : Seconds{0.0}};
        return;
    }
    const SoftwareDraw draw{held, own, *rasterizers - *m_rasterizersStart, static_cast<int>(m_rasterizers->size()),
                            platform::usableProcessors()};
    const Seconds cost = rendererTime(draw);
    m_cost = DrawCost{cost, held, built, built ? std::min(own, cost) : Seconds{0.0}};
}

std::optional<DrawCost> FinishingDrawMeter::take()
{
    return std::exchange(m_cost, std::nullopt);
}

std::optional<FinishingDrawMeter::Seconds> FinishingDrawMeter::rasterizerTime() const
{
    if (!m_rasterizers)
        return std::nullopt;
    Seconds sum{0.0};
    for (const int thread : *m_rasterizers) {
        const std::optional<std::chrono::nanoseconds> time = platform::threadProcessorTime(thread);
        if (!time)
            return std::nullopt;
        sum += *time;
    }
    return sum;
}
