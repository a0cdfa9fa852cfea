#include "SampleTableCheck.h"

#include "platform/Process.h"
#include "platform/UniqueFd.h"
#include "support/Mp4Boxes.h"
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

} // namespace

TEST(SampleTableCheck, ClipsClaimTheirSamplesAndTablesThatClaimMoreThanTheFileHoldsAreImplausible)
{
    Mp4Clips& files = Mp4Clips::shared();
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
    const std::filesystem::path dir = Mp4Clips::shared().dir();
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
    Mp4Clips& files = Mp4Clips::shared();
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
    Mp4Clips& files = Mp4Clips::shared();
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
    const std::string& clip = Mp4Clips::shared().clip("clip.mp4");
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
    Mp4Clips& files = Mp4Clips::shared();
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
    Mp4Clips& files = Mp4Clips::shared();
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
