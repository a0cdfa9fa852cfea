#pragma once

#include "FileStamps.h"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

enum class MediaVerdict { Opens, Refused, Unchecked };

struct MediaCheckAnswer {
    MediaVerdict verdict = MediaVerdict::Unchecked;
    // Refused: why, for the log ("needs more than N MB to open", "takes more than N s to open",
    // "crashes the reader", or the player's own refusal). Unchecked: why no check was made.
    std::string reason;
    // Refused: the error text the player shows for it.
    std::string playerError = "File not found/opened.";
    // Opens: the data the checker mapped with the file open (what its data limit counts; under a
    // sanitizer, the heap it allocated at most).
    size_t memory = 0;
    // The most the checker held resident at once, bytes; 0 when no checker ran.
    size_t peakBytes = 0;
};

// Verdicts of the media check by the file's identity and stamps, the oldest forgotten past a
// bound, and the stamps a check is under way for. Not thread-safe: its owner locks.
class MediaVerdicts {
public:
    static constexpr size_t MAX_VERDICTS = 4096;

    std::optional<MediaCheckAnswer> find(const FileStamps& stamps) const;
    void record(const FileStamps& stamps, const MediaCheckAnswer& answer);
    bool isPending(const FileStamps& stamps) const { return m_pending.count(stamps) != 0; }
    void setPending(const FileStamps& stamps) { m_pending.insert(stamps); }
    void clearPending(const FileStamps& stamps) { m_pending.erase(stamps); }

private:
    std::map<FileStamps, MediaCheckAnswer> m_verdicts;
    std::deque<FileStamps> m_order;
    std::set<FileStamps> m_pending;
};
