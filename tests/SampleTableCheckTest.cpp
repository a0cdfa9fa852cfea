#include "SampleTableCheck.h"

#include "platform/Process.h"
#include "platform/UniqueFd.h"
#include "support/TempDir.h"
#include "support/TestClips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <fcntl.h>

namespace {

// Clips are made once per test binary: the encoder is the slow part.
class Files {
public:
    static Files& shared()
    {
        static Files files;
        return files;
    }

    // The bytes of a clip: five pictures of 64 x 64, B-frames and all, in the named container.
    const std::filesystem::path& dir() const { return m_dir.path(); }

    const std::string& clip(const std::string& name)
    {
        auto found = m_made.find(name);
        if (found != m_made.end())
            return found->second;
        const std::filesystem::path path = m_dir / name;
        bool made = false;
        if (name == "fragmented.mp4")
            made = !clip("clip.mp4").empty() && makeClip(path, {"-i", (m_dir / "clip.mp4").string(), "-c", "copy",
                                                               "-movflags", "frag_keyframe+empty_moov"});
        else if (name == "tone.mov")
            made = makeTimedClip(path, 1.0, 25, STEPPED_TONE);
        else if (name == "ima4.mov")
            made = makeClip(path, {"-f", "lavfi", "-i", "color=s=16x16:r=1:d=60", "-f", "lavfi", "-i",
                                   "anullsrc=r=44100:cl=mono:d=60", "-c:v", "libx265", "-x265-params", "log-level=error",
                                   "-c:a", "adpcm_ima_qt"});
        else if (name == "gop.mp4")
            made = makeClip(path, {"-f", "lavfi", "-i", "testsrc=s=64x64:r=25:d=20", "-c:v", "libx265", "-x265-params",
                                   "log-level=error:keyint=25", "-pix_fmt", "yuv420p"});
        else if (name == "six-sound.mp4")
            made = !clip("aac.mp4").empty() &&
                   makeClip(path, {"-i", (m_dir / "aac.mp4").string(), "-map", "0:v", "-map", "0:a", "-map", "0:a", "-map",
                                   "0:a", "-map", "0:a", "-map", "0:a", "-map", "0:a", "-c", "copy"});
        else if (name == "sixteen-tracks.mp4") {
            std::vector<std::string> arguments = {"-i", (m_dir / "clip.mp4").string()};
            for (int track = 0; track < 16; ++track)
                arguments.insert(arguments.end(), {"-map", "0:v"});
            arguments.insert(arguments.end(), {"-c", "copy"});
            made = !clip("clip.mp4").empty() && makeClip(path, arguments);
        } else if (name == "aac.mp4")
            made = makeClip(path, {"-f", "lavfi", "-i", "color=s=16x16:r=60:d=0.2", "-f", "lavfi", "-i",
                                   "anullsrc=r=48000:d=0.2", "-c:v", "libx265", "-x265-params", "log-level=error",
                                   "-c:a", "aac"});
        else
            made = makeClip(path, {"-f", "lavfi", "-i", "testsrc=s=64x64:r=25:d=0.2", "-c:v", "libx265", "-x265-params",
                                   "log-level=error", "-pix_fmt", "yuv420p"});
        EXPECT_TRUE(made) << name;
        return m_made[name] = made ? readFile(path) : std::string();
    }

private:
    TempDir m_dir;
    std::map<std::string, std::string> m_made;
};

// The claim of the bytes, and what the check read of them.
SampleTableCheck::Claim claimOf(const std::string& bytes, uint64_t* bytesRead = nullptr)
{
    return SampleTableCheck::claimOf(
        [&bytes, bytesRead](uint64_t offset, std::span<unsigned char> out) {
            if (bytesRead)
                *bytesRead += out.size();
            if (offset > bytes.size() || bytes.size() - offset < out.size())
                return false;
            std::memcpy(out.data(), bytes.data() + offset, out.size());
            return true;
        },
        bytes.size());
}

SampleTableCheck::Claim claimOfFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return SampleTableCheck::claimOf(
        [&file](uint64_t offset, std::span<unsigned char> out) {
            file.clear();
            file.seekg(static_cast<std::streamoff>(offset));
            file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
            return file.gcount() == static_cast<std::streamsize>(out.size());
        },
        std::filesystem::file_size(path));
}

