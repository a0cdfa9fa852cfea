// ctest-labels: threads
#include "MediaCheck.h"

#include "platform/Process.h"
#include "platform/RegularFile.h"
#include "support/CheckResidence.h"
#include "support/MediaShapes.h"
#include "support/Mp4Boxes.h"
#include "support/TempDir.h"
#include "support/TestClips.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The pictures ffprobe reads of the file's first picture stream under the player's allocation
// cap; none when it cannot open the file.
std::optional<uint64_t> picturesFfprobeReads(const fs::path& path)
{
    const platform::ProcessResult probe =
        platform::runProcess({"ffprobe", "-v", "error", "-max_alloc", "16777216", "-count_packets", "-select_streams",
                              "v:0", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path.string()});
    if (probe.exitStatus != 0 || probe.output.empty() || probe.output[0] < '0' || probe.output[0] > '9')
        return std::nullopt;
    return std::stoull(probe.output);
}

// What the check is to answer of a shape.
enum class Expected {
    ExpectedOpens,
    // Refused for the memory it takes: these shapes make FFmpeg hold about a gigabyte.
    ExpectedTooLarge,
    // Refused by the player's own open, with its reason.
    ExpectedRefused,
};

struct Shape {
    const char* name;
    // Writes the file; false when it could not be made.
    std::function<bool(const fs::path&)> make;
    Expected expected;
    const char* reason = "";
};

std::function<bool(const fs::path&)> bytes(std::function<std::string()> make)
{
    return [make = std::move(make)](const fs::path& path) {
        const std::string content = make();
        writeFile(path, content);
        return !content.empty();
    };
}

std::function<bool(const fs::path&)> recording(LongRecording shape)
{
    return [shape](const fs::path& path) { return makeLongRecording(path, shape); };
}

const std::string& clip(const std::string& name)
{
    return Mp4Clips::shared().clip(name);
}

std::string repeatedMovieHeader()
{
    const std::string& aac = clip("aac.mp4");
    const size_t movie = aac.find("moov") - 4;
    return aac + aac.substr(movie, bigEndian32At(aac, movie));
}

// Made at the first use: listing the tests makes nothing.
const std::string& mov()
{
    return clip("clip.mov");
}

const std::string& pictureTracks()
{
    static const std::string tracks = repeated(bareVideoTrack(SAMPLES_WITHIN_FFMPEG_CAP), 60);
    return tracks;
}

