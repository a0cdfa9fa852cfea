#pragma once

#include "FileStamps.h"

#include <cstddef>
#include <cstdint>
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

// Verdicts of the media check by the file's identity and stamps. Past a bound, the oldest verdict
// of a file gone (asked for in neither the last whole scan nor the one under way) is forgotten
// first; when every file is still there, a scan's new verdict is not kept, so that a library past
// the bound costs a check at each scan only of the files beyond it, never of all of them in turn.
// A first use's new verdict goes before the oldest. Not thread-safe: its owner locks.
class MediaVerdicts {
public:
    static constexpr size_t MAX_VERDICTS = 4096;
    // Whether a new verdict past the bound, with no file gone, takes the place of the oldest.
    enum class Room { TakesOldest, OnlyIfFree };
    // What a line of the kept verdicts may hold: its texts are cut to fit.
    static constexpr size_t MAX_LINE = 512;
    // What the kept verdicts can take at most; a file larger than that was not written here.
    static constexpr size_t MAX_TEXT = (MAX_VERDICTS + 2) * (MAX_LINE + 1);

    std::optional<MediaCheckAnswer> find(const FileStamps& stamps) const;
    // The same for a file that is there now: its verdict is not taken for one of a file gone.
    std::optional<MediaCheckAnswer> ask(const FileStamps& stamps);
    void record(const FileStamps& stamps, const MediaCheckAnswer& answer, Room room = Room::TakesOldest);
    // A scan has asked for every file there is.
    void scanEnded() { ++m_scan; }

    // The verdicts as text, oldest first, under a line that names what made them (the checker and
    // its limits): a verdict holds only for the checker that gave it.
    std::string text(const std::string& maker) const;
    // The verdicts text() wrote for the same maker; lines that are not such verdicts are passed
    // over, and a text of another maker, or larger than any written, gives none.
    static MediaVerdicts read(std::string_view text, const std::string& maker);

private:
    struct Entry {
        MediaCheckAnswer answer;
        // The scan that last asked for the file; 0 when none of this run has.
        uint64_t askedInScan = 0;
    };

    void keep(const FileStamps& stamps, Entry entry, Room room);
    bool isGone(const Entry& entry) const { return entry.askedInScan + 1 < m_scan; }
    // Makes room for one verdict past the bound; false when there is none to make.
    bool makeRoom(Room room);

    std::map<FileStamps, Entry> m_verdicts;
    std::deque<FileStamps> m_order;
    // The scan under way, counted from 1.
    uint64_t m_scan = 1;
};