// The packets FFmpeg's own demuxer makes of every stream of the file.
uint64_t packetsOf(const std::filesystem::path& path)
{
    const platform::ProcessResult probe = platform::runProcess({"ffprobe", "-v", "error", "-count_packets",
                                                                "-show_entries", "stream=nb_read_packets", "-of",
                                                                "csv=p=0", path.string()});
    EXPECT_EQ(probe.exitStatus, 0) << path;
    uint64_t packets = 0;
    size_t at = 0;
    for (size_t end; (end = probe.output.find('\n', at)) != std::string::npos; at = end + 1)
        packets += std::stoull(probe.output.substr(at, end - at));
    return packets;
}

// Where the boxes of the path lie, outermost first: each the first of its type in the one before.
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

// The box at the end of the path replaced by content, its parents grown or shrunk to fit.
std::string withBoxReplaced(std::string bytes, const std::vector<std::string>& path, const std::string& content)
{
    const std::vector<size_t> chain = boxChain(bytes, path);
    EXPECT_EQ(chain.size(), path.size());
    if (chain.size() != path.size())
        return {};
    const size_t size = bigEndian32At(bytes, chain.back());
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        putBigEndian32(bytes, chain[i], static_cast<uint32_t>(bigEndian32At(bytes, chain[i]) - size + content.size()));
    return bytes.replace(chain.back(), size, content);
}

std::string boxHeader(size_t size, const std::string& type)
{
    std::string header(4, '\0');
    putBigEndian32(header, 0, static_cast<uint32_t>(size));
    return header + type;
}

// The box at the end of the path within levels more boxes of its own type.
std::string nested(const std::string& bytes, const std::vector<std::string>& path, size_t levels)
{
    const std::vector<size_t> chain = boxChain(bytes, path);
    if (chain.empty())
        return {};
    std::string content = bytes.substr(chain.back(), bigEndian32At(bytes, chain.back()));
    std::string headers;
    headers.reserve(levels * 8);
    for (size_t level = levels; level > 0; --level)
        headers += boxHeader(content.size() + 8 * level, path.back());
    return withBoxReplaced(bytes, path, headers + content);
}

// The first track's edit list replaced by edits of the given media times, each as long as its
// first edit.
std::string withEditList(const std::string& bytes, const std::vector<int32_t>& mediaTimes)
{
    const std::vector<std::string> path = {"moov", "trak", "edts", "elst"};
    const std::vector<size_t> chain = boxChain(bytes, path);
    if (chain.empty())
        return {};
    std::string list(8, '\0');
    putBigEndian32(list, 4, static_cast<uint32_t>(mediaTimes.size()));
    for (const int32_t mediaTime : mediaTimes) {
        std::string entry = bytes.substr(chain.back() + 16, 12);
        putBigEndian32(entry, 4, static_cast<uint32_t>(mediaTime));
        list += entry;
    }
    return withBoxReplaced(bytes, path, boxHeader(8 + list.size(), "elst") + list);
}

// The sound track's tables laid out as classic QuickTime lays out compressed sound: each sample a
// sound frame lasting a tick, 64 frames to a packet of IMA ADPCM.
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

struct EditEntry {
    uint32_t duration = 0;
    int32_t mediaTime = 0;
    uint32_t rate = 1 << 16;
};

// The first track's edit list replaced by the edits.
std::string withEdits(const std::string& bytes, const std::vector<EditEntry>& edits)
{
    std::string list(8, '\0');
    putBigEndian32(list, 4, static_cast<uint32_t>(edits.size()));
    for (const EditEntry& edit : edits) {
        std::string entry(12, '\0');
        putBigEndian32(entry, 0, edit.duration);
        putBigEndian32(entry, 4, static_cast<uint32_t>(edit.mediaTime));
        putBigEndian32(entry, 8, edit.rate);
        list += entry;
    }
    return withBoxReplaced(bytes, {"moov", "trak", "edts", "elst"}, boxHeader(8 + list.size(), "elst") + list);
}

