/*
 * Generates test media with ffmpeg, then edits MP4 bytes in place so that files claim sample
 * counts, durations or movie headers other than what they hold. makeClip is the one place in this
 * file that runs the encoder. The clip builders only assemble ffmpeg arguments and hand them to
 * it. Clips made from lavfi generators alone are copied from a cache in the build tree, named by a
 * hash of the extension and the arguments. The byte editors walk the box tree with the big-endian
 * helpers: they overwrite sample tables, rename edit lists to free, or wrap the movie box in zlib.
 * openMemfdCount counts this process's memfd descriptors.
 */
#include "support/TestClips.h"

#include "platform/Process.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <system_error>
#include <unistd.h>

#include <zlib.h>

namespace {

// Every test runs in a process of its own and the encoder is the slow part, so the clips that
// ffmpeg generates from its own sources alone are kept in the build tree by the arguments that
// made them. A clip read from any file is always made afresh: that file may have changed.
bool fromGeneratorsOnly(const std::vector<std::string>& arguments)
{
    // An -i counts as a generator only when the two arguments before it are -f lavfi: '-f lavfi -i
    // color=...' passes, while '-i in.mp4', or an -i among the first two arguments, does not.
    for (size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i] == "-i" && (i < 2 || arguments[i - 2] != "-f" || arguments[i - 1] != "lavfi"))
            return false;
    return true;
}

std::filesystem::path cachedClip(const std::filesystem::path& output, const std::vector<std::string>& arguments)
{
    // The key is the output's extension followed by each argument with a NUL before it, so ["ab"]
    // and ["a", "b"] give different keys, and so do the same arguments for a .mp4 and a .mov.
    std::string key = output.extension().string();
    for (const std::string& argument : arguments)
        key += '\0' + argument;
    return std::filesystem::path(TARSEL_BINARY_DIR) / "clip-cache" /
           (std::to_string(std::hash<std::string>{}(key)) + output.extension().string());
}

// Written under a name of this process and renamed: a test running in parallel never copies half
// a clip.
void keepClip(const std::filesystem::path& clip, const std::filesystem::path& cached)
{
    // Every step reports into error instead of throwing. A failed copy or rename leads to the
    // partial file being removed, and a cache that cannot be written only means the next run
    // encodes again.
    std::error_code error;
    std::filesystem::create_directories(cached.parent_path(), error);
    std::filesystem::path partial = cached;
    // The partial name is the cached path with a dot and the pid appended, for example
    // 123.mp4.4711, so parallel test processes never write the same file.
    partial += '.';
    partial += std::to_string(getpid());
    if (std::filesystem::copy_file(clip, partial, std::filesystem::copy_options::overwrite_existing, error))
        std::filesystem::rename(partial, cached, error);
    if (error)
        std::filesystem::remove(partial, error);
}

} // namespace

bool makeClip(const std::filesystem::path& output, const std::vector<std::string>& arguments)
{
    const bool cacheable = fromGeneratorsOnly(arguments);
    const std::filesystem::path cached = cachedClip(output, arguments);
    std::error_code error;
    // On a cache miss the copy simply fails, and ffmpeg runs instead.
    if (cacheable && std::filesystem::copy_file(cached, output, std::filesystem::copy_options::overwrite_existing, error))
        return true;

    // -nostdin keeps ffmpeg from reading the terminal and -y overwrites the output; the output
    // path goes last, after the caller's arguments.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(output.string());
    const platform::ProcessResult result = platform::runProcess(argv);
    // Success needs both a zero exit status and an output file; anything else removes whatever
    // ffmpeg left, so no partial clip stays behind.
    if (result.exitStatus == 0 && std::filesystem::exists(output)) {
        if (cacheable)
            keepClip(output, cached);
        return true;
    }
    std::filesystem::remove(output, error);
    return false;
}

