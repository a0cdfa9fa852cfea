#include "SampleTableCheck.h"

#include "BigEndian.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t ALL = std::numeric_limits<uint64_t>::max();
// Boxes looked at in all; a clip has a few dozen, a fragmented one some per fragment. What lies
// past them is left to FFmpeg's own limits.
constexpr int MAX_BOXES = 1 << 16;
// Boxes within more others than this are not read and the file is refused: FFmpeg refuses a file
// whose boxes lie some ten deep, a clip's tables lie six deep.
constexpr int MAX_DEPTH = 16;
// Table entries read at once.
constexpr size_t TABLE_BLOCK = 4096;
// The sound frames FFmpeg takes into one index entry from a chunk of uncompressed sound.
constexpr uint64_t PCM_PIECE = 1024;
// Sample descriptions of uncompressed sound, which FFmpeg reads by the chunk when each sample
// lasts a tick and has the same size, as QuickTime and FFmpeg's own writer lay such tracks out.
constexpr std::array<std::string_view, 11> LINEAR_PCM = {"raw ", "twos", "sowt", "in24", "in32", "fl32",
                                                         "fl64", "ulaw", "alaw", "lpcm", "NONE"};
// Handlers that name where a track's data lies, not what it is.
constexpr std::array<std::string_view, 2> DATA_HANDLERS = {"url ", "alis"};
constexpr uint32_t TRUN_DATA_OFFSET = 0x1;
constexpr uint32_t TRUN_FIRST_SAMPLE_FLAGS = 0x4;
constexpr uint32_t TRUN_ENTRY_FIELDS = 0xF00;

uint64_t saturatedSum(uint64_t a, uint64_t b)
{
    return a > ALL - b ? ALL : a + b;
}

uint64_t saturatedProduct(uint64_t a, uint64_t b)
{
    return a != 0 && b > ALL / a ? ALL : a * b;
}

