#pragma once

#include "DrawMeter.h"

#include <chrono>
#include <optional>
#include <vector>

// The meter of a renderer whose wall time is not its own: each draw is finished and timed. The
// software renderer draws on rasterizer threads of its own that share the processors with
// everything else on the board, the mixer's decoders, loaders and sound included: there the cost is
// the processor time of the drawing thread (which builds the code) and that of the rasterizer
// threads, spread over as many of them as can run at once on the processors the mixer may use, and
// never more than the time the draw held the outputs. So other work, in the mixer or beside it,
// which stretches every draw, makes an ordinary shader no costlier, while a costly one is judged
// by its own work. A GPU without timer queries is judged by the time its draws held the outputs.
class FinishingDrawMeter : public DrawMeter {
public:
    using Seconds = std::chrono::duration<double>;

    // What one finished draw on the software renderer was seen to take.
    struct SoftwareDraw {
        // Wall time, from the draw's start to its finish.
        Seconds held{0.0};
        // Processor time of the thread that drew.
        Seconds own{0.0};
        // Processor time of the rasterizer threads, all told.
        Seconds rasterizers{0.0};
        int rasterizerThreads = 0;
        // The processors the mixer may run on.
        int processors = 1;
    };

    // Asks the renderer of the current context which it is; its rasterizer threads are looked for
    // at the first draw.
    FinishingDrawMeter();

    void begin() override;
    void end(bool built) override;
    std::optional<DrawCost> take() override;

    // What the draw would take on a renderer of its own.
    static Seconds rendererTime(const SoftwareDraw& draw);
    // Whether the named renderer draws on the processors, whose wall time other work stretches.
    static bool isSoftwareRenderer(const char* renderer);

private:
    // The rasterizers' processor time so far, all told; empty when they are not known or one of
    // them has gone (the next draw looks for them again).
    std::optional<Seconds> rasterizerTime() const;

    bool m_software;
    // Empty while the rasterizer threads are not known: the draw is then judged by its wall time.
    std::optional<std::vector<int>> m_rasterizers;
    std::chrono::steady_clock::time_point m_wallStart;
    Seconds m_ownStart{0.0};
    std::optional<Seconds> m_rasterizersStart;
    std::optional<DrawCost> m_cost;
};