bool makeHevcClip(const std::filesystem::path& output, int width, int height, double seconds, const std::string& colour,
                  const std::vector<std::string>& extra)
{
    // A solid colour at 25 frames a second; to_string writes 2.5 seconds as 2.500000, which ffmpeg
    // reads as the same duration.
    std::vector<std::string> arguments{"-f", "lavfi", "-i",
                                       "color=c=" + colour + ":s=" + std::to_string(width) + "x" +
                                           std::to_string(height) + ":r=25:d=" + std::to_string(seconds)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    // These come after the caller's extra options; keyint=1 makes every frame a key frame.
    for (const char* option :
         {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709", "-color_primaries", "bt709",
          "-color_trc", "bt709", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:keyint=1",
          "-pix_fmt", "yuv420p"})
        arguments.emplace_back(option);
    return makeClip(output, arguments);
}

bool makeLandmarkClip(const std::filesystem::path& output, int width, int height,
                      const std::vector<std::string>& extra)
{
    // A side under 16 is coded at 16 and cropped back in the bitstream: a 4 x 2 clip gets a 16 x
    // 16 source with crop_right=12 and crop_bottom=14.
    constexpr int SMALLEST_CODED = 16;
    const int codedWidth = std::max(width, SMALLEST_CODED);
    const int codedHeight = std::max(height, SMALLEST_CODED);
    const auto number = [](int value) { return std::to_string(value); };
    // geq marks the picture by region: red left of width/2, green above height/2, and blue from
    // three quarters of the width on, so 8 x 8 has red at x<4, green at y<4 and blue at x>=6. The
    // commas are escaped for the filter graph.
    std::vector<std::string> arguments{
        "-f", "lavfi", "-i",
        "nullsrc=s=" + number(codedWidth) + "x" + number(codedHeight) + ":r=25:d=0.4,geq=r='if(lt(X\\," +
            number(width / 2) + ")\\,255\\,0)':g='if(lt(Y\\," + number(height / 2) +
            ")\\,255\\,0)':b='if(gte(X\\," + number(width * 3 / 4) + ")\\,255\\,0)'"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    for (const char* option : {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-colorspace", "bt709",
                               "-color_primaries", "bt709", "-color_trc", "bt709", "-c:v", "libx265", "-x265-params",
                               "log-level=error", "-pix_fmt", "yuv420p"})
        arguments.emplace_back(option);
    if (codedWidth != width || codedHeight != height)
        arguments.insert(arguments.end(), {"-bsf:v", "hevc_metadata=crop_right=" + number(codedWidth - width) +
                                                         ":crop_bottom=" + number(codedHeight - height)});
    return makeClip(output, arguments);
}

// A quarter-amplitude tone at 440 Hz that rises by 220 Hz at each whole second, so its pitch tells
// which second is playing.
const char* const STEPPED_TONE = "0.25*sin(2*PI*(440+220*floor(t))*t)";

bool makeTimedClip(const std::filesystem::path& output, double seconds, int fps, const std::string& sound,
                   double keySeconds, int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Each bar is width / TIMED_CLIP_BARS pixels wide. Bar k is white (235) in frame N when bit k
    // of N is set and black (16) otherwise, so frame 5 lights bars 0 and 2.
    const std::string barWidth = std::to_string(width / TIMED_CLIP_BARS);
    std::vector<std::string> arguments{
        "-f", "lavfi", "-i",
        "nullsrc=s=" + size + ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
            ",format=yuv420p,geq=lum='if(bitand(N\\,pow(2\\,floor(X/" + barWidth +
            ")))\\,235\\,16)':cb=128:cr=128"};
    // An empty sound gives a clip without an audio stream; otherwise a second lavfi input
    // evaluates the expression at 48 kHz, stored as 16-bit PCM.
    if (!sound.empty())
        for (const std::string& option : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                          "aevalsrc=exprs='" + sound + "':s=48000:d=" + std::to_string(seconds),
                                          std::string("-c:a"), std::string("pcm_s16le")})
            arguments.push_back(option);
    // The key-frame interval is counted in frames: 2 seconds at 25 fps gives 50. Equal min-keyint
    // and scenecut=0 keep key frames at exactly that spacing.
    const std::string keyInterval = std::to_string(std::lround(keySeconds * fps));
    for (const std::string& option :
         {std::string("-colorspace"), std::string("bt709"), std::string("-color_primaries"), std::string("bt709"),
          std::string("-color_trc"), std::string("bt709"), std::string("-c:v"), std::string("libx265"),
          std::string("-x265-params"),
          "log-level=error:keyint=" + keyInterval + ":min-keyint=" + keyInterval + ":scenecut=0",
          std::string("-pix_fmt"), std::string("yuv420p")})
        arguments.push_back(option);
    // FFmpeg's AVI muxer writes no code of its own for HEVC, and its demuxer then takes the
    // stream for raw pictures; other tools write this one.
    if (output.extension() == ".avi")
        arguments.insert(arguments.end(), {"-tag:v", "HEVC"});
    return makeClip(output, arguments);
}

bool makePcmClip(const std::filesystem::path& output, double seconds, const PcmSound& sound)
{
    // The video is a 16 x 16 picture at one frame a second. The audio is silence at the given
    // rate, mono for one channel and stereo for any other count.
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "color=s=16x16:r=1:d=" + duration};
    // -itsoffset applies to the next input, so only the audio starts late, by delay seconds.
    if (sound.delay > 0.0)
        arguments.insert(arguments.end(), {"-itsoffset", std::to_string(sound.delay)});
    arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                       "anullsrc=r=" + std::to_string(sound.rate) + ":cl=" +
                                           (sound.channels == 1 ? "mono" : "stereo") + ":d=" + duration,
                                       "-map", "0:v"});
    // Each track maps the same silent input again: tracks 3 gives one video and three identical
    // audio streams, and 0 gives a clip without sound.
    for (int track = 0; track < sound.tracks; ++track)
        arguments.insert(arguments.end(), {"-map", "1:a"});
    arguments.insert(arguments.end(), {"-c:v", "libx265", "-x265-params", "log-level=error", "-c:a", sound.codec});
    return makeClip(output, arguments);
}