template <size_t N>
bool isOneOf(std::string_view type, const std::array<std::string_view, N>& types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

struct Box {
    std::array<char, 4> name{};
    uint64_t payload = 0;
    uint64_t end = 0;
    // The boxes it lies in.
    int depth = 0;

    std::string_view type() const { return {name.data(), name.size()}; }
};

// One stbl box's tables, as far as they tell how many samples there are and how FFmpeg indexes them.
struct TrackTables {
    uint64_t sizedSamples = 0;
    uint64_t constantSize = 0;
    uint64_t timedSamples = 0;
    // Whether the times are one entry, each sample lasting a tick.
    bool unitTimes = false;
    uint64_t chunks = 0;
    // Where the stsc entries start and how many there are.
    uint64_t chunkRuns = 0;
    uint64_t chunkRunsAt = 0;
    // One sample description, of uncompressed sound a frame to a packet.
    bool linearPcm = false;
};

struct Track {
    // Edits that show media; FFmpeg's index holds the samples an edit shows once for each.
    uint64_t showingEdits = 1;
    bool soundHandler = false;
    bool otherHandler = false;
    std::vector<TrackTables> tables;

    bool isSound() const { return soundHandler && !otherHandler; }
};

struct ChunkCounts {
    uint64_t samples = 0;
    uint64_t pcmPieces = 0;
};

class Walk {
public:
    Walk(const SampleTableCheck::Reader& read, uint64_t fileSize) : m_read(read), m_fileSize(fileSize) {}

    SampleTableCheck::Claim run()
    {
        Box file;
        file.end = m_fileSize;
        file.depth = -1;
        forEachChild(file, [this](const Box& box) {
            if (box.type() == "moov")
                walkMovie(box);
            else if (box.type() == "moof")
                walkFragment(box);
        });
        return m_claim;
    }

private:
    bool read32(uint64_t at, uint32_t& value)
    {
        std::array<unsigned char, 4> bytes{};
        if (!m_read(at, bytes))
            return false;
        value = bigendian::read32(bytes);
        return true;
    }

    // The box at offset within parent; false when there is none, there have been too many, or it
    // lies too deep.
    bool boxAt(uint64_t offset, const Box& parent, Box& box)
    {
        const uint64_t end = parent.end;
        if (++m_boxes > MAX_BOXES || offset > end || end - offset < 8)
            return false;
        if (parent.depth + 1 > MAX_DEPTH) {
            m_claim.tooDeep = true;
            return false;
        }
        std::array<unsigned char, 16> header{};
        if (!m_read(offset, std::span(header).first(8)))
            return false;
        uint64_t size = bigendian::read32(header);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (end - offset < 16 || !m_read(offset + 8, std::span(header).subspan(8, 8)))
                return false;
            size = bigendian::read64(std::span(header).subspan(8));
            headerSize = 16;
        } else if (size == 0) {
            size = end - offset;
        }
        if (size < headerSize)
            return false;
        // As FFmpeg reads it: a box that claims more than its parent holds (or a file cut short)
        // ends with its parent.
        size = std::min(size, end - offset);
        std::copy(header.begin() + 4, header.begin() + 8, box.name.begin());
        box.payload = offset + headerSize;
        box.end = offset + size;
        box.depth = parent.depth + 1;
        return true;
    }

    template <typename Visit>
    void forEachChild(const Box& parent, const Visit& visit)
    {
        Box box;
        for (uint64_t at = parent.payload; boxAt(at, parent, box); at = box.end)
            visit(box);
    }

    // Whether entries of entryBits each, from at on, lie within box; when not, the table is refused.
    bool holds(const Box& box, uint64_t at, uint64_t entries, uint64_t entryBits)
    {
        if (entryBits == 0 || (at <= box.end && entries <= saturatedProduct(box.end - at, 8) / entryBits))
            return true;
        if (m_claim.overrun.empty())
            m_claim.overrun = box.type();
        return false;
    }

    void walkMovie(const Box& movie)
    {
        forEachChild(movie, [this](const Box& box) {
            if (box.type() == "cmov")
                m_claim.compressed = true;
            else if (box.type() == "trak")
                walkTrack(box);
        });
    }

    void walkTrack(const Box& trackBox)
    {
        Track track;
        forEachChild(trackBox, [&](const Box& box) {
            if (box.type() == "edts")
                track.showingEdits = std::max(track.showingEdits, showingEdits(box));
            else if (box.type() == "mdia")
                findSampleTables(box, track);
        });
        addTrack(track);
    }

    // Of the edit list, the edits whose media time is not -1: an empty edit only delays the media.
    uint64_t showingEdits(const Box& edits)
    {
        uint64_t showing = 1;
        bool found = false;
        forEachChild(edits, [&](const Box& box) {
            uint32_t versionAndFlags = 0;
            uint32_t count = 0;
            if (found || box.type() != "elst" || !read32(box.payload, versionAndFlags) || !read32(box.payload + 4, count))
                return;
            found = true;
            const bool wide = versionAndFlags >> 24 == 1;
            const uint64_t entrySize = wide ? 20 : 12;
            const uint64_t entries = box.payload + 8;
            if (!holds(box, entries, count, entrySize * 8))
                return;
            uint64_t shown = 0;
            forEachEntry(entries, count, entrySize, [&](const unsigned char* entry) {
                const bool empty = wide ? bigendian::read64({entry + 8, 8}) == ALL
                                        : bigendian::read32({entry + 4, 4}) == 0xFFFFFFFF;
                shown += empty ? 0 : 1;
            });
            showing = std::max<uint64_t>(shown, 1);
        });
        return showing;
    }

    // mdia, then minf, then stbl; the handlers of both tell what the track holds.
    void findSampleTables(const Box& parent, Track& track)
    {
        forEachChild(parent, [&](const Box& box) {
            std::array<unsigned char, 4> handler{};
            if (box.type() == "minf") {
                findSampleTables(box, track);
            } else if (box.type() == "stbl") {
                track.tables.push_back(readSampleTables(box));
            } else if (box.type() == "hdlr" && box.end - box.payload >= 12 && m_read(box.payload + 8, handler)) {
                const std::string_view type(reinterpret_cast<const char*>(handler.data()), handler.size());
                if (type == "soun")
                    track.soundHandler = true;
                else if (!isOneOf(type, DATA_HANDLERS))
                    track.otherHandler = true;
            }
        });
    }

    TrackTables readSampleTables(const Box& sampleTable)
    {
        TrackTables tables;
        forEachChild(sampleTable, [&](const Box& box) {
            // Each table begins with its version and flags.
            const uint64_t fields = box.payload + 4;
            uint32_t value = 0;
            if (box.type() == "stsz" && read32(fields, value)) {
                tables.constantSize = value;
                if (read32(fields + 4, value) && (tables.constantSize != 0 || holds(box, fields + 8, value, 32)))
                    tables.sizedSamples = value;
            } else if (box.type() == "stz2" && read32(fields + 4, value)) {
                uint32_t fieldSize = 0;
                if (read32(fields, fieldSize) && holds(box, fields + 8, value, fieldSize & 0xFF))
                    tables.sizedSamples = value;
            } else if (box.type() == "stts" && read32(fields, value) && holds(box, fields + 4, value, 64)) {
                readTimes(fields + 4, value, tables);
            } else if (box.type() == "stsc" && read32(fields, value) && holds(box, fields + 4, value, 96)) {
                tables.chunkRuns = value;
                tables.chunkRunsAt = fields + 4;
            } else if ((box.type() == "stco" || box.type() == "co64") && read32(fields, value) &&
                       holds(box, fields + 4, value, box.type() == "stco" ? 32 : 64)) {
                tables.chunks = value;
            } else if (box.type() == "stsd" && read32(fields, value)) {
                tables.linearPcm = value == 1 && isLinearPcm(box, fields + 4);
            }
        });
        return tables;
    }

    // Whether the sample description at is of uncompressed sound whose packets are a frame each:
    // a description of version 1 or 2 may put more frames in a packet, which FFmpeg then reads by
    // the packet.
    bool isLinearPcm(const Box& descriptions, uint64_t at)
    {
        std::array<unsigned char, 72> entry{};
        if (descriptions.end < at || descriptions.end - at < 20 || !m_read(at, std::span(entry).first(20)))
            return false;
        const std::string_view format(reinterpret_cast<const char*>(entry.data() + 4), 4);
        if (!isOneOf(format, LINEAR_PCM))
            return false;
        const uint32_t version = bigendian::read32(std::span(entry).subspan(16)) >> 16;
        if (version == 0)
            return true;
        const uint64_t framesAt = version == 1 ? 36 : 68;
        if (version > 2 || descriptions.end - at < framesAt + 4 || !m_read(at, std::span(entry).first(framesAt + 4)))
            return false;
        return bigendian::read32(std::span(entry).subspan(framesAt)) <= 1;
    }

    // Calls use with each entry of a table of entries of size bytes, as far as the file holds them.
    template <typename Use>
    void forEachEntry(uint64_t at, uint64_t entries, uint64_t size, const Use& use)
    {
        std::vector<unsigned char> block;
        for (uint64_t entry = 0; entry < entries;) {
            const uint64_t count = std::min<uint64_t>(entries - entry, TABLE_BLOCK);
            block.resize(count * size);
            if (!m_read(at + entry * size, block))
                return;
            for (uint64_t i = 0; i < count; ++i)
                use(block.data() + i * size);
            entry += count;
        }
    }

    // The sum of the counts of the (count, duration) entries, and whether they are one of a tick.
    void readTimes(uint64_t at, uint64_t entries, TrackTables& tables)
    {
        uint32_t duration = 0;
        forEachEntry(at, entries, 8, [&](const unsigned char* entry) {
            tables.timedSamples = saturatedSum(tables.timedSamples, bigendian::read32({entry, 4}));
            duration = bigendian::read32({entry + 4, 4});
        });
        tables.unitTimes = entries == 1 && duration == 1;
    }

    // The samples that the runs of chunks (first chunk, samples per chunk, description) put in
    // the track's chunks, and the pieces FFmpeg reads them in when they are uncompressed sound:
    // each run lasts until the next one's first chunk, the last one to the last chunk.
    ChunkCounts chunkCountsOf(const TrackTables& tables)
    {
        ChunkCounts counts;
        bool havePrevious = false;
        uint32_t previousFirst = 0;
        uint32_t previousSamples = 0;
        const auto addRun = [&](uint64_t nextFirst) {
            if (!havePrevious || nextFirst <= previousFirst)
                return;
            const uint64_t chunks = nextFirst - previousFirst;
            const uint64_t pieces = (uint64_t{previousSamples} + PCM_PIECE - 1) / PCM_PIECE;
            counts.samples = saturatedSum(counts.samples, saturatedProduct(chunks, previousSamples));
            counts.pcmPieces = saturatedSum(counts.pcmPieces, saturatedProduct(chunks, pieces));
        };
        forEachEntry(tables.chunkRunsAt, tables.chunkRuns, 12, [&](const unsigned char* entry) {
            const uint32_t first = bigendian::read32({entry, 4});
            addRun(first);
            previousFirst = first;
            previousSamples = bigendian::read32({entry + 4, 4});
            havePrevious = true;
        });
        addRun(tables.chunks + 1);
        return counts;
    }

    void addTrack(const Track& track)
    {
        for (const TrackTables& tables : track.tables) {
            const ChunkCounts chunked = chunkCountsOf(tables);
            const uint64_t samples = std::max({tables.sizedSamples, tables.timedSamples, chunked.samples});
            const bool byChunk = track.isSound() && tables.linearPcm && tables.unitTimes && tables.constantSize != 0;
            const uint64_t entries = byChunk ? chunked.pcmPieces : samples;
            m_claim.samples = saturatedSum(m_claim.samples, saturatedProduct(entries, track.showingEdits));
            m_claim.bytes = saturatedSum(m_claim.bytes, saturatedProduct(samples, std::max<uint64_t>(tables.constantSize, 1)));
        }
    }

    // Each run of a fragment's track claims its samples.
    void walkFragment(const Box& fragment)
    {
        forEachChild(fragment, [this](const Box& box) {
            uint32_t flags = 0;
            uint32_t count = 0;
            if (box.type() == "traf") {
                walkFragment(box);
            } else if (box.type() == "trun" && read32(box.payload, flags) && read32(box.payload + 4, count)) {
                const uint64_t entries = box.payload + 8 + ((flags & TRUN_DATA_OFFSET) != 0 ? 4 : 0) +
                                         ((flags & TRUN_FIRST_SAMPLE_FLAGS) != 0 ? 4 : 0);
                holds(box, entries, count, 32 * static_cast<uint64_t>(std::popcount(flags & TRUN_ENTRY_FIELDS)));
                m_claim.samples = saturatedSum(m_claim.samples, count);
                m_claim.bytes = saturatedSum(m_claim.bytes, count);
            }
        });
    }

    const SampleTableCheck::Reader& m_read;
    const uint64_t m_fileSize;
    SampleTableCheck::Claim m_claim;
    int m_boxes = 0;
};

} // namespace

