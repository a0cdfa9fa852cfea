#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Encodes a clip with the ffmpeg CLI: the arguments between the input options and the output
// file name are the caller's. Returns false (and leaves no file) when ffmpeg fails.
bool makeClip(const std::filesystem::path& output, const std::vector<std::string>& arguments);

// A short HEVC clip (libx265, BT.709, every frame a key frame so that seeks land exactly):
// a solid colour picture of the given size at 25 frames per second, with extra arguments (for
// instance an audio input and codec) placed before the video codec options.
bool makeHevcClip(const std::filesystem::path& output, int width, int height, double seconds,
                  const std::string& colour = "red", const std::vector<std::string>& extra = {});

// A clip whose picture tells every turn and mirror apart: red on its left half, green on its top
// half and blue on its right quarter (yellow, green and cyan above red, black and blue), ten
// pictures at 25 a second as phones and cameras write them (libx265 defaults, B-frames), BT.709,
// in the container the extension of output names (a bare HEVC stream for ".hevc"), with extra
// arguments (an offset of its times, say) before the video codec options. A side under 16 pixels,
// which x265 does not code, is coded as 16 and cropped by the stream's conformance window.
bool makeLandmarkClip(const std::filesystem::path& output, int width, int height,
                      const std::vector<std::string>& extra = {});

// A clip as users make them: libx265 defaults (B-frames, open GOPs) with a key frame every
// keySeconds (2 unless given), 320x180 (or width x height) at fps frames per second, whose
// frames show their number as TIMED_CLIP_BARS vertical bars (bar i, from the left, white when
// bit i of the number is set), with the given sound (ffmpeg's aevalsrc expression of t; none
// when empty) as 16-bit PCM at 48000 Hz, in the container that the extension of output names.
constexpr int TIMED_CLIP_WIDTH = 320;
constexpr int TIMED_CLIP_HEIGHT = 180;
constexpr int TIMED_CLIP_BARS = 10;
bool makeTimedClip(const std::filesystem::path& output, double seconds, int fps = 25,
                   const std::string& sound = {}, double keySeconds = 2.0, int width = TIMED_CLIP_WIDTH,
                   int height = TIMED_CLIP_HEIGHT);
// A tone that rises by 220 Hz every whole second, from 440 Hz.
extern const char* const STEPPED_TONE;

// A clip laid out as cameras and FFmpeg's MOV writer lay out uncompressed sound: a 16 x 16 HEVC
// picture a second, and tracks tracks of seconds of silence in the PCM codec at rate Hz over
// channels, each delayed by delay seconds (an empty edit before it), in the container that the
// extension of output names.
struct PcmSound {
    std::string codec = "pcm_s16le";
    int rate = 48000;
    int channels = 2;
    int tracks = 1;
    double delay = 0.0;
};
bool makePcmClip(const std::filesystem::path& output, double seconds, const PcmSound& sound);

// The text of an HLS playlist and of an ffconcat list naming one file: FFmpeg reads a file that
// holds either as a list of the files it names, whatever the file's own name.
std::string hlsPlaylist(const std::string& segment);
std::string concatList(const std::string& file);

// A 32-bit number in the bytes at an offset, as MP4 boxes hold them, and its rewrite.
uint32_t bigEndian32At(const std::string& bytes, size_t at);
void putBigEndian32(std::string& bytes, size_t at, uint32_t value);

// An MP4 file's bytes with the sample tables of every track rewritten to claim samples samples
// of sampleSize bytes each, all in the track's first chunk (its stsz, stts, stsc and chunk offset boxes), and
// every run of a fragment to claim samples samples (its trun boxes). The boxes keep their sizes,
// so the file keeps its length; the samples it holds are still there.
std::string withClaimedSamples(std::string mp4, uint32_t samples, uint32_t sampleSize);
// The same with samples[i] samples for the i-th track of the movie header, in file order, each
// lasting durations[i] ticks (one past the list); the samples of tracks past the list are left as
// they are.
std::string withTrackSamples(std::string mp4, const std::vector<uint32_t>& samples, uint32_t sampleSize,
                             const std::vector<uint32_t>& durations = {});
// The bytes with every edit list made a free box of its size: FFmpeg then indexes each track whole.
std::string withoutEditLists(std::string mp4);

// A free box of size bytes, as a muxer leaves to grow its header into.
std::string freeBox(uint32_t size);

// The file's movie header compressed as classic QuickTime writes it: in a cmov box within a movie
// header of its own, a dcom box naming zlib, then a cmvd box with the inflated size (or the size
// given) and the zlib stream. What lies before the header stays where it was; empty when zlib fails.
std::string withCompressedMovie(const std::string& mp4, std::optional<uint32_t> declaredSize = std::nullopt);
// That movie header of the inflated bytes; empty when zlib fails.
std::string compressedMovieBox(const std::string& inflated, std::optional<uint32_t> declaredSize = std::nullopt);

// Number of this process's open file descriptors that are memfds of the given name.
int openMemfdCount(const std::string& name);
