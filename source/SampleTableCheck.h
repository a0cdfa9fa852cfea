#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// What the sample tables of an MP4 or QuickTime file claim, from its box headers and the counts
// of its tables. FFmpeg builds an index entry and more (some 50 bytes) for every sample that a
// track's tables claim before it reads any of them: a few kilobytes of tables may claim tens of
// millions of samples, gigabytes of index and seconds of building it. Every sample lies in the
// file, a byte at least, so tables that claim more than the file's bytes describe no clip. Files
// of other kinds claim nothing.
class SampleTableCheck {
public:
    // Fills bytes from offset; false when the file does not hold them all.
    using Reader = std::function<bool(uint64_t offset, std::span<unsigned char> bytes)>;

    // Index entries of all tracks together, whatever the file's size: about 100 MB of FFmpeg's
    // tables. An hour at 60 frames a second with its sound takes about 400 000.
    static constexpr uint64_t MAX_SAMPLES = uint64_t{1} << 21;

    struct Claim {
        // The index entries the tables make, once for each edit of a track that shows its media:
        // a track's samples, or for uncompressed sound, which FFmpeg reads by the chunk, the
        // pieces of its chunks.
        uint64_t samples = 0;
        // What the samples take of the file at least: their constant size each, else a byte.
        uint64_t bytes = 0;
        // A compressed movie header, whose tables are known only once it is inflated.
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
