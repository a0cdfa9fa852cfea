#pragma once

#include "FileStamps.h"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

enum class MediaVerdict { Opens, Refused, Unchecked };

struct MediaCheckAnswer {
    MediaVerdict verdict = MediaVerdict::Unchecked;
    // Refused: why, for the log ("needs more than N MB to open", "takes more than N s to open",
    // "crashes the reader", or the player's own refusal). Unchecked: why no check was made.
    std::string reason;
    // Refused: the error text the player shows for it.
    std::string playerError = "File not found/opened.";
    // Refused by the player's rule alone: FFmpeg reads the file within the limits, so it can have
    // a contact sheet.
    bool readable = false;
    // Unchecked because the checker had no verdict within its wall-clock backstop: a slow medium,
    // or a board too busy to give it its processor time.
    bool slow = false;
    // Opens: the data the checker mapped with the file open (what its data limit counts; under a
    // sanitizer, the heap it allocated at most).
    size_t memory = 0;
    // The most the checker held resident at once, bytes; 0 when no checker ran.
    size_t peakBytes = 0;
};

// Verdicts of the media check by the file's identity and stamps, the oldest forgotten past a
// bound. Not thread-safe: its owner locks.
class MediaVerdicts {
public:
    static constexpr size_t MAX_VERDICTS = 4096;
    // What a line of the kept verdicts may hold: its texts are cut to fit.
    static constexpr size_t MAX_LINE = 512;
    // What the kept verdicts can take at most; a file larger than that was not written here.
    static constexpr size_t MAX_TEXT = (MAX_VERDICTS + 2) * (MAX_LINE + 1);

    std::optional<MediaCheckAnswer> find(const FileStamps& stamps) const;
    void record(const FileStamps& stamps, const MediaCheckAnswer& answer);

    // The verdicts as text, oldest first, under a line that names what made them (the checker and
    // its limits): a verdict holds only for the checker that gave it.
    std::string text(const std::string& maker) const;
    // The verdicts text() wrote for the same maker; lines that are not such verdicts are passed
    // over, and a text of another maker, or larger than any written, gives none.
    static MediaVerdicts read(std::string_view text, const std::string& maker);

private:
    std::map<FileStamps, MediaCheckAnswer> m_verdicts;
    std::deque<FileStamps> m_order;
};
