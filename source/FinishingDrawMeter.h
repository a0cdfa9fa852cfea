#pragma once

#include "DrawMeter.h"
#include "platform/ProcessorTime.h"

#include <chrono>
#include <optional>

// The meter of a renderer without timer queries: each draw is finished and timed. The software
// renderer draws on threads that share the processors with everything else on the board: there
// the cost is the processor time of this thread (which builds the code) and that of the others
// spread over the threads that draw, and never more than the time the draw held the outputs. So a
// machine busy with other work, which stretches every draw, makes an ordinary shader no costlier,
// while a costly one is judged by its own work.
class FinishingDrawMeter : public DrawMeter {
public:
    // Asks the renderer of the current context which it is.
    FinishingDrawMeter();

    void begin() override;
    void end(bool built) override;
    std::optional<DrawCost> take() override;

    // The threads the software renderer draws on, from its own setting or one per processor; 0 for
    // a renderer whose draws are not processor time of this process.
    static int softwareRendererThreads();

private:
    int m_threads;
    std::chrono::steady_clock::time_point m_wallStart;
    platform::ProcessorTime m_processorStart;
    std::optional<DrawCost> m_cost;
};
