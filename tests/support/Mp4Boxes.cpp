/*
 * Finds boxes along a path of types and rewrites them inside the bytes of an MP4 file, fixing the
 * size of every box on that path. Other helpers patch fields found by searching for a type's four
 * letters. Mp4Clips makes FFmpeg clips in its directory on first request and caches their bytes by
 * name, with one object shared by every caller.
 */
#include "support/Mp4Boxes.h"

#include "platform/Process.h"
#include "support/TestClips.h"

#include <gtest/gtest.h>

#include <algorithm>

// At each level this searches the siblings in [begin, end) for the type, then moves into that
// box's content. It returns the header offsets, or an empty vector when any type is missing. Only
// 32-bit sizes are read, and a size below 8 is stepped over as 8 so the search moves on.
std::vector<size_t> boxChain(const std::string& bytes, const std::vector<std::string>& path)
{
    std::vector<size_t> chain;
    size_t begin = 0;
    size_t end = bytes.size();
    for (const std::string& type : path) {
        size_t at = begin;
        while (at + 8 <= end && bytes.compare(at + 4, 4, type) != 0)
            at += std::max<size_t>(bigEndian32At(bytes, at), 8);
        if (at + 8 > end)
            return {};
        chain.push_back(at);
        begin = at + 8;
        end = at + bigEndian32At(bytes, at);
    }
    return chain;
}

std::string withBoxReplaced(std::string bytes, const std::vector<std::string>& path, const std::string& content)
{
    const std::vector<size_t> chain = boxChain(bytes, path);
    EXPECT_EQ(chain.size(), path.size());
    if (chain.size() != path.size())
        return {};
    // Each enclosing box changes by content.size() - size: replacing a 20-byte box with 28 bytes
    // adds 8 to each box above it on the path.
    const size_t size = bigEndian32At(bytes, chain.back());
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        putBigEndian32(bytes, chain[i], static_cast<uint32_t>(bigEndian32At(bytes, chain[i]) - size + content.size()));
    // The innermost box is replaced whole, header included, so content must carry its own header.
    return bytes.replace(chain.back(), size, content);
}

std::string boxHeader(size_t size, const std::string& type)
{
    std::string header(4, '\0');
    // The size is stored in 32 bits only.
    putBigEndian32(header, 0, static_cast<uint32_t>(size));
    return header + type;
}

std::string nested(const std::string& bytes, const std::vector<std::string>& path, size_t levels)
{
    const std::vector<size_t> chain = boxChain(bytes, path);
    if (chain.empty())
        return {};
    // content is the whole innermost box. Headers are written outermost first: levels 2 on a
    // 100-byte box gives a header of size 116, then one of 108.
    std::string content = bytes.substr(chain.back(), bigEndian32At(bytes, chain.back()));
    std::string headers;
    headers.reserve(levels * 8);
    for (size_t level = levels; level > 0; --level)
        headers += boxHeader(content.size() + 8 * level, path.back());
    return withBoxReplaced(bytes, path, headers + content);
}

std::string withEditList(const std::string& bytes, const std::vector<int32_t>& mediaTimes)
{
    const std::vector<std::string> path = {"moov", "trak", "edts", "elst"};
    const std::vector<size_t> chain = boxChain(bytes, path);
    if (chain.empty())
        return {};
    std::string list(8, '\0');
    putBigEndian32(list, 4, static_cast<uint32_t>(mediaTimes.size()));
    for (const int32_t mediaTime : mediaTimes) {
        // Each entry copies the first existing entry, read as version 0 at content offset 8 (16
        // from the box start), and replaces only its media time.
        std::string entry = bytes.substr(chain.back() + 16, 12);
        putBigEndian32(entry, 4, static_cast<uint32_t>(mediaTime));
        list += entry;
    }
    return withBoxReplaced(bytes, path, boxHeader(8 + list.size(), "elst") + list);
}

