#include "SampleTableCheck.h"

#include "BigEndian.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <limits>
#include <map>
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
// Table entries read at once, and compressed bytes.
constexpr size_t TABLE_BLOCK = 4096;
constexpr size_t INFLATE_BLOCK = 1 << 16;
// The sound frames FFmpeg takes into one index entry from a chunk it reads by the chunk.
constexpr uint64_t CHUNK_PIECE = 1024;
// From this many frames a packet on, FFmpeg takes each packet into an entry of its own.
constexpr uint64_t PACKET_PIECE_FRAMES = 160;
// What FFmpeg allocates for each entry, as measured on its heap while it opens a file: the
// index entry; the one it builds anew for the edit list while the first is still there (it grows
// by a sixteenth at a time); the size of each sample, unless all have one; each entry of the
// tables it copies; each composition offset, copied again for the edit list as it doubles. A
// B-frame video track with an edit list took some 76 bytes a sample, a track of sound 56; ten
// minutes of B-frame video with three tracks of AAC 57 bytes an entry, which this counts as 69.
constexpr uint64_t INDEX_ENTRY_BYTES = 24;
constexpr uint64_t EDITED_ENTRY_BYTES = 30;
constexpr uint64_t SIZE_ENTRY_BYTES = 4;
constexpr uint64_t TIME_ENTRY_BYTES = 8;
constexpr uint64_t OFFSET_ENTRY_BYTES = 8;
constexpr uint64_t EDITED_OFFSET_BYTES = 18;
constexpr uint64_t SYNC_ENTRY_BYTES = 4;
constexpr uint64_t CHUNK_RUN_BYTES = 12;
constexpr uint64_t CHUNK_OFFSET_BYTES = 8;
constexpr uint64_t EDIT_BYTES = 24;
// Each sample of a fragment: its index entry, grown a sixteenth at a time, and its offset.
constexpr uint64_t FRAGMENT_ENTRY_BYTES = EDITED_ENTRY_BYTES + EDITED_OFFSET_BYTES;
// Handlers that tell FFmpeg what a track holds; the last of them in the track decides.
constexpr std::array<std::string_view, 3> NOT_SOUND_HANDLERS = {"vide", "subp", "clcp"};
constexpr uint32_t TRUN_DATA_OFFSET = 0x1;
constexpr uint32_t TRUN_FIRST_SAMPLE_FLAGS = 0x4;
constexpr uint32_t TRUN_ENTRY_FIELDS = 0xF00;
// Tracks without a number of their own are told apart from all numbered ones.
constexpr uint64_t UNNUMBERED_TRACK = uint64_t{1} << 32;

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

std::string_view fourCc(const unsigned char* bytes)
{
    return {reinterpret_cast<const char*>(bytes), 4};
}

struct Box {
    std::array<char, 4> name{};
    uint64_t payload = 0;
    uint64_t end = 0;
    // The boxes it lies in.
    int depth = 0;

    std::string_view type() const { return {name.data(), name.size()}; }
};

// Steps of one length, each making the same number of index entries: a run of samples of one
// duration, or a run of chunks of one number of sound frames that FFmpeg reads in pieces.
struct Steps {
    uint64_t firstEntry = 0;
    uint64_t start = 0;
    uint64_t count = 0;
    uint64_t length = 0;
    uint64_t entries = 1;
};

// A track's index entries along its media time, before its edits.
class Timeline {
public:
    void add(uint64_t count, uint64_t length, uint64_t entries)
    {
        if (count == 0 || entries == 0)
            return;
        m_steps.push_back({m_entries, m_end, count, length, entries});
        m_entries = saturatedSum(m_entries, saturatedProduct(count, entries));
        m_end = saturatedSum(m_end, saturatedProduct(count, length));
    }

    uint64_t entries() const { return m_entries; }

    // The media time an entry starts at, and how long it lasts; entry lies within the timeline.
    uint64_t startOf(uint64_t entry) const
    {
        const Steps& steps = stepsOf(entry);
        return steps.start + (entry - steps.firstEntry) / steps.entries * steps.length;
    }

    uint64_t lengthOf(uint64_t entry) const { return stepsOf(entry).length; }

    // The first entry of the step under time, or of the first step before it.
    uint64_t firstEntryAt(int64_t time) const
    {
        const Steps* steps = stepsAt(time);
        return steps ? steps->firstEntry + stepAt(*steps, time) * steps->entries : 0;
    }

