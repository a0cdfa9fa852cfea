#pragma once

#include <map>
#include <string>

// What the checks found out about programs, one entry per content: the digest of the sources
// (ShaderSources::digest), so that a verdict holds for those bytes wherever they come from, and
// a file whose bytes changed is unknown again however its names, sizes and times look.
class ShaderVerdicts {
public:
    enum class Verdict { Unknown, Pending, Safe, Unsafe };

    Verdict find(const std::string& digest) const;
    // A check of these sources has started.
    void setPending(const std::string& digest);
    // The check ended with a verdict about the sources themselves.
    void record(const std::string& digest, bool safe);
    // The check ended without one (stopped, cut short, or it could not be made): the sources are
    // unknown again, to be checked at their next use. A verdict already recorded stays.
    void forget(const std::string& digest);

private:
    std::map<std::string, Verdict> m_entries;
};