// Finds the first "soun" and the next stts, stsc and stsz after it; the +8 lands on each entry
// count. The first stts run keeps its total time in ticks of 1, each stsc run holds 64 times the
// samples, and stsz counts 64 times the samples at 1 byte: for example, a run of 10 samples of 64
// ticks becomes 640 of 1.
std::string withImaSoundByTheFrame(std::string bytes)
{
    const size_t sound = bytes.find("soun");
    const size_t times = bytes.find("stts", sound) + 8;
    const size_t chunks = bytes.find("stsc", sound) + 8;
    const size_t sizes = bytes.find("stsz", sound) + 8;
    putBigEndian32(bytes, times + 4, bigEndian32At(bytes, times + 4) * bigEndian32At(bytes, times + 8));
    putBigEndian32(bytes, times + 8, 1);
    for (uint32_t run = 0; run < bigEndian32At(bytes, chunks); ++run)
        putBigEndian32(bytes, chunks + 8 + 12 * run, bigEndian32At(bytes, chunks + 8 + 12 * run) * 64);
    putBigEndian32(bytes, sizes + 4, bigEndian32At(bytes, sizes + 4) * 64);
    putBigEndian32(bytes, sizes, 1);
    return bytes;
}

std::string withEdits(const std::string& bytes, const std::vector<EditEntry>& edits)
{
    std::string list(8, '\0');
    putBigEndian32(list, 4, static_cast<uint32_t>(edits.size()));
    // Version-0 entries: duration, media time and the rate word, each 32 bits.
    for (const EditEntry& edit : edits) {
        std::string entry(12, '\0');
        putBigEndian32(entry, 0, edit.duration);
        putBigEndian32(entry, 4, static_cast<uint32_t>(edit.mediaTime));
        putBigEndian32(entry, 8, edit.rate);
        list += entry;
    }
    return withBoxReplaced(bytes, {"moov", "trak", "edts", "elst"}, boxHeader(8 + list.size(), "elst") + list);
}

std::vector<EditEntry> evenEdits(int count, uint32_t duration, int32_t step)
{
    std::vector<EditEntry> edits;
    for (int i = 0; i < count; ++i)
        edits.push_back({duration, i * step + 1024});
    return edits;
}

std::string withField(std::string bytes, const std::string& type, size_t offset, uint32_t value)
{
    // Matches the first occurrence of the four letters anywhere in the file. offset counts from
    // just after the type, so 0 is a full box's version and flags.
    const size_t at = bytes.find(type);
    EXPECT_NE(at, std::string::npos) << type;
    if (at != std::string::npos)
        putBigEndian32(bytes, at + 4 + offset, value);
    return bytes;
}

std::string withDisplayMatrix(std::string bytes, int32_t a, int32_t b, int32_t c, int32_t d)
{
    const std::vector<size_t> chain = boxChain(bytes, {"moov", "trak", "tkhd"});
    EXPECT_EQ(chain.size(), 3u);
    if (chain.size() != 3)
        return bytes;
    // Past the version and flags, the times and ids (64-bit times in version 1), the reserved
    // words, layer, group and volume; a, b, c, d and the translation are 16.16, w is 2.30.
    const size_t version = static_cast<uint8_t>(bytes[chain.back() + 8]);
    // With the 8-byte header, version 0 puts the matrix 48 bytes into the box and version 1 puts
    // it 60 bytes in.
    const size_t matrix = chain.back() + 8 + 4 + (version == 1 ? 32 : 20) + 8 + 8;
    // For example, a = -1 becomes 0xFFFF0000; the translation is zero and w is 1.0.
    const int32_t values[9] = {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, 0, 0, 1 << 30};
    for (size_t i = 0; i < 9; ++i)
        putBigEndian32(bytes, matrix + 4 * i, static_cast<uint32_t>(values[i]));
    return bytes;
}

std::string renamed(std::string bytes, const std::string& type, const std::string& name)
{
    const size_t at = bytes.find(type);
    // Overwrites name.size() bytes at the first match, so a name of four letters leaves every size
    // unchanged.
    if (at != std::string::npos)
        bytes.replace(at, name.size(), name);
    return bytes;
}