    // The last entry of the step under time; past the end, the last entry.
    uint64_t lastEntryAt(int64_t time) const
    {
        if (m_entries == 0)
            return 0;
        const Steps* steps = stepsAt(time);
        if (!steps)
            return m_steps.front().entries - 1;
        if (static_cast<uint64_t>(time) >= m_end)
            return m_entries - 1;
        return steps->firstEntry + stepAt(*steps, time) * steps->entries + steps->entries - 1;
    }

private:
    const Steps& stepsOf(uint64_t entry) const
    {
        const auto after = std::upper_bound(m_steps.begin(), m_steps.end(), entry,
                                            [](uint64_t e, const Steps& steps) { return e < steps.firstEntry; });
        return *(after - 1);
    }

    const Steps* stepsAt(int64_t time) const
    {
        if (time < 0 || m_steps.empty())
            return nullptr;
        const auto after = std::upper_bound(m_steps.begin(), m_steps.end(), static_cast<uint64_t>(time),
                                            [](uint64_t t, const Steps& steps) { return t < steps.start; });
        return after == m_steps.begin() ? nullptr : &*(after - 1);
    }

    static uint64_t stepAt(const Steps& steps, int64_t time)
    {
        const uint64_t into = static_cast<uint64_t>(time) - steps.start;
        return steps.length == 0 ? steps.count - 1 : std::min(steps.count - 1, into / steps.length);
    }

    std::vector<Steps> m_steps;
    uint64_t m_entries = 0;
    uint64_t m_end = 0;
};

struct TimeRun {
    uint32_t count = 0;
    uint32_t duration = 0;
};

struct ChunkRun {
    uint32_t firstChunk = 0;
    uint32_t samples = 0;
};

struct Edit {
    uint64_t duration = 0;
    int64_t mediaTime = 0;
};

// How the first sample description lays out its sound: frames a packet and bytes a packet, as
// FFmpeg takes them from the description or knows them of the codec.
struct SoundLayout {
    uint64_t framesPerPacket = 0;
    uint64_t bytesPerPacket = 0;
};

// A track's tables, as far as they tell how many entries FFmpeg indexes and what it allocates.
struct TrackTables {
    uint64_t sizedSamples = 0;
    uint64_t constantSize = 0;
    bool variableSizes = false;
    std::vector<TimeRun> times;
    uint64_t timeEntries = 0;
    uint64_t timedSamples = 0;
    uint64_t offsetEntries = 0;
    std::vector<TimeRun> offsets;
    int64_t earliestOffset = 0;
    int64_t latestOffset = 0;
    bool syncTable = false;
    std::vector<uint64_t> syncSamples;
    std::vector<ChunkRun> chunkRuns;
    uint64_t chunks = 0;
    SoundLayout sound;
    // Entries of the longest table, and FFmpeg's copies of all of them.
    uint64_t longestTable = 0;
    uint64_t tableBytes = 0;
};

struct Track {
    uint64_t key = 0;
    uint64_t timescale = 0;
    bool editList = false;
    std::vector<Edit> edits;
    bool sound = false;
    TrackTables tables;
};

// What a track makes FFmpeg build.
struct TrackCost {
    uint64_t entries = 0;
    uint64_t largest = 0;
    uint64_t indexBytes = 0;
    uint64_t bytes = 0;
};

