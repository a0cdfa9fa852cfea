#pragma once

#include "ShaderFiles.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

// A file as it is now: a file that changes gets another stamp.
struct FileStamp {
    bool exists = false;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const FileStamp&) const = default;

    // From the file's own status (links followed), to the nanosecond.
    static FileStamp of(const std::string& path);
};

// The stamps of a program's vertex, fragment and effect file, in that order.
using ShaderStamps = std::array<FileStamp, 3>;

// What the checks found out about programs, one entry per set of files: the verdict holds for the
// files as they were stamped, and a file that changed since is unknown again.
class ShaderVerdicts {
public:
    enum class Verdict { Unknown, Pending, Safe, Unsafe };

    static ShaderStamps stampsOf(const ShaderFiles& files);

    Verdict find(const ShaderFiles& files, const ShaderStamps& stamps) const;
    // A check of the files as stamped has started; it replaces whatever was known of them.
    void setPending(const ShaderFiles& files, const ShaderStamps& stamps);
    // The check of the files as stamped ended; the result of a check of an older version, which a
    // newer one has replaced since, is dropped.
    void record(const ShaderFiles& files, const ShaderStamps& stamps, bool safe);
    // The check of the files as stamped ended without a verdict.
    void forget(const ShaderFiles& files, const ShaderStamps& stamps);

private:
    struct Entry {
        ShaderStamps stamps;
        Verdict verdict = Verdict::Unknown;
    };

    // Paths as the same file, however the callers spell them ("a//b", "a/./b").
    static ShaderFiles keyOf(const ShaderFiles& files);

    std::map<ShaderFiles, Entry> m_entries;
};
