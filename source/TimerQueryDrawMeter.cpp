/*
 * Times draws with a fixed pool of GPU timer queries. begin takes a free query and starts it, end
 * stops it and queues it as in flight, and take, polled later, reads the oldest queries once their
 * results are available and returns each to the pool. discard marks every queued time to be thrown
 * away when it is read.
 */
#include "TimerQueryDrawMeter.h"

#include "GLHelper.h"

#include <GLES2/gl2ext.h>

#include <chrono>

TimerQueryDrawMeter::TimerQueryDrawMeter()
{
    GLHelper::glGenQueriesEXTFunc(static_cast<GLsizei>(m_queries.size()), m_queries.data());
    // Reversed so that the back, which begin takes first, hands out the queries in the order they
    // were generated.
    m_free.assign(m_queries.rbegin(), m_queries.rend());
}

TimerQueryDrawMeter::~TimerQueryDrawMeter()
{
    GLHelper::glDeleteQueriesEXTFunc(static_cast<GLsizei>(m_queries.size()), m_queries.data());
}

bool TimerQueryDrawMeter::isOffered()
{
    return GLHelper::hasTimerQueries();
}

void TimerQueryDrawMeter::begin()
{
    m_running.reset();
    // With every query in flight this draw stays untimed, and end then does nothing because
    // m_running is empty.
    if (m_free.empty())
        return;
    m_running = m_free.back();
    m_free.pop_back();
    GLHelper::glBeginQueryEXTFunc(GL_TIME_ELAPSED_EXT, *m_running);
}

void TimerQueryDrawMeter::end(bool built)
{
    if (!m_running)
        return;
    GLHelper::glEndQueryEXTFunc(GL_TIME_ELAPSED_EXT);
    m_inFlight.push_back(Timed{*m_running, built});
    m_running.reset();
}

std::optional<DrawCost> TimerQueryDrawMeter::take()
{
    while (!m_inFlight.empty()) {
        const GLuint query = m_inFlight.front().query;
        GLuint available = GL_FALSE;
        GLHelper::glGetQueryObjectuivEXTFunc(query, GL_QUERY_RESULT_AVAILABLE_EXT, &available);
        // Only the oldest query is polled; stopping at the first unfinished one keeps times in
        // draw order.
        if (available == GL_FALSE)
            return std::nullopt;
        // Asking clears it: every time in flight when it was set may span the disjoint moment.
        GLint disjoint = GL_FALSE;
        glGetIntegerv(GL_GPU_DISJOINT_EXT, &disjoint);
        if (disjoint != GL_FALSE)
            discard();
        GLuint64 elapsed = 0;
        GLHelper::glGetQueryObjectui64vEXTFunc(query, GL_QUERY_RESULT_EXT, &elapsed);
        const Timed timed = m_inFlight.front();
        m_inFlight.pop_front();
        // The query goes back to the pool even when its time is dropped.
        m_free.push_back(query);
        if (timed.dropped)
            continue;
        const std::chrono::duration<double> seconds = std::chrono::nanoseconds(elapsed);
        return DrawCost{seconds, seconds, timed.built, std::chrono::duration<double>{0.0}};
    }
    return std::nullopt;
}

void TimerQueryDrawMeter::discard()
{
    for (Timed& timed : m_inFlight)
        timed.dropped = true;
}
