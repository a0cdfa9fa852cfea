#include "SampleTableCheck.h"

#include "support/TempDir.h"
#include "support/TestClips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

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

SampleTableCheck::Claim claimOf(const std::string& bytes)
{
    return SampleTableCheck::claimOf(
        [&bytes](uint64_t offset, std::span<unsigned char> out) {
            if (offset > bytes.size() || bytes.size() - offset < out.size())
                return false;
            std::memcpy(out.data(), bytes.data() + offset, out.size());
            return true;
        },
        bytes.size());
}

// The bytes with the first box of type renamed.
std::string renamed(std::string bytes, const std::string& type, const std::string& name)
{
    const size_t at = bytes.find(type);
    if (at != std::string::npos)
        bytes.replace(at, name.size(), name);
    return bytes;
}

// The bytes with the edit list's count set to edits.
std::string withEdits(std::string bytes, uint32_t edits)
{
    const size_t at = bytes.find("elst");
    if (at != std::string::npos)
        for (size_t i = 0; i < 4; ++i)
            bytes[at + 8 + i] = static_cast<char>(edits >> (24 - 8 * i));
    return bytes;
}

// A free box of size bytes, as a muxer leaves to grow its header into.
std::string freeBox(uint32_t size)
{
    std::string box(size, '\0');
    for (size_t i = 0; i < 4; ++i)
        box[i] = static_cast<char>(size >> (24 - 8 * i));
    box.replace(4, 4, "free");
    return box;
}

} // namespace

TEST(SampleTableCheck, ClipsClaimTheirSamplesAndTablesThatClaimMoreThanTheFileHoldsAreImplausible)
{
    Files& files = Files::shared();
    const std::string& clip = files.clip("clip.mp4");
    ASSERT_FALSE(clip.empty());
    const std::string large = clip + freeBox(4 << 20);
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
        // 25 pictures and a second of 16-bit stereo sound, whose samples have a constant size.
        {"a clip with sound", files.clip("tone.mov"), 25 + 48000, false, true},
        {"a Matroska clip", files.clip("clip.mkv"), 0, false, true},
        {"an MPEG-TS clip", files.clip("clip.ts"), 0, false, true},
        {"no video at all", "not a video, whatever its name", 0, false, true},
        {"80 million samples of 100 bytes", withClaimedSamples(clip, 80'000'000, 100), 80'000'000, false, false},
        {"600 000 samples of 100 bytes", withClaimedSamples(clip, 600'000, 100), 600'000, false, false},
        {"as many samples of a byte as the file has bytes", withClaimedSamples(clip, uint32_t(clip.size()), 1),
         clip.size(), false, true},
        {"one more", withClaimedSamples(clip, uint32_t(clip.size() + 1), 1), clip.size() + 1, false, false},
        // Its movie header's empty tables are rewritten as well.
        {"a fragment's run of 80 million samples", withClaimedSamples(files.clip("fragmented.mp4"), 80'000'000, 0),
         160'000'000, false, false},
        {"a thousand edits of 3000 samples", withEdits(withClaimedSamples(clip, 3000, 1), 1000), 3'000'000, false,
         false},
        {"more samples than any clip of its size has", withClaimedSamples(large, 3'000'000, 1), 3'000'000, false,
         false},
        {"a compressed movie header", renamed(clip, "mvhd", "cmov"), 5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleTableCheck::Claim claim = claimOf(c.bytes);
        EXPECT_EQ(claim.samples, c.samples);
        EXPECT_EQ(claim.compressed, c.compressed);
        EXPECT_EQ(SampleTableCheck::isPlausible(claim, c.bytes.size()), c.plausible);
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
