/*
 * Keeps one Entry per sources digest, moving it from pending to a check's verdict. A refusal for
 * cost keeps the lowest load it was made under. A judgement again runs through setPendingAgain and
 * then recordCostly or forget: judgingAgain marks it, and judgedAgainUnder limits how often one is
 * allowed.
 */
#include "ShaderVerdicts.h"

#include <algorithm>
#include <utility>

ShaderVerdicts::Verdict ShaderVerdicts::find(const std::string& digest) const
{
    const auto entry = m_entries.find(digest);
    return entry == m_entries.end() ? Verdict::Unknown : entry->second.verdict;
}

void ShaderVerdicts::setPending(const std::string& digest)
{
    // A fresh Entry is pending, with any earlier cost load and record of a judgement again
    // cleared.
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
    // A second refusal for cost keeps the lower load: refused at 6, then at 4, gives 4.
    entry.costLoad = std::min(load, entry.costLoad.value_or(load));
    if (std::exchange(entry.judgingAgain, false))
        entry.judgedAgainUnder = load;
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
    // judgingAgain is set only over an earlier refusal for cost, so forget can return such an
    // entry to its refusal.
    entry.judgingAgain = entry.costLoad.has_value();
    if (entry.costLoad)
        entry.costLoad = std::min(load, *entry.costLoad);
}

bool ShaderVerdicts::mayBeJudgedAgain(const std::string& digest, int processors) const
{
    const auto entry = m_entries.find(digest);
    if (entry == m_entries.end() || entry->second.verdict != Verdict::Unsafe || !entry->second.costLoad)
        return false;
    const std::optional<size_t>& last = entry->second.judgedAgainUnder;
    return !last || isBusyByAWideMargin(*last, processors);
}

void ShaderVerdicts::forget(const std::string& digest)
{
    const auto entry = m_entries.find(digest);
    if (entry == m_entries.end() || entry->second.verdict != Verdict::Pending)
        return;
    // What the judgement again did not tell leaves the refusal as it was.
    if (entry->second.judgingAgain) {
        entry->second.verdict = Verdict::Unsafe;
        entry->second.judgingAgain = false;
        return;
    }
    m_entries.erase(entry);
}

bool ShaderVerdicts::isCalmer(size_t now, size_t then)
{
    // With then 8, now must be 6 or less; with then 4, 3 or less; with then 0, it never is.
    return now < then && now * 4 <= then * 3;
}

bool ShaderVerdicts::isBusyByAWideMargin(size_t load, int processors)
{
    // With 4 processors that is a load of 8 or more; a count below 1 counts as 1.
    return load >= 2 * static_cast<size_t>(std::max(processors, 1));
}
