#pragma once

#include "DrawMeter.h"

#include <GLES3/gl3.h>

#include <array>
#include <deque>
#include <optional>
#include <vector>

// The meter of a GPU with timer queries: each draw is timed on the GPU as it runs, and its time
// read a pass or more later, once the GPU has it, so the processor never waits for the GPU for
// the guard's sake. Times arrive in the order of the draws. What a draw took is what it held the
// outputs; building its code happens on the processor before the GPU runs it, which the check
// and the build budget bound, so no draw tells building time. A time the GPU cannot vouch for
// (its clock was disjoint: a change of frequency, a reset) is dropped, as are the times of draws
// still in flight when the program changed.
class TimerQueryDrawMeter : public DrawMeter {
public:
    // A GPU runs a few passes behind; a draw while every query is still in flight is not timed.
    static constexpr size_t QUERIES = 8;

    // Needs the timer queries of the current context (isOffered).
    TimerQueryDrawMeter();
    ~TimerQueryDrawMeter() override;

    void begin() override;
    void end(bool built) override;
    std::optional<DrawCost> take() override;
    void discard() override;

    // The current context's driver offers timer queries, and their entry points were found.
    static bool isOffered();

private:
    struct Timed {
        GLuint query = 0;
        bool built = false;
        bool dropped = false;
    };

    std::array<GLuint, QUERIES> m_queries{};
    std::vector<GLuint> m_free;
    // Oldest first.
    std::deque<Timed> m_inFlight;
    std::optional<GLuint> m_running;
};