const std::vector<Shape>& shapes()
{
    using enum Expected;
    static const std::vector<Shape> table = {
        // As cameras, recorders and FFmpeg's own muxers write them.
        {"a clip.mp4", bytes([] { return clip("clip.mp4"); }), ExpectedOpens},
        {"its fragments.mp4", bytes([] { return clip("fragmented.mp4"); }), ExpectedOpens},
        {"PCM sound.mov", bytes([] { return clip("tone.mov"); }), ExpectedOpens},
        {"a clip.mkv", bytes([] { return clip("clip.mkv"); }), ExpectedOpens},
        {"a clip.ts", bytes([] { return clip("clip.ts"); }), ExpectedOpens},
        {"IMA ADPCM a frame a sample.mov", bytes([] { return withImaSoundByTheFrame(clip("ima4.mov")); }),
         ExpectedOpens},
        {"two edits.mp4", bytes([] { return withEdits(clip("gop.mp4"), evenEdits(2, 2000, 128'000)); }), ExpectedOpens},
        {"30 edits.mp4", bytes([] { return withEdits(clip("gop.mp4"), evenEdits(30, 300, 8000)); }), ExpectedOpens},
        {"a dwell of ten seconds.mp4",
         bytes([] { return withEdits(clip("gop.mp4"), {{2000, 1024}, {10'000, 65'024, 0}, {2000, 129'024}}); }),
         ExpectedOpens},
        {"64-bit edits.mov", bytes([] { return withWideEditLists(mov(), 1024); }), ExpectedOpens},
        {"a compressed movie header.mov", bytes([] { return withCompressedMovie(clip("aac.mp4")); }), ExpectedOpens},
        {"a repeated movie header.mp4", bytes(repeatedMovieHeader), ExpectedOpens},
        {"2 h 40 min at 60 fps with six AAC tracks.mp4", recording({9600, 60, 6, 48000}), ExpectedOpens},
        {"4 h 30 min at 1 fps with AAC.mp4", recording({16'200, 1, 1, 48000}), ExpectedOpens},
        {"2 h 30 min with 96 kHz AAC.mp4", recording({9000, 30, 1, 96000}), ExpectedOpens},
        {"an hour at 60 fps in a fragment a picture.mp4", recording({3600, 60, 1, 48000, true}), ExpectedOpens},
        {"ten minutes of 24-bit PCM.mov",
         [](const fs::path& path) { return makePcmClip(path, 600, {"pcm_s24le", 48000, 1, 1, 0.0}); }, ExpectedOpens},
        // FFmpeg reads the packets of an edit from a time it cannot reach, and shows none of them.
        {"64-bit edits from the least time.mov",
         bytes([] { return withWideEditLists(mov(), std::numeric_limits<int64_t>::min()); }), ExpectedRefused,
         "no picture of it decodes"},
        {"64-bit edits from the greatest time.mov",
         bytes([] { return withWideEditLists(mov(), std::numeric_limits<int64_t>::max()); }), ExpectedRefused,
         "no picture of it decodes"},
        // Small files that make FFmpeg hold a gigabyte: 60 tracks of 16.6 MB of index each.
        {"a compressed header of bare tracks.mov",
         bytes([] { return withCompressedMovieOf(mov(), pictureTracks()); }), ExpectedTooLarge},
        {"tracks at the top level.mov", bytes([] { return withTopLevelBoxes(mov(), pictureTracks()); }),
         ExpectedTooLarge},
        {"65536 free boxes before the tracks.mov",
         bytes([] { return withMovieBoxes(mov(), emptyFreeBoxes(65'536) + pictureTracks()); }), ExpectedTooLarge},
        {"sound read by the chunk under two descriptions.mov",
         bytes([] { return withMovieBoxes(mov(), repeated(twoDescriptionSoundTrack(SAMPLES_WITHIN_FFMPEG_CAP), 60)); }),
         ExpectedTooLarge},
        // 400 MB: eight of them in the players would hold 3 GB.
        {"24 tracks of that sound.mov",
         bytes([] { return withMovieBoxes(mov(), repeated(twoDescriptionSoundTrack(SAMPLES_WITHIN_FFMPEG_CAP), 24)); }),
         ExpectedTooLarge},
        // FFmpeg refuses the index of 8 GB of samples at its cap, and then has no picture to show.
        {"80 million samples.mov", bytes([] { return withClaimedSamples(mov(), 80'000'000, 100); }), ExpectedRefused,
         "no picture of it decodes"},
        {"sample tables in 65 000 boxes.mp4",
         bytes([] { return nested(clip("clip.mp4"), {"moov", "trak", "mdia", "minf"}, 65'000); }), ExpectedRefused,
         "FFmpeg does not open it (Invalid data found when processing input)"},
    };
    return table;
}

// The shape's name as a test's: letters and digits, the rest underscores.
std::string testNameOf(const std::string& name)
{
    std::string testName;
    for (const char c : name)
        testName += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return testName;
}

// A test a shape: each holds on a loaded machine within its own time, and they run side by side.
class MediaCheckShapes : public testing::TestWithParam<size_t> {};

} // namespace

TEST_P(MediaCheckShapes, OpensOrIsRefusedWithItsReasonWithinTheLimitsOfTheCheck)
{
    const Shape& shape = shapes()[GetParam()];
    TempDir dir;
    // Long recordings are judged by processor time and memory; a busy machine's wall clock must
    // not cut their checks, nor a sanitizer's cost reach their limit.
    MediaCheck check(MediaCheck::programBesideThisOne(), judgedCheckLimits());
    const MediaCheck::Limits limits = check.limits();
    std::stop_source stop;
    const fs::path path = dir / shape.name;
    ASSERT_TRUE(shape.make(path));
    if (shape.expected == Expected::ExpectedOpens) {
        EXPECT_GT(picturesFfprobeReads(path).value_or(0), 0u) << "FFmpeg's own tools open it";
    }
    const platform::UniqueFd file = platform::openRegularFile(path.string());
    ASSERT_TRUE(file.valid());

    const MediaCheck::Answer answer = check.check(file.get(), stop.get_token());

    switch (shape.expected) {
    case Expected::ExpectedOpens:
        EXPECT_EQ(answer.verdict, MediaCheck::Verdict::Opens) << answer.reason;
        break;
    case Expected::ExpectedTooLarge:
        EXPECT_EQ(answer.verdict, MediaCheck::Verdict::Refused);
        EXPECT_EQ(answer.reason, "needs more than " + std::to_string(limits.memory >> 20) + " MB to open");
        break;
    case Expected::ExpectedRefused:
        EXPECT_EQ(answer.verdict, MediaCheck::Verdict::Refused);
        EXPECT_EQ(answer.reason, shape.reason);
        break;
    }
    EXPECT_GT(answer.peakBytes, 0u);
    EXPECT_LT(answer.peakBytes, mostResidentOfACheck(limits)) << "the check held more than its limit";
}

INSTANTIATE_TEST_SUITE_P(EveryShape, MediaCheckShapes, testing::Range<size_t>(0, shapes().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return testNameOf(shapes()[info.param].name);
                         });
