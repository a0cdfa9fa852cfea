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
    // that.
    void setPendingAgain(const std::string& digest, size_t load);
    // Whether a refusal for cost may be judged again (on a calmer board): once, or again after a
    // judgement made while the board was busy by a wide margin (isBusyByAWideMargin). So a program
    // that costs too much even on a quiet board, whose every check takes seconds of processor time
    // from the show, is checked twice in a run, and a few times at most on a board far busier.
    bool mayBeJudgedAgain(const std::string& digest, int processors) const;
    // The check ended without one (stopped, cut short, or it could not be made): the sources are
    // unknown again, to be checked at their next use. A verdict already recorded stays, and so
    // does a refusal that was being judged again.
    void forget(const std::string& digest);

    // A board with `now` other tasks ready is calmer than one with `then`: by a whole task, and a
    // quarter, so that the ordinary ups and downs of the board's own work are not.
    static bool isCalmer(size_t now, size_t then);
    // A board with `load` other tasks ready for its `processors` is busy by a wide margin: twice as
    // many as it can run at once, so that a build's processor time there says little of the build.
    static bool isBusyByAWideMargin(size_t load, int processors);

private:
    struct Entry {
        Verdict verdict = Verdict::Pending;
        // For a refusal for cost: the load it was made under.
        std::optional<size_t> costLoad{};
        // It is being judged again, and the load its last judgement again was made under.
        bool judgingAgain = false;
        std::optional<size_t> judgedAgainUnder{};
    };

    std::map<std::string, Entry> m_entries;
};
