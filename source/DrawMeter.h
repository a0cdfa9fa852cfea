#pragma once

#include <chrono>
#include <memory>
#include <optional>

// What one measured draw cost the renderer.
struct DrawCost {
    // The renderer's time: what the draw would take on a renderer of its own.
    std::chrono::duration<double> seconds{0.0};
    // How long it held the outputs, the machine's other work included.
    std::chrono::duration<double> held{0.0};
    // The draw built code: the first of a program, or the first in a state the program had not
    // been drawn in.
    bool built = false;
    // Of the renderer's time, what went into building the code.
    std::chrono::duration<double> building{0.0};
};

// Measures what a source's or a plane's draws cost the renderer, for the guard that stops what
// the show cannot carry. On a software renderer the draw is finished and timed; on a GPU, timer
// queries are read some passes later, once they have their answer, without waiting for it.
class DrawMeter {
public:
    DrawMeter() = default;
    DrawMeter(const DrawMeter&) = delete;
    DrawMeter& operator=(const DrawMeter&) = delete;
    virtual ~DrawMeter() = default;

    // Around the draws of one measured draw; the GL context is current.
    virtual void begin() = 0;
    virtual void end(bool built) = 0;
    // The cost of a measured draw that has its answer, once each, the oldest first; never waits.
    virtual std::optional<DrawCost> take() = 0;
    // Forgets the draws measured so far, answered or not: what earlier code cost is not new code's.
    virtual void discard()
    {
        while (take()) {
        }
    }

    // The meter for the renderer of the current context: the GPU's timer queries where it offers
    // them, finished draws on the software renderer and on a GPU without them.
    static std::unique_ptr<DrawMeter> forCurrentContext();
};