std::string hlsPlaylist(const std::string& segment)
{
    // A playlist of one segment, said to last 10 seconds, that ends the stream.
    return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
}

std::string concatList(const std::string& file)
{
    // A concat demuxer list of one file, whose name is written without quotes.
    return "ffconcat version 1.0\nfile " + file + "\n";
}

// Reads four bytes as a big-endian number; at() throws std::out_of_range when fewer than four
// remain. The bytes 00 00 01 02 give 258.
uint32_t bigEndian32At(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// The reverse: 258 writes 00 00 01 02, and at() throws rather than grow the string.
void putBigEndian32(std::string& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>(value >> (24 - 8 * i));
}

namespace {

// The samples of every track, or of the listed tracks only.
struct SampleRewrite {
    // The sample count written into every table that is reached; in per-track mode, each trak's
    // own rewrite carries its count here.
    uint32_t samples = 0;
    uint32_t sampleSize = 0;
    // When set, the count for each trak in file order; traks beyond its end keep their tables.
    std::optional<std::vector<uint32_t>> trackSamples;
    // Counts the traks met so far, giving each trak its place in trackSamples.
    size_t tracks = 0;
    // The duration of every sample in stts, in the track's own time units.
    uint32_t duration = 1;
    std::vector<uint32_t> trackDurations;
};

// Walks the boxes between begin and end, each a 32-bit big-endian size followed by a four-letter
// type. It stops at a size under 8 (which includes 1, the mark of a 64-bit size) or one that runs
// past end. Container boxes are entered recursively and tables are overwritten in place, so the
// file keeps its length.
void rewriteSampleTables(std::string& mp4, size_t begin, size_t end, SampleRewrite& rewrite)
{
    for (size_t at = begin; at + 8 <= end;) {
        const size_t size = bigEndian32At(mp4, at);
        const std::string type = mp4.substr(at + 4, 4);
        if (size < 8 || size > end - at)
            return;
        // After the header, each table begins with its version and flags.
        const size_t fields = at + 12;
        const uint32_t samples = rewrite.samples;
        const uint32_t sampleSize = rewrite.sampleSize;
        // In per-track mode each trak gets a rewrite of its own, with its count and duration and
        // no per-track list, so the recursion below it works like the single-count mode.
        if (type == "trak" && rewrite.trackSamples) {
            const size_t track = rewrite.tracks++;
            if (track < rewrite.trackSamples->size()) {
                const uint32_t duration = track < rewrite.trackDurations.size() ? rewrite.trackDurations[track] : 1;
                SampleRewrite one{rewrite.trackSamples->at(track), sampleSize, std::nullopt, 0, duration, {}};
                rewriteSampleTables(mp4, at + 8, at + size, one);
            }
        } else if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
                   ((type == "moof" || type == "traf") && !rewrite.trackSamples)) {
            rewriteSampleTables(mp4, at + 8, at + size, rewrite);
        } else if (type == "stsz") {
            // sample_size comes first and sample_count follows, as the stsz layout orders them; a
            // nonzero size stands for every sample.
            putBigEndian32(mp4, fields, sampleSize);
            putBigEndian32(mp4, fields + 4, samples);
        } else if (type == "stts") {
            // One entry: every sample lasts as long.
            putBigEndian32(mp4, fields, 1);
            putBigEndian32(mp4, fields + 4, samples);
            putBigEndian32(mp4, fields + 8, rewrite.duration);
        } else if (type == "stsc") {
            // One entry: from the first chunk on, samples samples a chunk, of the first description.
            putBigEndian32(mp4, fields, 1);
            // With one chunk and the count below, all samples are claimed from a single chunk.
            putBigEndian32(mp4, fields + 4, 1);
            putBigEndian32(mp4, fields + 8, samples);
            putBigEndian32(mp4, fields + 12, 1);
        } else if (type == "stco" || type == "co64") {
            // Only the entry count becomes 1; the first offset stays, so the single chunk starts
            // where the first chunk did.
            putBigEndian32(mp4, fields, 1);
        } else if (type == "trun") {
            // trun starts with its sample count right after version and flags.
            putBigEndian32(mp4, fields, samples);
        }
        at += size;
    }
}

} // namespace

