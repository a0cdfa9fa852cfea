#include "SampleTableCheck.h"

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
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
// Table entries read at once.
constexpr size_t TABLE_BLOCK = 4096;

uint64_t saturatedSum(uint64_t a, uint64_t b)
{
    return a > ALL - b ? ALL : a + b;
}

uint64_t saturatedProduct(uint64_t a, uint64_t b)
{
    return a != 0 && b > ALL / a ? ALL : a * b;
}

uint32_t bigEndian32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

uint64_t bigEndian64(const unsigned char* bytes)
{
    return uint64_t{bigEndian32(bytes)} << 32 | bigEndian32(bytes + 4);
}

struct Box {
    std::array<char, 4> name{};
    uint64_t payload = 0;
    uint64_t end = 0;

    std::string_view type() const { return {name.data(), name.size()}; }
};

// One stbl box's tables, as far as they tell how many samples there are.
struct TrackTables {
    uint64_t sizedSamples = 0;
    uint64_t constantSize = 0;
    uint64_t timedSamples = 0;
    uint64_t chunks = 0;
    // Where the stsc entries start and how many there are.
    uint64_t chunkRuns = 0;
    uint64_t chunkRunsAt = 0;
};

class Walk {
public:
    Walk(const SampleTableCheck::Reader& read, uint64_t fileSize) : m_read(read), m_fileSize(fileSize) {}

    SampleTableCheck::Claim run()
    {
        walkTopLevel();
        return m_claim;
    }

private:
    bool read32(uint64_t at, uint32_t& value)
    {
        std::array<unsigned char, 4> bytes{};
        if (!m_read(at, bytes))
            return false;
        value = bigEndian32(bytes.data());
        return true;
    }