// Edits of the given length in milliseconds, each showing from the media time of the next step
// on: the ticks of the media's 12800 a second, after the two pictures the B-frames delay it.
std::vector<EditEntry> evenEdits(int count, uint32_t duration, int32_t step)
{
    std::vector<EditEntry> edits;
    for (int i = 0; i < count; ++i)
        edits.push_back({duration, i * step + 1024});
    return edits;
}

// The bytes with the 32-bit number at offset past the first box of type set to value.
std::string withField(std::string bytes, const std::string& type, size_t offset, uint32_t value)
{
    const size_t at = bytes.find(type);
    EXPECT_NE(at, std::string::npos) << type;
    if (at != std::string::npos)
        putBigEndian32(bytes, at + 4 + offset, value);
    return bytes;
}

// The bytes with the first box of type renamed.
std::string renamed(std::string bytes, const std::string& type, const std::string& name)
{
    const size_t at = bytes.find(type);
    if (at != std::string::npos)
        bytes.replace(at, name.size(), name);
    return bytes;
}

} // namespace

TEST(SampleTableCheck, ClipsClaimTheirSamplesAndTablesThatClaimMoreThanTheFileHoldsAreImplausible)
{
    Files& files = Files::shared();
    const std::string& clip = files.clip("clip.mp4");
    ASSERT_FALSE(clip.empty());
    const std::string large = clip + freeBox(4 << 20);
    const std::string& aac = files.clip("aac.mp4");
    ASSERT_FALSE(aac.empty());
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t samples;
        bool compressed;
        bool plausible;
    };
    const std::vector<Case> cases = {
        {"a clip", clip, 5, false, true},
        {"its fragmented copy", files.clip("fragmented.mp4"), 5, false, true},
        // 25 pictures and a second of 16-bit stereo sound, which FFmpeg reads by the chunk in
        // pieces of 1024 frames.
        {"a clip with sound", files.clip("tone.mov"), 25 + 47, false, true},
        {"a Matroska clip", files.clip("clip.mkv"), 0, false, true},
        {"an MPEG-TS clip", files.clip("clip.ts"), 0, false, true},
        {"no video at all", "not a video, whatever its name", 0, false, true},
        {"80 million samples of 100 bytes", withClaimedSamples(clip, 80'000'000, 100), 80'000'000, false, false},
        {"600 000 samples of 100 bytes", withClaimedSamples(clip, 600'000, 100), 600'000, false, false},
        {"as many samples of a byte as the file has bytes", withClaimedSamples(clip, uint32_t(clip.size()), 1),
         clip.size(), false, true},
        {"one more", withClaimedSamples(clip, uint32_t(clip.size() + 1), 1), clip.size() + 1, false, false},
        // Its movie header's empty tables, rewritten as well, claim counts their boxes cannot hold.
        {"a fragment's run of 80 million samples", withClaimedSamples(files.clip("fragmented.mp4"), 80'000'000, 0),
         80'000'000, false, false},
        // FFmpeg's index holds a track once for each edit that shows it.
        {"a thousand edits of 3000 samples", withEditList(withClaimedSamples(clip, 3000, 1), std::vector<int32_t>(1000, 0)),
         3'000'000, false, false},
        {"two edits that show the clip", withEditList(clip, {0, 0}), 10, false, true},
        {"an empty edit before the clip", withEditList(clip, {-1, 0}), 5, false, true},
        {"more samples than any clip of its size has", withClaimedSamples(large, 3'000'000, 1), 3'000'000, false,
         false},
        // An hour at 60 pictures a second with AAC at 48 kHz, in a file of its pictures' size at least.
        {"an hour's counts", withoutEditLists(withTrackSamples(aac + freeBox(400'000), {216'000, 168'750}, 1, {1, 1024})),
         384'750, false, true},
        {"a compressed movie header of no known layout", renamed(clip, "mvhd", "cmov"), 5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleTableCheck::Claim claim = claimOf(c.bytes);
        EXPECT_EQ(claim.samples, c.samples);
        EXPECT_EQ(claim.compressed, c.compressed);
        EXPECT_EQ(SampleTableCheck::isPlausible(claim, c.bytes.size()), c.plausible);
    }
}

TEST(SampleTableCheck, UncompressedSoundClaimsThePacketsFfmpegReadsAndItsClipsPass)
{
    const std::filesystem::path dir = Files::shared().dir();
    struct Case {
        const char* name;
        double seconds;
        PcmSound sound;
    };
    const Case cases[] = {
        {"two minutes of s16 stereo.mov", 120, {}},
        {"ten minutes of s24.mov", 600, {"pcm_s24le", 48000, 1, 1, 0.0}},
        {"a minute of f32 at 44.1 kHz.mov", 60, {"pcm_f32le", 44100, 1, 1, 0.0}},
        {"sound half a second late.mov", 30, {"pcm_s16le", 48000, 2, 1, 0.5}},
        {"two tracks.mov", 25, {"pcm_s16le", 48000, 2, 2, 0.0}},
        {"five minutes of mu-law.mov", 300, {"pcm_mulaw", 8000, 1, 1, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / c.name;
        ASSERT_TRUE(makePcmClip(path, c.seconds, c.sound));
        const SampleTableCheck::Claim claim = claimOfFile(path);
        EXPECT_EQ(claim.samples, packetsOf(path));
        EXPECT_TRUE(SampleTableCheck::isPlausible(claim, std::filesystem::file_size(path)));
        const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(SampleTableCheck::refusalOf(file.get()), std::nullopt);
        std::filesystem::remove(path);
    }
}

TEST(SampleTableCheck, BoxesNestedDeeperThanFfmpegReadsAreRefusedOnAThreadOfTheScansStack)
{
    Files& files = Files::shared();
    const std::string& clip = files.clip("clip.mp4");
    const std::string& fragmented = files.clip("fragmented.mp4");
    ASSERT_FALSE(clip.empty());
    ASSERT_FALSE(fragmented.empty());
    const std::vector<std::string> sampleTables = {"moov", "trak", "mdia", "minf"};
    const std::vector<std::string> fragmentTracks = {"moof", "traf"};
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t samples;
        bool tooDeep;
    };
    // FFmpeg still reads the first two.
    const Case cases[] = {
        {"minf in 3 more", nested(clip, sampleTables, 3), 5, false},
        {"traf in 8 more", nested(fragmented, fragmentTracks, 8), 5, false},
        {"minf in 65 000 more", nested(clip, sampleTables, 65'000), 0, true},
        {"traf in 65 000 more", nested(fragmented, fragmentTracks, 65'000), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        SampleTableCheck::Claim claim;
        // The scan's thread has the default stack.
        std::thread scan([&] { claim = claimOf(c.bytes); });
        scan.join();
        EXPECT_EQ(claim.samples, c.samples);
        EXPECT_EQ(claim.tooDeep, c.tooDeep);
        EXPECT_EQ(SampleTableCheck::isPlausible(claim, c.bytes.size()), !c.tooDeep);
    }
}

TEST(SampleTableCheck, ACountItsBoxCannotHoldIsRefusedWithoutReadingPastTheBox)
{
    Files& files = Files::shared();
    const std::string& clip = files.clip("clip.mp4");
    const std::string& fragmented = files.clip("fragmented.mp4");
    ASSERT_FALSE(clip.empty());
    ASSERT_FALSE(fragmented.empty());
    // Read to their end, the counts would take the check through the whole of the file.
    const std::string tail = freeBox(8 << 20);
    constexpr uint32_t MOST = 0xFFFFFFFF;
    struct Case {
        const char* table;
        std::string bytes;
        size_t header;
    };
    // Each count lies after the table's version and flags, the sample sizes' after their
    // constant size, which is 0 for a clip's pictures.
    const Case cases[] = {
        {"stts", withField(clip, "stts", 4, MOST) + tail, clip.size()},
        {"stsc", withField(clip, "stsc", 4, MOST) + tail, clip.size()},
        {"stco", withField(clip, "stco", 4, MOST) + tail, clip.size()},
        {"stsz", withField(clip, "stsz", 8, MOST) + tail, clip.size()},
        {"elst", withField(clip, "elst", 4, MOST) + tail, clip.size()},
        {"stts", withField(clip, "stts", 4, 2) + tail, clip.size()},
        {"trun", withField(fragmented, "trun", 4, 1000) + tail, fragmented.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        uint64_t bytesRead = 0;
        const SampleTableCheck::Claim claim = claimOf(c.bytes, &bytesRead);
        EXPECT_EQ(claim.overrun, c.table);
        EXPECT_FALSE(SampleTableCheck::isPlausible(claim, c.bytes.size()));
        EXPECT_LT(bytesRead, c.header);
    }
}

TEST(SampleTableCheck, AMovieHeaderCutShortClaimsWhatItHolds)
{
    const std::string& clip = Files::shared().clip("clip.mp4");
    ASSERT_FALSE(clip.empty());
    const std::string bomb = withClaimedSamples(clip, 80'000'000, 100);
    const size_t moov = bomb.find("moov") - 4;
    const size_t stts = bomb.find("stts") - 4;
    const size_t stsz = bomb.find("stsz") - 4;
    struct Case {
        const char* name;
        size_t size;
        uint64_t samples;
    };
    const Case cases[] = {
        {"in the movie header's header", moov + 6, 0},
        {"before the sample times", stts, 0},
        {"after the sample times", stts + 24, 80'000'000},
        // The chunk offsets are gone, so the runs of chunks claim nothing; the sizes are there.
        {"after the sample sizes", stsz + 20, 80'000'000},
        {"by a byte", bomb.size() - 1, 80'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = bomb.substr(0, c.size);
        EXPECT_EQ(claimOf(bytes).samples, c.samples);
    }
}

TEST(SampleTableCheck, FilesFfmpegIndexesWithinItsCapClaimWhatItReadsAndPass)
{
    Files& files = Files::shared();
    const std::string& gop = files.clip("gop.mp4");
    const std::string& aac = files.clip("aac.mp4");
    const std::string& sixSound = files.clip("six-sound.mp4");
    const std::string& tone = files.clip("tone.mov");
    const std::string& ima = files.clip("ima4.mov");
    ASSERT_FALSE(gop.empty() || aac.empty() || sixSound.empty() || tone.empty() || ima.empty());
    const std::string movie = aac.substr(aac.find("moov") - 4, bigEndian32At(aac, aac.find("moov") - 4));
    std::string noDataHandler = tone;
    for (size_t at = noDataHandler.find("dhlrurl "); at != std::string::npos; at = noDataHandler.find("dhlrurl ", at))
        noDataHandler.replace(at + 4, 4, std::string(4, '\0'));
    // Counts of a picture and its sound rewritten to long recordings, a byte a sample, each
    // track whole: a sound track's samples last 1024 ticks each.
    const auto recording = [&sixSound](std::vector<uint32_t> samples) {
        uint32_t bytes = 0;
        for (const uint32_t count : samples)
            bytes += count;
        return withoutEditLists(
            withTrackSamples(sixSound + freeBox(bytes + 16), samples, 1, std::vector<uint32_t>(samples.size(), 1024)));
    };
    struct Case {
        const char* name;
        std::string bytes;
        // What ffprobe reads of it, as measured.
        uint64_t packets;
    };
    const Case cases[] = {
        // Two hours at 30 pictures a second with six tracks of AAC at 48 kHz, as a recorder of
        // several sources writes them.
        {"two hours with six tracks of sound", recording({216'000, 337'500, 337'500, 337'500, 337'500, 337'500, 337'500}),
         2'241'000},
        // The last two tracks keep the clip's 11 samples each.
        {"three hours with four", recording({324'000, 506'250, 506'250, 506'250, 506'250}), 2'349'022},
        // A 20-second clip at 25 pictures a second, a key frame about a second; each edit takes from
        // the key frame before what it shows to the second after that ends past it.
        {"two edits", withEdits(gop, evenEdits(2, 2000, 128'000)), 149},
        {"three edits out of order", withEdits(gop, {{6000, 1024}, {4000, 150'000}, {3000, 30'000}}), 449},
        {"24 edits", withEdits(gop, evenEdits(24, 500, 10'000)), 1494},
        {"30 edits", withEdits(gop, evenEdits(30, 300, 8000)), 1698},
        // FFmpeg reads a dwell as an edit that plays: its index holds the ten seconds.
        {"a dwell of ten seconds", withEdits(gop, {{2000, 1024}, {10'000, 65'024, 0}, {2000, 129'024}}), 425},
        // Only the empty edits before the first that shows are nothing to FFmpeg.
        {"an empty edit after one that shows", withEdits(gop, {{2000, 1024}, {10'000, -1}}), 345},
        {"a compressed movie header", withCompressedMovie(aac), 12 + 11},
        {"a repeated movie header", aac + movie, 12 + 11},
        // FFmpeg reads any sound whose times are one entry of a tick by the chunk, in pieces of
        // whole packets up to 1024 frames.
        {"sound with a data handler of no kind", noDataHandler, 25 + 47},
        {"a minute of IMA ADPCM a frame a sample", withImaSoundByTheFrame(ima), 60 + 2621},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = files.dir() / "legitimate.mp4";
        writeFile(path, c.bytes);
        EXPECT_EQ(packetsOf(path), c.packets);
        const SampleTableCheck::Claim claim = claimOf(c.bytes);
        EXPECT_EQ(claim.samples, c.packets);
        EXPECT_FALSE(claim.compressed);
        EXPECT_TRUE(SampleTableCheck::isPlausible(claim, c.bytes.size()));
        const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(SampleTableCheck::refusalOf(file.get()), std::nullopt);
    }
}

TEST(SampleTableCheck, TablesThatWouldMakeFfmpegBuildAHugeIndexAreRefused)
{
    Files& files = Files::shared();
    const std::string& clip = files.clip("clip.mp4");
    const std::string& aac = files.clip("aac.mp4");
    const std::string& sixteen = files.clip("sixteen-tracks.mp4");
    ASSERT_FALSE(clip.empty() || aac.empty() || sixteen.empty());
    constexpr uint32_t NEAR_CAP = 690'000;
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;
    };
    const Case cases[] = {
        {"a thousand edits of the whole track",
         withEditList(withClaimedSamples(clip + freeBox(3016), 3000, 1), std::vector<int32_t>(1000, 0)),
         "a track of its tables claims 3000000 samples"},
        {"a track past the cap", withClaimedSamples(clip + freeBox(800'016), 800'000, 1),
         "a track of its tables claims 800000 samples"},
        // Each within the cap, 265 MB of index together.
        {"sixteen tracks each near the cap", withClaimedSamples(sixteen + freeBox(16 * NEAR_CAP + 16), NEAR_CAP, 1),
         "its tables claim 11040000 samples of"},
        {"80 million samples", withClaimedSamples(clip, 80'000'000, 100), "its tables claim 80000000 samples of 8000000000 bytes"},
        {"a compressed movie header larger than FFmpeg inflates", withCompressedMovie(aac, (16 << 20) + 1),
         "its movie header is compressed"},
        {"a compressed movie header that inflates past its size", withCompressedMovie(aac, 100),
         "its movie header is compressed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(SampleTableCheck::isPlausible(claimOf(c.bytes), c.bytes.size()));
        const std::filesystem::path path = files.dir() / "bomb.mp4";
        writeFile(path, c.bytes);
        const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const std::optional<std::string> refusal = SampleTableCheck::refusalOf(file.get());
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->rfind(c.refusal, 0), 0u) << *refusal;
    }
}
