#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Files of the MP4 family in the shapes recorders write and in the shapes of small files that
// make FFmpeg's MP4 reader build a huge index. The rewrites take a file whose movie header lies at
// its end, as FFmpeg's muxers write it without faststart.

// One box: its size, its type and its content.
std::string mp4Box(const std::string& type, const std::string& content);

// The samples of a track FFmpeg's reader indexes whole, all of them in one chunk at the file's
// start: FFmpeg makes an index entry of each picture sample, and of each packet of a sound track
// read by the chunk.
constexpr uint32_t SAMPLES_WITHIN_FFMPEG_CAP = 690'000; // an index of 16.6 MB, under the 16 MiB cap

// A bare picture track of samples samples of a byte, with no description of its coding.
std::string bareVideoTrack(uint32_t samples);
// A sound track of 16-bit stereo PCM ("twos") read by the chunk with two descriptions: the
// first says a packet is a frame, the last that it is 160 frames, which FFmpeg keeps, so each
// 160 frames of the chunk make an entry of the index. packets is that count.
std::string twoDescriptionSoundTrack(uint32_t packets);
// Copies of a track box.
std::string repeated(const std::string& box, size_t copies);
// count empty free boxes.
std::string emptyFreeBoxes(size_t count);

// The file with boxes added at the end of its movie header.
std::string withMovieBoxes(const std::string& file, const std::string& boxes);
// The file with boxes added after it, at the top level.
std::string withTopLevelBoxes(const std::string& file, const std::string& boxes);
// The file's movie header compressed as classic QuickTime writes it (a cmov box in a movie header
// of its own), its inflated content the header's own boxes followed by boxes.
std::string withCompressedMovieOf(const std::string& file, const std::string& boxes);
// The edit list of every track made a version-1 list (64-bit times) of one edit from mediaTime.
std::string withWideEditLists(const std::string& file, int64_t mediaTime);

// A recording as long-running recorders write it: an HEVC picture of 64 x 64 at fps, and
// soundTracks tracks of stereo AAC at soundRate Hz, seconds long, in a movie header or, as
// recorders that must survive a cut write it, in a fragment a picture. Made as a remux of a short
// encoded clip looped, which takes seconds where an encode would take hours.
struct LongRecording {
    int seconds = 0;
    int fps = 60;
    int soundTracks = 1;
    int soundRate = 48000;
    bool fragmentEveryPicture = false;
};
bool makeLongRecording(const std::filesystem::path& output, const LongRecording& recording);