// A zlib stream that inflates, ended with its owner.
class Inflater {
public:
    Inflater() { m_ready = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates from input into output: a zlib result, with the bytes taken and given.
    int inflateSome(std::span<unsigned char> input, std::span<unsigned char> output, size_t& taken, size_t& given)
    {
        if (!m_ready)
            return Z_MEM_ERROR;
        m_stream.next_in = input.data();
        m_stream.avail_in = static_cast<uInt>(input.size());
        m_stream.next_out = output.data();
        m_stream.avail_out = static_cast<uInt>(output.size());
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        taken = input.size() - m_stream.avail_in;
        given = output.size() - m_stream.avail_out;
        return result;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

// What FFmpeg's index of a track holds for one edit: from the key frame at or before what the
// edit shows (a second earlier for sound, which decoders need to start into) to the first key
// frame (any sample of sound) that ends past it, or for video with composition offsets the second,
// whose B-frames may still belong to the edit. Times are those of presentation where a table of
// offsets gives them. Once the walks to FFmpeg's frames have taken a bounded number of steps for
// the track, the count takes the steps of the timeline that hold those times, never fewer entries
// than FFmpeg's.
class EditCount {
public:
    EditCount(const Track& track, const Timeline& timeline, bool byChunk)
        : m_track(track), m_tables(track.tables), m_timeline(timeline), m_byChunk(byChunk)
    {
        uint64_t samples = 0;
        for (const TimeRun& run : m_tables.offsets) {
            samples = saturatedSum(samples, run.count);
            m_offsetEnds.push_back(samples);
        }
    }

    uint64_t entriesOf(int64_t mediaTime, uint64_t duration)
    {
        int64_t search = mediaTime;
        if (m_track.sound)
            search = std::max<int64_t>(search - static_cast<int64_t>(m_track.timescale), 0);
        const uint64_t first = firstEntry(search);
        const int64_t end = saturatedTime(mediaTime, duration);
        const uint64_t last = lastEntry(first, end, duration);
        return last >= first ? last - first + 1 : 1;
    }

private:
    // Steps of the walks for all edits of a track together.
    static constexpr uint64_t MAX_STEPS = 1 << 20;

    bool step()
    {
        if (m_steps == 0)
            return false;
        --m_steps;
        return true;
    }

    static int64_t saturatedTime(int64_t time, uint64_t duration)
    {
        const uint64_t most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        return duration > most - static_cast<uint64_t>(std::max<int64_t>(time, 0)) ? std::numeric_limits<int64_t>::max()
                                                                                    : time + static_cast<int64_t>(duration);
    }

    bool allKeys() const { return m_byChunk || !m_tables.syncTable; }

    bool isKey(uint64_t entry) const
    {
        return allKeys() || std::binary_search(m_tables.syncSamples.begin(), m_tables.syncSamples.end(), entry);
    }

    int64_t offsetOf(uint64_t entry) const
    {
        const auto run = std::upper_bound(m_offsetEnds.begin(), m_offsetEnds.end(), entry);
        if (m_byChunk || run == m_offsetEnds.end())
            return 0;
        return static_cast<int32_t>(m_tables.offsets[static_cast<size_t>(run - m_offsetEnds.begin())].duration);
    }

    int64_t presentationOf(uint64_t entry) const
    {
        return static_cast<int64_t>(m_timeline.startOf(entry)) + offsetOf(entry);
    }

    uint64_t keyAtOrBefore(uint64_t entry) const
    {
        if (allKeys())
            return entry;
        const std::vector<uint64_t>& keys = m_tables.syncSamples;
        const auto after = std::upper_bound(keys.begin(), keys.end(), entry);
        return after == keys.begin() ? 0 : *(after - 1);
    }

    // The key frame before search that FFmpeg starts at: the last one whose decoding time is not
    // later, then back to one whose presentation is not later either.
    uint64_t firstEntry(int64_t search)
    {
        if (search < 0)
            return 0;
        uint64_t entry = keyAtOrBefore(m_timeline.firstEntryAt(search));
        if (m_tables.offsets.empty() || m_byChunk)
            return entry;
        while (step()) {
            if (isKey(entry) && presentationOf(entry) <= search)
                return entry;
            if (entry == 0)
                return 0;
            entry = keyAtOrBefore(entry - 1);
        }
        return keyAtOrBefore(m_timeline.firstEntryAt(search - std::max<int64_t>(m_tables.latestOffset, 0)));
    }

    // The entry FFmpeg's walk from first ends at: the first (or second) key frame whose
    // presentation ends at the end of the edit or later.
    uint64_t lastEntry(uint64_t first, int64_t end, uint64_t duration)
    {
        const uint64_t last = m_timeline.entries() - 1;
        const uint64_t wanted = !m_track.sound && !m_tables.offsets.empty() ? 2 : 1;
        // The pieces of a chunk are not told apart in time.
        if (m_byChunk)
            return boundOfLast(end, wanted);
        const int64_t earliest = end - std::max<int64_t>(m_tables.latestOffset, 0);
        uint64_t entry = std::max(first, earliest < 0 ? 0 : m_timeline.firstEntryAt(earliest));
        entry = entry > first ? entry - 1 : entry;
        uint64_t found = 0;
        for (; entry <= last && step(); ++entry) {
            const uint64_t length = entry == last ? duration : m_timeline.lengthOf(entry);
            const bool ends = presentationOf(entry) + static_cast<int64_t>(length) >= end;
            if (ends && (m_track.sound || isKey(entry)) && ++found == wanted)
                return entry;
        }
        return boundOfLast(end, wanted);
    }

    // The entry a walk of any length ends at at the latest.
    uint64_t boundOfLast(int64_t end, uint64_t wanted) const
    {
        const int64_t latest = end - std::min<int64_t>(m_tables.earliestOffset, 0);
        const uint64_t entry = m_timeline.lastEntryAt(latest);
        return m_track.sound ? entry : keyFrom(entry, wanted);
    }

    // The nth key frame at or after entry, or the last entry.
    uint64_t keyFrom(uint64_t entry, uint64_t nth) const
    {
        const uint64_t last = m_timeline.entries() - 1;
        if (allKeys())
            return std::min(last, entry + nth - 1);
        const std::vector<uint64_t>& keys = m_tables.syncSamples;
        const auto from = std::lower_bound(keys.begin(), keys.end(), entry);
        if (static_cast<uint64_t>(keys.end() - from) < nth)
            return last;
        return std::min(last, *(from + static_cast<std::ptrdiff_t>(nth - 1)));
    }

    const Track& m_track;
    const TrackTables& m_tables;
    const Timeline& m_timeline;
    const bool m_byChunk;
    // Where each run of composition offsets ends, in samples.
    std::vector<uint64_t> m_offsetEnds;
    uint64_t m_steps = MAX_STEPS;
};

class Walk {
public:
    Walk(const SampleTableCheck::Reader& read, uint64_t fileSize) : m_read(&read), m_fileSize(fileSize) {}

    SampleTableCheck::Claim run()
    {
        Box file;
        file.end = m_fileSize;
        file.depth = -1;
        forEachChild(file, [this](const Box& box) {
            if (box.type() == "moov")
                walkMovie(box);
            else if (box.type() == "moof")
                walkFragment(box, UNNUMBERED_TRACK - 1);
        });
        for (const auto& [key, entries] : m_streamEntries)
            m_claim.largestStream = std::max(m_claim.largestStream, entries);
        return m_claim;
    }

private:
    bool read(uint64_t at, std::span<unsigned char> bytes) const { return (*m_read)(at, bytes); }

    bool read32(uint64_t at, uint32_t& value)
    {
        std::array<unsigned char, 4> bytes{};
        if (!read(at, bytes))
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
        if (!read(offset, std::span(header).first(8)))
            return false;
        uint64_t size = bigendian::read32(header);
        uint64_t headerSize = 8;
        if (size == 1) {
            if (end - offset < 16 || !read(offset + 8, std::span(header).subspan(8, 8)))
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

    // Calls use with each entry of a table of entries of size bytes, as far as the file holds them.
    template <typename Use>
    void forEachEntry(uint64_t at, uint64_t entries, uint64_t size, const Use& use)
    {
        std::vector<unsigned char> block;
        for (uint64_t entry = 0; entry < entries;) {
            const uint64_t count = std::min<uint64_t>(entries - entry, TABLE_BLOCK);
            block.resize(count * size);
            if (!read(at + entry * size, block))
                return;
            for (uint64_t i = 0; i < count; ++i)
                use(block.data() + i * size);
            entry += count;
        }
    }

    // The timescale of a movie or media header, after its version, flags and two times.
    uint64_t timescaleOf(const Box& header)
    {
        uint32_t versionAndFlags = 0;
        uint32_t timescale = 0;
        if (!read32(header.payload, versionAndFlags))
            return 0;
        const uint64_t at = header.payload + (versionAndFlags >> 24 == 1 ? 20 : 12);
        return at + 4 <= header.end && read32(at, timescale) ? timescale : 0;
    }

    // FFmpeg reads the first movie header and skips any later one; one that a compressed header
    // holds is read within the movie header that holds it.
    void walkMovie(const Box& movie)
    {
        if (m_foundMovie)
            return;
        forEachChild(movie, [this](const Box& box) {
            if (box.type() == "mvhd")
                m_movieTimescale = timescaleOf(box);
            else if (box.type() == "cmov")
                walkCompressed(box);
            else if (box.type() == "trak")
                walkTrack(box);
            else if (box.type() == "moov")
                walkMovie(box);
        });
        m_foundMovie = true;
    }

    // As FFmpeg lays it out: a dcom box naming zlib, then a cmvd box with the inflated size and
    // the zlib stream, which FFmpeg reads whole, each in one allocation, and inflates as a movie
    // header that must end within that size.
    void walkCompressed(const Box& box)
    {
        const std::optional<std::vector<unsigned char>> movie = inflatedMovie(box);
        if (!movie) {
            m_claim.compressed = true;
            return;
        }
        const SampleTableCheck::Reader inflated = [&movie](uint64_t offset, std::span<unsigned char> bytes) {
            if (offset > movie->size() || movie->size() - offset < bytes.size())
                return false;
            std::copy_n(movie->begin() + static_cast<std::ptrdiff_t>(offset), bytes.size(), bytes.begin());
            return true;
        };
        const SampleTableCheck::Reader* file = m_read;
        m_read = &inflated;
        Box root = box;
        root.payload = 0;
        root.end = movie->size();
        walkMovieContent(root);
        m_read = file;
    }

    void walkMovieContent(const Box& content)
    {
        forEachChild(content, [this](const Box& box) {
            if (box.type() == "moov")
                walkMovie(box);
        });
    }

    std::optional<std::vector<unsigned char>> inflatedMovie(const Box& box)
    {
        std::array<unsigned char, 24> header{};
        if (box.end - box.payload < header.size() || !read(box.payload, header))
            return std::nullopt;
        const uint64_t size = bigendian::read32(std::span(header).subspan(20));
        const uint64_t compressed = box.end - box.payload - header.size();
        if (fourCc(&header[4]) != "dcom" || fourCc(&header[8]) != "zlib" || fourCc(&header[16]) != "cmvd" ||
            size > MAX_FFMPEG_ALLOCATION || compressed > MAX_FFMPEG_ALLOCATION)
            return std::nullopt;
        Inflater inflater;
        std::vector<unsigned char> movie;
        std::vector<unsigned char> block;
        size_t blockAt = 0;
        size_t produced = 0;
        for (uint64_t at = box.payload + header.size();;) {
            if (blockAt == block.size()) {
                if (at == box.end)
                    return std::nullopt;
                block.resize(std::min<uint64_t>(INFLATE_BLOCK, box.end - at));
                if (!read(at, block))
                    return std::nullopt;
                at += block.size();
                blockAt = 0;
            }
            if (produced == movie.size()) {
                if (movie.size() == size)
                    return std::nullopt;
                movie.resize(std::min<uint64_t>(size, std::max<uint64_t>(movie.size() * 2, INFLATE_BLOCK)));
            }
            size_t taken = 0;
            size_t given = 0;
            const int result = inflater.inflateSome(std::span(block).subspan(blockAt),
                                                    std::span(movie).subspan(produced), taken, given);
            blockAt += taken;
            produced += given;
            if (result == Z_STREAM_END) {
                movie.resize(produced);
                return movie;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
                return std::nullopt;
        }
    }

    void walkTrack(const Box& trackBox)
    {
        Track track;
        track.key = UNNUMBERED_TRACK + m_tracks++;
        forEachChild(trackBox, [&](const Box& box) {
            uint32_t versionAndFlags = 0;
            uint32_t id = 0;
            if (box.type() == "tkhd" && read32(box.payload, versionAndFlags) &&
                read32(box.payload + (versionAndFlags >> 24 == 1 ? 20 : 12), id))
                track.key = id;
            else if (box.type() == "edts")
                readEdits(box, track);
            else if (box.type() == "mdia")
                findSampleTables(box, track);
        });
        addTrack(track);
    }

    // The first edit list: FFmpeg keeps the edits that follow the empty ones it starts with.
    void readEdits(const Box& edits, Track& track)
    {
        forEachChild(edits, [&](const Box& box) {
            uint32_t versionAndFlags = 0;
            uint32_t count = 0;
            if (track.editList || box.type() != "elst" || !read32(box.payload, versionAndFlags) ||
                !read32(box.payload + 4, count))
                return;
            const bool wide = versionAndFlags >> 24 == 1;
            const uint64_t entrySize = wide ? 20 : 12;
            const uint64_t entries = box.payload + 8;
            if (count == 0 || !holds(box, entries, count, entrySize * 8))
                return;
            track.editList = true;
            track.tables.tableBytes = saturatedSum(track.tables.tableBytes, saturatedProduct(count, EDIT_BYTES));
            // More edits than that FFmpeg cannot hold at once, nor their entries.
            if (count > SampleTableCheck::MAX_STREAM_ENTRIES) {
                track.tables.longestTable = std::max<uint64_t>(track.tables.longestTable, count);
                return;
            }
            forEachEntry(entries, count, entrySize, [&](const unsigned char* entry) {
                const Edit edit = wide ? Edit{bigendian::read64({entry, 8}), static_cast<int64_t>(bigendian::read64({entry + 8, 8}))}
                                       : Edit{bigendian::read32({entry, 4}),
                                              static_cast<int32_t>(bigendian::read32({entry + 4, 4}))};
                if (edit.mediaTime != -1 || !track.edits.empty())
                    track.edits.push_back(edit);
            });
        });
    }

    // mdia, then minf, then stbl; the handlers of both tell what the track holds.
    void findSampleTables(const Box& parent, Track& track)
    {
        forEachChild(parent, [&](const Box& box) {
            std::array<unsigned char, 4> handler{};
            if (box.type() == "minf") {
                findSampleTables(box, track);
            } else if (box.type() == "mdhd") {
                track.timescale = timescaleOf(box);
            } else if (box.type() == "stbl") {
                readSampleTables(box, track.tables);
            } else if (box.type() == "hdlr" && box.end - box.payload >= 12 && read(box.payload + 8, handler)) {
                if (fourCc(handler.data()) == "soun")
                    track.sound = true;
                else if (isOneOf(fourCc(handler.data()), NOT_SOUND_HANDLERS))
                    track.sound = false;
            }
        });
    }

    // Each table's entries, as FFmpeg copies them; a table longer than a stream's index makes the
    // stream too long whatever it claims, and is not read further.
    bool addTable(TrackTables& tables, uint64_t entries, uint64_t bytesEach)
    {
        tables.tableBytes = saturatedSum(tables.tableBytes, saturatedProduct(entries, bytesEach));
        tables.longestTable = std::max(tables.longestTable, entries);
        return entries <= SampleTableCheck::MAX_STREAM_ENTRIES;
    }

    void readSampleTables(const Box& sampleTable, TrackTables& tables)
    {
        forEachChild(sampleTable, [&](const Box& box) {
            // Each table begins with its version and flags.
            const uint64_t fields = box.payload + 4;
            uint32_t value = 0;
            if (box.type() == "stsz" && read32(fields, value)) {
                tables.constantSize = value;
                if (read32(fields + 4, value) && (tables.constantSize != 0 || holds(box, fields + 8, value, 32))) {
                    tables.sizedSamples = value;
                    tables.variableSizes = tables.constantSize == 0;
                    addTable(tables, tables.variableSizes ? value : 0, SIZE_ENTRY_BYTES);
                }
            } else if (box.type() == "stz2" && read32(fields + 4, value)) {
                uint32_t fieldSize = 0;
                if (read32(fields, fieldSize) && holds(box, fields + 8, value, fieldSize & 0xFF)) {
                    tables.sizedSamples = value;
                    tables.variableSizes = true;
                    addTable(tables, value, SIZE_ENTRY_BYTES);
                }
            } else if (box.type() == "stts" && read32(fields, value) && holds(box, fields + 4, value, 64)) {
                readTimes(fields + 4, value, tables);
            } else if (box.type() == "ctts" && read32(fields, value) && holds(box, fields + 4, value, 64)) {
                readOffsets(fields + 4, value, tables);
            } else if (box.type() == "stss" && read32(fields, value) && holds(box, fields + 4, value, 32)) {
                readSyncSamples(fields + 4, value, tables);
            } else if (box.type() == "stsc" && read32(fields, value) && holds(box, fields + 4, value, 96)) {
                readChunkRuns(fields + 4, value, tables);
            } else if ((box.type() == "stco" || box.type() == "co64") && read32(fields, value) &&
                       holds(box, fields + 4, value, box.type() == "stco" ? 32 : 64)) {
                tables.chunks = value;
                addTable(tables, value, CHUNK_OFFSET_BYTES);
            } else if (box.type() == "stsd" && read32(fields, value) && value > 0) {
                tables.sound = soundLayoutOf(box, fields + 4);
            }
        });
    }

    // FFmpeg takes the frames a packet from a description of version 1 or 2, or knows them of
    // the codec.
    SoundLayout soundLayoutOf(const Box& descriptions, uint64_t at)
    {
        std::array<unsigned char, 72> entry{};
        const uint64_t available = descriptions.end >= at ? descriptions.end - at : 0;
        const uint64_t size = std::min<uint64_t>(available, entry.size());
        if (size < 36 || !read(at, std::span(entry).first(size)))
            return {};
        const uint32_t version = bigendian::read32(std::span(entry).subspan(16)) >> 16;
        const uint64_t channels = bigendian::read32(std::span(entry).subspan(24)) >> 16;
        const std::string_view format = fourCc(&entry[4]);
        if (format == "ima4")
            return {64, 34 * channels};
        if (format == "agsm")
            return {160, 33};
        if (format == "MAC3")
            return {6, 2 * channels};
        if (format == "MAC6")
            return {6, channels};
        if (version == 1 && size >= 48)
            return {bigendian::read32(std::span(entry).subspan(36)), bigendian::read32(std::span(entry).subspan(44))};
        if (version == 2 && size >= 72)
            return {bigendian::read32(std::span(entry).subspan(68)), bigendian::read32(std::span(entry).subspan(64))};
        return {};
    }

    void readTimes(uint64_t at, uint64_t entries, TrackTables& tables)
    {
        tables.timeEntries = entries;
        tables.times.clear();
        tables.timedSamples = 0;
        if (!addTable(tables, entries, TIME_ENTRY_BYTES))
            return;
        forEachEntry(at, entries, 8, [&](const unsigned char* entry) {
            const TimeRun run{bigendian::read32({entry, 4}), bigendian::read32({entry + 4, 4})};
            tables.timedSamples = saturatedSum(tables.timedSamples, run.count);
            tables.times.push_back(run);
        });
    }

    void readOffsets(uint64_t at, uint64_t entries, TrackTables& tables)
    {
        tables.offsetEntries = entries;
        tables.offsets.clear();
        if (!addTable(tables, entries, OFFSET_ENTRY_BYTES))
            return;
        forEachEntry(at, entries, 8, [&](const unsigned char* entry) {
            tables.offsets.push_back({bigendian::read32({entry, 4}), bigendian::read32({entry + 4, 4})});
            const int64_t offset = static_cast<int32_t>(bigendian::read32({entry + 4, 4}));
            tables.earliestOffset = std::min(tables.earliestOffset, offset);
            tables.latestOffset = std::max(tables.latestOffset, offset);
        });
    }

    void readSyncSamples(uint64_t at, uint64_t entries, TrackTables& tables)
    {
        tables.syncTable = true;
        tables.syncSamples.clear();
        if (!addTable(tables, entries, SYNC_ENTRY_BYTES))
            return;
        forEachEntry(at, entries, 4, [&](const unsigned char* entry) {
            const uint32_t sample = bigendian::read32({entry, 4});
            if (sample > 0)
                tables.syncSamples.push_back(sample - 1);
        });
        std::sort(tables.syncSamples.begin(), tables.syncSamples.end());
    }

    void readChunkRuns(uint64_t at, uint64_t entries, TrackTables& tables)
    {
        tables.chunkRuns.clear();
        if (!addTable(tables, entries, CHUNK_RUN_BYTES))
            return;
        forEachEntry(at, entries, 12, [&](const unsigned char* entry) {
            tables.chunkRuns.push_back({bigendian::read32({entry, 4}), bigendian::read32({entry + 4, 4})});
        });
    }

    // The pieces FFmpeg reads a chunk of sound frames in: a packet each from 160 frames a packet
    // on, else whole packets up to 1024 frames.
    static uint64_t piecesOf(uint64_t frames, const SoundLayout& sound)
    {
        if (sound.framesPerPacket >= PACKET_PIECE_FRAMES)
            return frames / sound.framesPerPacket;
        const uint64_t piece =
            sound.framesPerPacket > 1 ? CHUNK_PIECE / sound.framesPerPacket * sound.framesPerPacket : CHUNK_PIECE;
        return (frames + piece - 1) / piece;
    }

    // The track's entries along its media time before its edits: its samples by their times, or
    // the pieces of its chunks, each run of chunks lasting until the next one's first chunk and
    // the last one to the last chunk.
    Timeline timelineOf(const TrackTables& tables, bool byChunk, uint64_t& chunkedSamples)
    {
        Timeline timeline;
        chunkedSamples = 0;
        for (size_t i = 0; i < tables.chunkRuns.size(); ++i) {
            const uint64_t first = tables.chunkRuns[i].firstChunk;
            const uint64_t next = i + 1 < tables.chunkRuns.size() ? tables.chunkRuns[i + 1].firstChunk : tables.chunks + 1;
            if (next <= first)
                continue;
            const uint64_t frames = tables.chunkRuns[i].samples;
            chunkedSamples = saturatedSum(chunkedSamples, saturatedProduct(next - first, frames));
            if (byChunk)
                timeline.add(next - first, frames, piecesOf(frames, tables.sound));
        }
        if (!byChunk)
            for (const TimeRun& run : tables.times)
                timeline.add(run.count, run.duration, 1);
        return timeline;
    }

    TrackCost costOf(const Track& track)
    {
        const TrackTables& tables = track.tables;
        // FFmpeg's own condition: sound whose times are one entry of a tick.
        const bool byChunk = track.sound && tables.timeEntries == 1 && !tables.times.empty() && tables.times[0].duration == 1;
        uint64_t chunkedSamples = 0;
        Timeline timeline = timelineOf(tables, byChunk, chunkedSamples);
        TrackCost cost;
        if (byChunk) {
            const SoundLayout& sound = tables.sound;
            cost.bytes = sound.framesPerPacket > 1 && sound.bytesPerPacket > 0
                             ? saturatedProduct(chunkedSamples / sound.framesPerPacket, sound.bytesPerPacket)
                             : saturatedProduct(chunkedSamples, std::max<uint64_t>(tables.constantSize, 1));
        } else {
            const uint64_t samples = std::max({tables.sizedSamples, tables.timedSamples, chunkedSamples});
            cost.bytes = saturatedProduct(samples, std::max<uint64_t>(tables.constantSize, 1));
            // Samples past the times last as long as the last time says.
            if (!tables.times.empty() && samples > timeline.entries())
                timeline.add(samples - timeline.entries(), tables.times.back().duration, 1);
        }
        const uint64_t entries = std::max(timeline.entries(), tables.longestTable);
        cost.entries = entries;
        cost.largest = entries;
        cost.indexBytes = saturatedSum(tables.tableBytes, saturatedProduct(entries, INDEX_ENTRY_BYTES));
        if (track.editList && m_movieTimescale > 0 && timeline.entries() > 0 &&
            timeline.entries() <= SampleTableCheck::MAX_STREAM_ENTRIES) {
            EditCount count(track, timeline, byChunk);
            uint64_t edited = 0;
            for (const Edit& edit : track.edits) {
                const uint64_t duration = rescaled(edit.duration, track.timescale, m_movieTimescale);
                edited = saturatedSum(edited, count.entriesOf(edit.mediaTime, duration));
            }
            cost.entries = edited;
            cost.largest = std::max(entries, edited);
            cost.indexBytes = saturatedSum(cost.indexBytes, saturatedProduct(edited, EDITED_ENTRY_BYTES));
            cost.indexBytes = saturatedSum(cost.indexBytes, saturatedProduct(tables.offsetEntries, EDITED_OFFSET_BYTES));
        }
        return cost;
    }

    // A duration of the movie's timescale in the media's, rounded to the nearest as FFmpeg does.
    static uint64_t rescaled(uint64_t duration, uint64_t mediaTimescale, uint64_t movieTimescale)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(duration) * mediaTimescale + movieTimescale / 2;
        const unsigned __int128 result = product / movieTimescale;
        return result > ALL ? ALL : static_cast<uint64_t>(result);
    }

    void addTrack(const Track& track)
    {
        const TrackCost cost = costOf(track);
        m_claim.samples = saturatedSum(m_claim.samples, cost.entries);
        m_claim.indexBytes = saturatedSum(m_claim.indexBytes, cost.indexBytes);
        m_claim.bytes = saturatedSum(m_claim.bytes, cost.bytes);
        uint64_t& stream = m_streamEntries[track.key];
        stream = saturatedSum(stream, cost.largest);
    }

    // Each run of a fragment's track claims its samples, which FFmpeg adds to that track's index.
    void walkFragment(const Box& fragment, uint64_t track)
    {
        forEachChild(fragment, [&](const Box& box) {
            uint32_t flags = 0;
            uint32_t count = 0;
            if (box.type() == "traf") {
                walkFragment(box, UNNUMBERED_TRACK - 1);
            } else if (box.type() == "tfhd" && read32(box.payload + 4, count)) {
                track = count;
            } else if (box.type() == "trun" && read32(box.payload, flags) && read32(box.payload + 4, count)) {
                const uint64_t entries = box.payload + 8 + ((flags & TRUN_DATA_OFFSET) != 0 ? 4 : 0) +
                                         ((flags & TRUN_FIRST_SAMPLE_FLAGS) != 0 ? 4 : 0);
                holds(box, entries, count, 32 * static_cast<uint64_t>(std::popcount(flags & TRUN_ENTRY_FIELDS)));
                m_claim.samples = saturatedSum(m_claim.samples, count);
                m_claim.bytes = saturatedSum(m_claim.bytes, count);
                m_claim.indexBytes = saturatedSum(m_claim.indexBytes, saturatedProduct(count, FRAGMENT_ENTRY_BYTES));
                uint64_t& stream = m_streamEntries[track];
                stream = saturatedSum(stream, count);
            }
        });
    }

    const SampleTableCheck::Reader* m_read;
    const uint64_t m_fileSize;
    SampleTableCheck::Claim m_claim;
    int m_boxes = 0;
    uint64_t m_tracks = 0;
    uint64_t m_movieTimescale = 0;
    bool m_foundMovie = false;
    std::map<uint64_t, uint64_t> m_streamEntries;
};

} // namespace

SampleTableCheck::Claim SampleTableCheck::claimOf(const Reader& read, uint64_t fileSize)
{
    return Walk(read, fileSize).run();
}

bool SampleTableCheck::isPlausible(const Claim& claim, uint64_t fileSize)
{
    return !claim.compressed && !claim.tooDeep && claim.overrun.empty() && claim.largestStream <= MAX_STREAM_ENTRIES &&
           claim.indexBytes <= MAX_INDEX_BYTES && claim.bytes <= fileSize;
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
    if (claim.bytes <= size && claim.largestStream > MAX_STREAM_ENTRIES)
        std::snprintf(reason, sizeof reason, "a track of its tables claims %llu samples",
                      static_cast<unsigned long long>(claim.largestStream));
    else if (claim.bytes <= size)
        std::snprintf(reason, sizeof reason, "its tables claim %llu samples of %llu bytes of index",
                      static_cast<unsigned long long>(claim.samples), static_cast<unsigned long long>(claim.indexBytes));
    else
        std::snprintf(reason, sizeof reason, "its tables claim %llu samples of %llu bytes in a file of %llu bytes",
                      static_cast<unsigned long long>(claim.samples), static_cast<unsigned long long>(claim.bytes),
                      static_cast<unsigned long long>(size));
    return reason;
}
