#include "ShaderVerdicts.h"

#include <algorithm>

ShaderVerdicts::Verdict ShaderVerdicts::find(const std::string& digest) const
{
    const auto entry = m_entries.find(digest);
    return entry == m_entries.end() ? Verdict::Unknown : entry->second.verdict;
}

void ShaderVerdicts::setPending(const std::string& digest)
{
    m_entries[digest] = Entry{};
}

void ShaderVerdicts::record(const std::string& digest, bool safe)
{
    m_entries[digest] = Entry{safe ? Verdict::Safe : Verdict::Unsafe, std::nullopt};
}

void ShaderVerdicts::recordCostly(const std::string& digest, size_t load)
{
    Entry& entry = m_entries[digest];
    entry.verdict = Verdict::Unsafe;
    entry.costLoad = std::min(load, entry.costLoad.value_or(load));
}

std::optional<size_t> ShaderVerdicts::costLoad(const std::string& digest) const
{
    const auto entry = m_entries.find(digest);
    if (entry == m_entries.end() || entry->second.verdict != Verdict::Unsafe)
        return std::nullopt;
    return entry->second.costLoad;
}

bool ShaderVerdicts::isCostlyUnderMoreLoad(const std::string& digest, size_t load) const
{
    const std::optional<size_t> then = costLoad(digest);
    return then && isCalmer(load, *then);
}

void ShaderVerdicts::setPendingAgain(const std::string& digest, size_t load)
{
    Entry& entry = m_entries[digest];
    entry.verdict = Verdict::Pending;
    if (entry.costLoad)
        entry.costLoad = std::min(load, *entry.costLoad);
}

void ShaderVerdicts::forget(const std::string& digest)
{
    const auto entry = m_entries.find(digest);
    if (entry != m_entries.end() && entry->second.verdict == Verdict::Pending)
        m_entries.erase(entry);
}

bool ShaderVerdicts::isCalmer(size_t now, size_t then)
{
    return now < then && now * 4 <= then * 3;
}
