#include "ShaderVerdicts.h"

#include <filesystem>

#include <sys/stat.h>

namespace {

int64_t nanoseconds(const timespec& time)
{
    return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

std::string normal(const std::string& path)
{
    return path.empty() ? path : std::filesystem::path(path).lexically_normal().string();
}

} // namespace

FileStamp FileStamp::of(const std::string& path)
{
    struct stat status = {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0)
        return {};
    return {true, static_cast<uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

ShaderStamps ShaderVerdicts::stampsOf(const ShaderFiles& files)
{
    return {FileStamp::of(files.vertex), FileStamp::of(files.fragment), FileStamp::of(files.effect)};
}

ShaderFiles ShaderVerdicts::keyOf(const ShaderFiles& files)
{
    return {normal(files.vertex), normal(files.fragment), normal(files.effect)};
}

ShaderVerdicts::Verdict ShaderVerdicts::find(const ShaderFiles& files, const ShaderStamps& stamps) const
{
    const auto entry = m_entries.find(keyOf(files));
    if (entry == m_entries.end() || entry->second.stamps != stamps)
        return Verdict::Unknown;
    return entry->second.verdict;
}

void ShaderVerdicts::setPending(const ShaderFiles& files, const ShaderStamps& stamps)
{
    m_entries[keyOf(files)] = {stamps, Verdict::Pending};
}

void ShaderVerdicts::record(const ShaderFiles& files, const ShaderStamps& stamps, bool safe)
{
    const auto entry = m_entries.find(keyOf(files));
    if (entry != m_entries.end() && entry->second.stamps == stamps)
        entry->second.verdict = safe ? Verdict::Safe : Verdict::Unsafe;
}

void ShaderVerdicts::forget(const ShaderFiles& files, const ShaderStamps& stamps)
{
    const auto entry = m_entries.find(keyOf(files));
    if (entry != m_entries.end() && entry->second.stamps == stamps)
        m_entries.erase(entry);
}