    // The box at offset, within end; false when there is none or there have been too many.
    bool boxAt(uint64_t offset, uint64_t end, Box& box)
    {
        if (++m_boxes > MAX_BOXES || offset > end || end - offset < 8)
            return false;
        std::array<unsigned char, 16> header{};
        if (!m_read(offset, std::span(header).first(8)))
            return false;
        uint64_t size = bigEndian32(header.data());
        uint64_t headerSize = 8;
        if (size == 1) {
            if (end - offset < 16 || !m_read(offset + 8, std::span(header).subspan(8, 8)))
                return false;
            size = bigEndian64(header.data() + 8);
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
        return true;
    }

    void walkTopLevel()
    {
        Box box;
        for (uint64_t at = 0; boxAt(at, m_fileSize, box); at = box.end) {
            if (box.type() == "moov")
                walkMovie(box);
            else if (box.type() == "moof")
                walkFragment(box);
        }
    }

    void walkMovie(const Box& movie)
    {
        Box box;
        for (uint64_t at = movie.payload; boxAt(at, movie.end, box); at = box.end) {
            if (box.type() == "cmov")
                m_claim.compressed = true;
            else if (box.type() == "trak")
                walkTrack(box);
        }
    }

    void walkTrack(const Box& track)
    {
        uint64_t edits = 1;
        std::vector<TrackTables> tables;
        Box box;
        for (uint64_t at = track.payload; boxAt(at, track.end, box); at = box.end) {
            if (box.type() == "edts")
                edits = std::max(edits, editCount(box));
            else if (box.type() == "mdia")
                findSampleTables(box, tables);
        }
        for (const TrackTables& table : tables)
            addTrack(table, edits);
    }

    uint64_t editCount(const Box& edits)
    {
        Box box;
        uint32_t count = 0;
        for (uint64_t at = edits.payload; boxAt(at, edits.end, box); at = box.end)
            if (box.type() == "elst" && read32(box.payload + 4, count))
                return count;
        return 1;
    }

    // mdia, then minf, then stbl.
    void findSampleTables(const Box& parent, std::vector<TrackTables>& tables)
    {
        Box box;
        for (uint64_t at = parent.payload; boxAt(at, parent.end, box); at = box.end) {
            if (box.type() == "minf")
                findSampleTables(box, tables);
            else if (box.type() == "stbl")
                tables.push_back(readSampleTables(box));
        }
    }

    TrackTables readSampleTables(const Box& sampleTable)
    {
        TrackTables tables;
        Box box;
        uint32_t value = 0;
        for (uint64_t at = sampleTable.payload; boxAt(at, sampleTable.end, box); at = box.end) {
            // Each table begins with its version and flags.
            const uint64_t fields = box.payload + 4;
            if (box.type() == "stsz" && read32(fields, value)) {
                tables.constantSize = value;
                if (read32(fields + 4, value))
                    tables.sizedSamples = value;
            } else if (box.type() == "stz2" && read32(fields + 4, value)) {
                tables.sizedSamples = value;
            } else if (box.type() == "stts" && read32(fields, value)) {
                tables.timedSamples = sumOfCounts(fields + 4, value);
            } else if (box.type() == "stsc" && read32(fields, value)) {
                tables.chunkRuns = value;
                tables.chunkRunsAt = fields + 4;
            } else if ((box.type() == "stco" || box.type() == "co64") && read32(fields, value)) {
                tables.chunks = value;
            }
        }
        return tables;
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

    // The sum of the counts of a table of (count, duration) entries.
    uint64_t sumOfCounts(uint64_t at, uint64_t entries)
    {
        uint64_t sum = 0;
        forEachEntry(at, entries, 8, [&sum](const unsigned char* entry) { sum = saturatedSum(sum, bigEndian32(entry)); });
        return sum;
    }

    // The samples that the runs of chunks (first chunk, samples per chunk, description) put in
    // the track's chunks: each run lasts until the next one's first chunk, the last one to the
    // last chunk.
    uint64_t chunkedSamples(const TrackTables& tables)
    {
        uint64_t sum = 0;
        bool havePrevious = false;
        uint32_t previousFirst = 0;
        uint32_t previousSamples = 0;
        const auto addRun = [&](uint64_t nextFirst) {
            if (havePrevious && nextFirst > previousFirst)
                sum = saturatedSum(sum, saturatedProduct(nextFirst - previousFirst, previousSamples));
        };
        forEachEntry(tables.chunkRunsAt, tables.chunkRuns, 12, [&](const unsigned char* entry) {
            const uint32_t first = bigEndian32(entry);
            addRun(first);
            previousFirst = first;
            previousSamples = bigEndian32(entry + 4);
            havePrevious = true;
        });
        addRun(tables.chunks + 1);
        return sum;
    }

    void addTrack(const TrackTables& tables, uint64_t edits)
    {
        const uint64_t samples = std::max({tables.sizedSamples, tables.timedSamples, chunkedSamples(tables)});
        m_claim.samples = saturatedSum(m_claim.samples, saturatedProduct(samples, edits));
        m_claim.bytes = saturatedSum(m_claim.bytes, saturatedProduct(samples, std::max<uint64_t>(tables.constantSize, 1)));
    }

    // Each run of a fragment's track claims its samples.
    void walkFragment(const Box& fragment)
    {
        Box box;
        uint32_t count = 0;
        for (uint64_t at = fragment.payload; boxAt(at, fragment.end, box); at = box.end) {
            if (box.type() == "traf") {
                walkFragment(box);
            } else if (box.type() == "trun" && read32(box.payload + 4, count)) {
                m_claim.samples = saturatedSum(m_claim.samples, count);
                m_claim.bytes = saturatedSum(m_claim.bytes, count);
            }
        }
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
    return !claim.compressed && claim.samples <= MAX_SAMPLES && claim.bytes <= fileSize;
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
    char reason[160];
    std::snprintf(reason, sizeof reason, "its tables claim %llu samples of %llu bytes in a file of %llu bytes",
                  static_cast<unsigned long long>(claim.samples), static_cast<unsigned long long>(claim.bytes),
                  static_cast<unsigned long long>(size));
    return reason;
}
