#include "ShaderVerdicts.h"

ShaderVerdicts::Verdict ShaderVerdicts::find(const std::string& digest) const
{
    const auto entry = m_entries.find(digest);
    return entry == m_entries.end() ? Verdict::Unknown : entry->second;
}

void ShaderVerdicts::setPending(const std::string& digest)
{
    m_entries[digest] = Verdict::Pending;
}

void ShaderVerdicts::record(const std::string& digest, bool safe)
{
    m_entries[digest] = safe ? Verdict::Safe : Verdict::Unsafe;
}

void ShaderVerdicts::forget(const std::string& digest)
{
    const auto entry = m_entries.find(digest);
    if (entry != m_entries.end() && entry->second == Verdict::Pending)
        m_entries.erase(entry);
}