// Claims the same sample count and size in every track and fragment, with each sample lasting 1;
// the sample bytes themselves stay as they were.
std::string withClaimedSamples(std::string mp4, uint32_t samples, uint32_t sampleSize)
{
    SampleRewrite rewrite{samples, sampleSize, std::nullopt, 0, 1, {}};
    rewriteSampleTables(mp4, 0, mp4.size(), rewrite);
    return mp4;
}

// Gives track k the count samples[k] and the duration durations[k], or 1 when durations is
// shorter.
std::string withTrackSamples(std::string mp4, const std::vector<uint32_t>& samples, uint32_t sampleSize,
                             const std::vector<uint32_t>& durations)
{
    SampleRewrite rewrite{0, sampleSize, samples, 0, 1, durations};
    rewriteSampleTables(mp4, 0, mp4.size(), rewrite);
    return mp4;
}

std::string withoutEditLists(std::string mp4)
{
    // Each occurrence of the letters edts is a candidate. One whose four preceding bytes read as
    // at least 8 is taken for a box header and renamed free, a type readers skip.
    for (size_t at = mp4.find("edts"); at != std::string::npos; at = mp4.find("edts", at + 4))
        if (at >= 4 && bigEndian32At(mp4, at - 4) >= 8)
            mp4.replace(at, 4, "free");
    return mp4;
}

namespace {

// A box header is the 32-bit big-endian size and then the type: boxHeader(16, "free") gives 00 00
// 00 10 followed by free.
std::string boxHeader(size_t size, const std::string& type)
{
    std::string header(4, '\0');
    putBigEndian32(header, 0, static_cast<uint32_t>(size));
    return header + type;
}

} // namespace

// The movie header compressed as classic QuickTime writes it: in a cmov box within a movie header
// of its own, a dcom box naming zlib, then a cmvd box with the inflated size (the size given)
// and the zlib stream. The file keeps everything before the header where it was.
std::string freeBox(uint32_t size)
{
    // A free box of size bytes, zero after its header, for a size of 8 or more.
    std::string box(size, '\0');
    putBigEndian32(box, 0, size);
    box.replace(4, 4, "free");
    return box;
}

std::string compressedMovieBox(const std::string& inflated, std::optional<uint32_t> declaredSize)
{
    // compressBound gives compress2 room for any input; a zlib failure returns an empty string.
    std::string deflated(compressBound(inflated.size()), '\0');
    uLongf deflatedSize = deflated.size();
    const int compressed = compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflatedSize,
                        reinterpret_cast<const Bytef*>(inflated.data()), inflated.size(), Z_BEST_COMPRESSION);
    if (compressed != Z_OK)
        return {};
    deflated.resize(deflatedSize);
    std::string size(4, '\0');
    // The cmvd box carries declaredSize when one is given, so it can state an inflated size other
    // than the real one.
    putBigEndian32(size, 0, declaredSize.value_or(static_cast<uint32_t>(inflated.size())));
    // Sizes add up from the inside out: dcom is 12 bytes, cmvd is 12 plus the stream, cmov is 8
    // plus both, and moov is 8 plus cmov. A 100-byte stream gives cmvd 112, cmov 132 and moov 140.
    const std::string content = boxHeader(12, "dcom") + "zlib" + boxHeader(12 + deflated.size(), "cmvd") + size + deflated;
    const std::string header = boxHeader(8 + content.size(), "cmov") + content;
    return boxHeader(8 + header.size(), "moov") + header;
}

std::string withCompressedMovie(const std::string& bytes, std::optional<uint32_t> declaredSize)
{
    // The movie box starts four bytes before the first occurrence of moov, where its size is
    // stored.
    const size_t at = bytes.find("moov") - 4;
    const std::string movie = bytes.substr(at, bigEndian32At(bytes, at));
    const std::string compressed = compressedMovieBox(movie, declaredSize);
    if (compressed.empty())
        return {};
    // Only the movie box is swapped out; the bytes before and after it stay in order, shifted by
    // the change in length.
    return bytes.substr(0, at) + compressed + bytes.substr(at + movie.size());
}

int openMemfdCount(const std::string& name)
{
    // A descriptor counts when its link in /proc/self/fd begins with /memfd:name. The match is on
    // the prefix, so a memfd named name2 counts too, and a folder that cannot be read gives 0.
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target.string().rfind("/memfd:" + name, 0) == 0)
            ++count;
    }
    return count;
}
