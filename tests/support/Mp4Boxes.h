#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TempDir.h"

// Rewrites of an MP4 file's boxes, to make the shapes real files take (edit lists, nested and
// compressed headers) and those no real file takes, from clips the encoder made.

// Where the boxes of the path lie, outermost first: each the first of its type in the one before;
// empty when one is missing.
std::vector<size_t> boxChain(const std::string& bytes, const std::vector<std::string>& path);
// The box at the end of the path replaced by content, its parents grown or shrunk to fit.
std::string withBoxReplaced(std::string bytes, const std::vector<std::string>& path, const std::string& content);
// The eight bytes that begin a box of size bytes (header included) and the type.
std::string boxHeader(size_t size, const std::string& type);
// The box at the end of the path within levels more boxes of its own type.
std::string nested(const std::string& bytes, const std::vector<std::string>& path, size_t levels);
// The first track's edit list replaced by edits of the given media times, each as long as its
// first edit.
std::string withEditList(const std::string& bytes, const std::vector<int32_t>& mediaTimes);
// The sound track's tables laid out as classic QuickTime lays out compressed sound: each sample a
// sound frame lasting a tick, 64 frames to a packet of IMA ADPCM.
std::string withImaSoundByTheFrame(std::string bytes);

struct EditEntry {
    uint32_t duration = 0;
    int32_t mediaTime = 0;
    uint32_t rate = 1 << 16;
};
// The first track's edit list replaced by the edits.
std::string withEdits(const std::string& bytes, const std::vector<EditEntry>& edits);
// Edits of the given length in milliseconds, each showing from the media time of the next step
// on: the ticks of the media's 12800 a second, after the two pictures the B-frames delay it.
std::vector<EditEntry> evenEdits(int count, uint32_t duration, int32_t step);
// The bytes with the 32-bit number at offset past the first box of type set to value.
std::string withField(std::string bytes, const std::string& type, size_t offset, uint32_t value);
// The bytes with the first track's display matrix (in its track header) set to a, b, c, d with no
// translation, as phones write theirs for a picture to be turned or mirrored on display.
std::string withDisplayMatrix(std::string bytes, int32_t a, int32_t b, int32_t c, int32_t d);
// The bytes with the first box of type renamed.
std::string renamed(std::string bytes, const std::string& type, const std::string& name);

// The packets FFmpeg's own demuxer makes of every stream of the file.
uint64_t packetsOf(const std::filesystem::path& path);

// The clips the rewrites start from, made once per test binary (the encoder is the slow part),
// each by its name: "clip.mp4" (and any other name: five pictures of 64 x 64, B-frames and all, in
// the container of the name's extension), "fragmented.mp4" (the clip in fragments), "tone.mov"
// (a second of 25 pictures with PCM sound), "ima4.mov" (a minute of a picture a second with IMA
// ADPCM), "gop.mp4" (20 seconds at 25 pictures a second, a key frame a second), "aac.mp4" (60
// pictures a second with AAC for 0.2 s), "six-sound.mp4" (that with six tracks of its sound),
// "sixteen-tracks.mp4" (the clip's pictures in sixteen tracks).
class Mp4Clips {
public:
    static Mp4Clips& shared();

    const std::filesystem::path& dir() const { return m_dir.path(); }
    // The bytes of the clip; empty (and a failure of the test) when the encoder fails.
    const std::string& clip(const std::string& name);

private:
    bool make(const std::string& name);

    TempDir m_dir;
    std::map<std::string, std::string> m_made;
};
