#pragma once

#include "VideoFileFormats.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// What the sample tables of an MP4 or QuickTime file make FFmpeg build, from its box headers and
// its tables. FFmpeg builds an index entry (24 bytes) for every sample a track's tables claim
// before it reads any of them, and copies of the tables beside it: a few kilobytes of tables may
// claim millions of samples in each of many tracks, hundreds of megabytes of index. Every sample
// lies in the file, a byte at least, so tables that claim more than the file's bytes describe no
// clip. Files of other kinds claim nothing.
class SampleTableCheck {
public:
    // Fills bytes from offset; false when the file does not hold them all.
    using Reader = std::function<bool(uint64_t offset, std::span<unsigned char> bytes)>;

    // The entries one stream's index holds: FFmpeg allocates it at once, under its cap, and
    // builds no index for a stream of more.
    static constexpr uint64_t MAX_STREAM_ENTRIES = MAX_FFMPEG_ALLOCATION / 24;
    // What FFmpeg may allocate for the tables and indexes of one file, as counted here. The eight
    // video players and the preview tool hold nine files at once: at most 1.7 GiB at the peak of
    // their opens, less once they are open. Two hours of video with eight tracks of PCM, the
    // largest recordings, count 176 MiB (FFmpeg takes less than half of that).
    static constexpr uint64_t MAX_INDEX_BYTES = uint64_t{192} << 20;

    struct Claim {
        // The index entries of all streams, the packets FFmpeg reads: for each edit of a track,
        // the samples from the key frame before what it shows to the one after; for sound that
        // FFmpeg reads by the chunk, the pieces of its chunks.
        uint64_t samples = 0;
        // The entries of the stream with the most, as FFmpeg first builds its index or as its
        // edits make it.
        uint64_t largestStream = 0;
        // What FFmpeg allocates for the indexes and the tables of all streams while it opens them.
        uint64_t indexBytes = 0;
        // What the samples take of the file at least: their constant size each, else a byte.
        uint64_t bytes = 0;
        // A compressed movie header that does not inflate within the size FFmpeg gives it.
        bool compressed = false;
        // Boxes nested deeper than FFmpeg reads them.
        bool tooDeep = false;
        // The type of the first table whose count of entries its box cannot hold; empty if none.
        std::string overrun;
    };

    static Claim claimOf(const Reader& read, uint64_t fileSize);
    static bool isPlausible(const Claim& claim, uint64_t fileSize);
    // Why the tables of the file fd refers to describe no clip, or nothing when they fit. fd only
    // locates the file, which is opened anew for reading; a file that cannot be read is left to
    // its reader, which fails on it.
    static std::optional<std::string> refusalOf(int fd);
};