SampleTableCheck::Claim SampleTableCheck::claimOf(const Reader& read, uint64_t fileSize)
{
    return Walk(read, fileSize).run();
}

bool SampleTableCheck::isPlausible(const Claim& claim, uint64_t fileSize)
{
    return !claim.compressed && !claim.tooDeep && claim.overrun.empty() && claim.samples <= MAX_SAMPLES &&
           claim.bytes <= fileSize;
}

std::optional<std::string> SampleTableCheck::refusalOf(int fd)
{
    const platform::UniqueFd file(::open(platform::descriptorPath(fd).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status = {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0)
        return std::nullopt;
    const auto size = static_cast<uint64_t>(status.st_size);
    const auto read = [&file](uint64_t offset, std::span<unsigned char> bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::pread(file.get(), bytes.data() + done, bytes.size() - done,
                                        static_cast<off_t>(offset + done));
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    };
    const Claim claim = claimOf(read, size);
    if (isPlausible(claim, size))
        return std::nullopt;
    if (claim.compressed)
        return "its movie header is compressed";
    if (claim.tooDeep)
        return "its boxes are nested too deep";
    if (!claim.overrun.empty())
        return "its " + claim.overrun + " table claims more entries than its box holds";
    char reason[160];
    std::snprintf(reason, sizeof reason, "its tables claim %llu samples of %llu bytes in a file of %llu bytes",
                  static_cast<unsigned long long>(claim.samples), static_cast<unsigned long long>(claim.bytes),
                  static_cast<unsigned long long>(size));
    return reason;
}