uint64_t packetsOf(const std::filesystem::path& path)
{
    const platform::ProcessResult probe = platform::runProcess({"ffprobe", "-v", "error", "-count_packets",
                                                                "-show_entries", "stream=nb_read_packets", "-of",
                                                                "csv=p=0", path.string()});
    EXPECT_EQ(probe.exitStatus, 0) << path;
    uint64_t packets = 0;
    size_t at = 0;
    // ffprobe prints one count a line, one line a stream, and the loop sums them all.
    for (size_t end; (end = probe.output.find('\n', at)) != std::string::npos; at = end + 1)
        packets += std::stoull(probe.output.substr(at, end - at));
    return packets;
}

Mp4Clips& Mp4Clips::shared()
{
    // A function-local static is made on first use and kept until the program ends.
    static Mp4Clips clips;
    return clips;
}

const std::string& Mp4Clips::clip(const std::string& name)
{
    auto found = m_made.find(name);
    if (found != m_made.end())
        return found->second;
    const bool made = make(name);
    EXPECT_TRUE(made) << name;
    // A failed make caches an empty string too, so a failing clip is never retried and its callers
    // see it as empty.
    return m_made[name] = made ? readFile(m_dir / name) : std::string();
}

bool Mp4Clips::make(const std::string& name)
{
    const std::filesystem::path path = m_dir / name;
    const std::string clipPath = (m_dir / "clip.mp4").string();
    // Clips derived from others ask clip for their base first, which makes and caches it, and fail
    // when it comes back empty.
    if (name == "fragmented.mp4")
        return !clip("clip.mp4").empty() &&
               makeClip(path, {"-i", clipPath, "-c", "copy", "-movflags", "frag_keyframe+empty_moov"});
    if (name == "tone.mov")
        return makeTimedClip(path, 1.0, 25, STEPPED_TONE);
    if (name == "ima4.mov")
        return makeClip(path, {"-f", "lavfi", "-i", "color=s=16x16:r=1:d=60", "-f", "lavfi", "-i",
                               "anullsrc=r=44100:cl=mono:d=60", "-c:v", "libx265", "-x265-params", "log-level=error",
                               "-c:a", "adpcm_ima_qt"});
    if (name == "gop.mp4")
        return makeClip(path, {"-f", "lavfi", "-i", "testsrc=s=64x64:r=25:d=20", "-c:v", "libx265", "-x265-params",
                               "log-level=error:keyint=25", "-pix_fmt", "yuv420p"});
    if (name == "six-sound.mp4") {
        std::vector<std::string> arguments = {"-i", (m_dir / "aac.mp4").string(), "-map", "0:v"};
        for (int track = 0; track < 6; ++track)
            arguments.insert(arguments.end(), {"-map", "0:a"});
        arguments.insert(arguments.end(), {"-c", "copy"});
        return !clip("aac.mp4").empty() && makeClip(path, arguments);
    }
    if (name == "sixteen-tracks.mp4") {
        std::vector<std::string> arguments = {"-i", clipPath};
        for (int track = 0; track < 16; ++track)
            arguments.insert(arguments.end(), {"-map", "0:v"});
        arguments.insert(arguments.end(), {"-c", "copy"});
        return !clip("clip.mp4").empty() && makeClip(path, arguments);
    }
    if (name == "aac.mp4")
        return makeClip(path, {"-f", "lavfi", "-i", "color=s=16x16:r=60:d=0.2", "-f", "lavfi", "-i",
                               "anullsrc=r=48000:d=0.2", "-c:v", "libx265", "-x265-params", "log-level=error",
                               "-c:a", "aac"});
    // Any other name, clip.mp4 among them, gets a 0.2-second 64x64 test pattern.
    return makeClip(path, {"-f", "lavfi", "-i", "testsrc=s=64x64:r=25:d=0.2", "-c:v", "libx265", "-x265-params",
                           "log-level=error", "-pix_fmt", "yuv420p"});
}
