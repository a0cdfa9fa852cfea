#include "MediaVerdicts.h"

std::optional<MediaCheckAnswer> MediaVerdicts::find(const FileStamps& stamps) const
{
    const auto found = m_verdicts.find(stamps);
    if (found == m_verdicts.end())
        return std::nullopt;
    return found->second;
}

void MediaVerdicts::record(const FileStamps& stamps, const MediaCheckAnswer& answer)
{
    if (m_verdicts.insert_or_assign(stamps, answer).second)
        m_order.push_back(stamps);
    while (m_order.size() > MAX_VERDICTS) {
        m_verdicts.erase(m_order.front());
        m_order.pop_front();
    }
}
