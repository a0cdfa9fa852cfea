/*
 * Turns a run of equal failures into one opening line and one closing line with a count.
 */
#include "FailureState.h"

#include <cinttypes>

void FailureState::failed(const std::string& message)
{
    // Repeats only count: three equal failures print the message once, then "ended, 3 times in
    // all" when it ends.
    if (isFailing() && message == m_message) {
        ++m_count;
        return;
    }
    ended();
    std::fprintf(m_stream, "%s\n", message.c_str());
    m_message = message;
    m_count = 1;
}

void FailureState::ended()
{
    if (!isFailing())
        return;
    std::fprintf(m_stream, "%s ended, %" PRIu64 " times in all\n", m_message.c_str(), m_count);
    m_message.clear();
    m_count = 0;
}
