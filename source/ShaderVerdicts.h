#pragma once

#include <cstddef>
#include <map>
#include <optional>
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
    // A refusal for the processor time the build and first draw took, made while `load` other
    // tasks were ready to run: that time grows with the work on the cores beside the build, so
    // the refusal holds only while the board is no calmer. Refused so before, they keep the least
    // load they were refused under.
    void recordCostly(const std::string& digest, size_t load);
    // The load the sources were refused for their cost under; nothing unless they were.
    std::optional<size_t> costLoad(const std::string& digest) const;
    // Whether the sources were refused for their cost on a board busier than it is now, with
    // `load` other tasks ready to run: they are to be judged again.
    bool isCostlyUnderMoreLoad(const std::string& digest, size_t load) const;
    // Judged again at `load`: pending, and refused for their cost, if so, under no more load than
    // that. So a program that costs too much even on a quiet board is judged again a few times
    // at most, each time on a calmer board.
    void setPendingAgain(const std::string& digest, size_t load);
    // The check ended without one (stopped, cut short, or it could not be made): the sources are
    // unknown again, to be checked at their next use. A verdict already recorded stays.
    void forget(const std::string& digest);

    // A board with `now` other tasks ready is calmer than one with `then`: by a whole task, and a
    // quarter, so that the ordinary ups and downs of the board's own work are not.
    static bool isCalmer(size_t now, size_t then);

private:
    struct Entry {
        Verdict verdict = Verdict::Pending;
        // For a refusal for cost: the load it was made under.
        std::optional<size_t> costLoad;
    };

    std::map<std::string, Entry> m_entries;
};
