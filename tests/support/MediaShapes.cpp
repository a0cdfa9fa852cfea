/*
 * Builds and rewrites MP4 family bytes in memory. Big-endian helpers and fullBox make boxes, and
 * track and sampleTables compose minimal tracks from them. boxesIn parses a range into boxes;
 * rebuilt, movieContent and withMovieReplaced use it to splice new content into a file's movie
 * header. makeLongRecording instead runs FFmpeg through makeClip twice, encoding a short loop and
 * then remuxing it repeated.
 */
#include "support/MediaShapes.h"

#include "support/Mp4Boxes.h"
#include "support/TestClips.h"

#include <algorithm>
#include <functional>

namespace {

std::string bigEndian(uint64_t value, size_t bytes)
{
    std::string out(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
    return out;
}

std::string u16(uint32_t value) { return bigEndian(value, 2); }
std::string u32(uint32_t value) { return bigEndian(value, 4); }
std::string u64(uint64_t value) { return bigEndian(value, 8); }

// A box with a version and flags before its content.
std::string fullBox(const std::string& type, uint8_t version, const std::string& content)
{
    return mp4Box(type, std::string(1, static_cast<char>(version)) + std::string(3, '\0') + content);
}

std::string mediaHeader(uint32_t timescale)
{
    // Version 0 fields: creation and modification times, timescale, zero duration, then the
    // language field and a zero word.
    return fullBox("mdhd", 0, u32(0) + u32(0) + u32(timescale) + u32(0) + u16(0x55c4) + u16(0));
}

std::string handler(const std::string& kind)
{
    // A zero predefined word, the four-letter handler kind, three reserved words and an empty name
    // ended by one zero byte.
    return fullBox("hdlr", 0, u32(0) + kind + std::string(12, '\0') + std::string(1, '\0'));
}

// Every sample in the one chunk, at the file's start, each lasting a tick.
std::string sampleTables(const std::string& descriptions, uint32_t samples, uint32_t sampleSize)
{
    // stts is one run of samples lasting a tick each; stsc is one run from chunk 1 with every
    // sample in it; stsz is one fixed size for all; stco is one chunk at offset 0.
    return mp4Box("stbl", descriptions + fullBox("stts", 0, u32(1) + u32(samples) + u32(1)) +
                              fullBox("stsc", 0, u32(1) + u32(1) + u32(samples) + u32(1)) +
                              fullBox("stsz", 0, u32(sampleSize) + u32(samples)) + fullBox("stco", 0, u32(1) + u32(0)));
}

std::string track(uint32_t timescale, const std::string& kind, const std::string& tables)
{
    return mp4Box("trak", mp4Box("mdia", mediaHeader(timescale) + handler(kind) + mp4Box("minf", tables)));
}

// QuickTime's sound description of version 1, which says how many frames a packet holds.
std::string twosDescription(uint32_t framesPerPacket)
{
    constexpr uint32_t CHANNELS = 2;
    constexpr uint32_t BYTES_PER_FRAME = 2 * CHANNELS;
    // After the reserved bytes and data reference index 1 come version 1 and the channel and bit
    // fields. The rate of 48000 is in 16.16 fixed point. The last four words are the version-1
    // fields, sized from framesPerPacket frames of 4 bytes.
    return mp4Box("twos", std::string(6, '\0') + u16(1) + u16(1) + u16(0) + u32(0) + u16(CHANNELS) + u16(16) +
                              u16(0) + u16(0) + u32(48000u << 16) + u32(framesPerPacket) +
                              u32(framesPerPacket * BYTES_PER_FRAME) + u32(framesPerPacket * BYTES_PER_FRAME) + u32(2));
}

struct Box {
    std::string type;
    size_t begin = 0;
    size_t headerSize = 8;
    size_t size = 0;
};

// The boxes of bytes[begin, end), in order; a box claiming more than is left ends the list.
std::vector<Box> boxesIn(const std::string& bytes, size_t begin, size_t end)
{
    std::vector<Box> boxes;
    for (size_t at = begin; at + 8 <= end;) {
        Box box{bytes.substr(at + 4, 4), at, 8, bigEndian32At(bytes, at)};
        // A size of 1 means a 64-bit size follows the type and the header is 16 bytes. A size of 0
        // means the box runs to end.
        if (box.size == 1 && at + 16 <= end) {
            box.size = uint64_t{bigEndian32At(bytes, at + 8)} << 32 | bigEndian32At(bytes, at + 12);
            box.headerSize = 16;
        } else if (box.size == 0) {
            box.size = end - at;
        }
        // The size check also stops a size smaller than its header, which would otherwise leave at
        // standing still.
        if (box.size < box.headerSize || box.size > end - at)
            break;
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

using BoxEdit = std::function<std::string(const std::string& type, const std::string& content)>;

// The boxes of bytes[begin, end) rebuilt: those of the movie header's tree entered, each other
// box replaced by what edit makes of its content (its type and content give the box itself).
std::string rebuilt(const std::string& bytes, size_t begin, size_t end, const BoxEdit& edit)
{
    static const std::string CONTAINERS[] = {"moov", "trak", "mdia", "minf", "stbl", "edts"};
    std::string out;
    for (const Box& box : boxesIn(bytes, begin, end)) {
        const size_t contentBegin = box.begin + box.headerSize;
        const size_t contentEnd = box.begin + box.size;
        // Each container is entered and wrapped again by mp4Box around its rebuilt children, so it
        // always comes out with an 8-byte header.
        if (std::find(std::begin(CONTAINERS), std::end(CONTAINERS), box.type) != std::end(CONTAINERS))
            out += mp4Box(box.type, rebuilt(bytes, contentBegin, contentEnd, edit));
        else
            out += edit(box.type, bytes.substr(contentBegin, contentEnd - contentBegin));
    }
    return out;
}

// The top-level movie header's content.
std::string movieContent(const std::string& file)
{
    // Only the first top-level moov counts; a file without one gives empty content.
    for (const Box& box : boxesIn(file, 0, file.size()))
        if (box.type == "moov")
            return file.substr(box.begin + box.headerSize, box.size - box.headerSize);
    return {};
}

// The file with its top-level movie header replaced by the box given.
std::string withMovieReplaced(const std::string& file, const std::string& movie)
{
    std::string out;
    for (const Box& box : boxesIn(file, 0, file.size()))
        out += box.type == "moov" ? movie : file.substr(box.begin, box.size);
    return out;
}

} // namespace

std::string mp4Box(const std::string& type, const std::string& content)
{
    // The size counts the 8 header bytes, so mp4Box("free", {}) is 8 bytes.
    return boxHeader(8 + content.size(), type) + content;
}

std::string bareVideoTrack(uint32_t samples)
{
    return track(25, "vide", sampleTables({}, samples, 1));
}

std::string twoDescriptionSoundTrack(uint32_t packets)
{
    // Two descriptions (1 frame a packet, then 160), and packets * 160 samples of 4 bytes each:
    // for example, packets 3 gives 480 samples.
    const std::string descriptions = fullBox("stsd", 0, u32(2) + twosDescription(1) + twosDescription(160));
    return track(48000, "soun", sampleTables(descriptions, packets * 160, 4));
}

std::string repeated(const std::string& box, size_t copies)
{
    std::string out;
    out.reserve(box.size() * copies);
    for (size_t i = 0; i < copies; ++i)
        out += box;
    return out;
}

std::string emptyFreeBoxes(size_t count)
{
    return repeated(mp4Box("free", {}), count);
}

std::string withMovieBoxes(const std::string& file, const std::string& boxes)
{
    return withMovieReplaced(file, mp4Box("moov", movieContent(file) + boxes));
}

std::string withTopLevelBoxes(const std::string& file, const std::string& boxes)
{
    return file + boxes;
}

std::string withCompressedMovieOf(const std::string& file, const std::string& boxes)
{
    return withMovieReplaced(file, compressedMovieBox(movieContent(file) + boxes));
}

std::string withWideEditLists(const std::string& file, int64_t mediaTime)
{
    return rebuilt(file, 0, file.size(), [mediaTime](const std::string& type, const std::string& content) {
        if (type != "elst")
            return mp4Box(type, content);
        // As long as the first edit was, at the normal rate.
        const uint32_t duration = bigEndian32At(content, 8);
        return fullBox("elst", 1, u32(1) + u64(duration) + u64(static_cast<uint64_t>(mediaTime)) + u16(1) + u16(0));
    });
}

bool makeLongRecording(const std::filesystem::path& output, const LongRecording& recording)
{
    // A few seconds of it, looped: each loop a whole number of the sound's frames and of pictures.
    constexpr int LOOP_SECONDS = 8;
    // The loop file lies next to output and is removed after the remux, whether or not that remux
    // succeeded.
    const std::filesystem::path loop = output.parent_path() / ("loop-" + output.filename().string());
    const std::string seconds = std::to_string(LOOP_SECONDS);
    std::vector<std::string> arguments = {
        "-f", "lavfi", "-i", "testsrc=s=64x64:r=" + std::to_string(recording.fps) + ":d=" + seconds,
        "-f", "lavfi", "-i", "anullsrc=r=" + std::to_string(recording.soundRate) + ":cl=stereo:d=" + seconds,
        "-map", "0:v"};
    for (int track = 0; track < recording.soundTracks; ++track)
        arguments.insert(arguments.end(), {"-map", "1:a"});
    arguments.insert(arguments.end(), {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p",
                                       "-c:a", "aac", "-shortest"});
    if (!makeClip(loop, arguments))
        return false;
    // -stream_loop counts extra plays, so seconds 64 gives 7 and eight plays of the 8-second loop;
    // seconds 60 gives 6, or 56 seconds.
    std::vector<std::string> remux = {"-stream_loop", std::to_string(recording.seconds / LOOP_SECONDS - 1), "-i",
                                      loop.string(), "-map", "0", "-c", "copy"};
    if (recording.fragmentEveryPicture)
        remux.insert(remux.end(), {"-movflags", "frag_every_frame"});
    const bool made = makeClip(output, remux);
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal does not change the result.
    std::filesystem::remove(loop, ignored);
    return made;
}
