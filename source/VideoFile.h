#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "platform/UniqueFd.h"

struct AVCodec;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVStream;

// A video file as FFmpeg opens it for the player and for the check that runs before the player
// opens it: through the descriptor of a regular file, only as a container of the whitelist, under
// the process's allocation cap and the picture-size bound. The check and the player then meet
// the same demuxer and decoders with the same options, so what the check saw is what plays.
class VideoFile {
public:
    VideoFile() = default;
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;
    ~VideoFile();

    // FFmpeg's cap on a single allocation is the process's: set once, before FFmpeg first
    // allocates, by every process that opens video files.
    static void limitAllocations();

    // Opens the file fd refers to (not its path, which may name something else by now); FFmpeg's
    // error code, or 0. A stop requested ends FFmpeg's reads of the file at their next check, the
    // open's and those of its playback: the open (the index built from the file's tables included)
    // then fails at once, and the reads count as the end of the file.
    int open(int fd, std::stop_token stop = {});
    // Reads the stream information, which may decode a picture of a stream whose container does
    // not tell its size; FFmpeg's error code, or 0.
    int readStreamInfo();
    void close();
    // FFmpeg's text for one of its error codes.
    static std::string errorText(int code);

    AVFormatContext* context() const { return m_context; }
    const AVStream* stream(int index) const;
    // The video stream the player shows, the one stream its size, columns, turn and decoder come
    // from: FFmpeg's best among those it shows (HEVC, 8-bit 4:2:0, not BT.2020, within the size
    // bound); codec gets its decoder. FFmpeg's error code when there is none.
    int videoStream(const AVCodec** codec);
    // Why the file has no video stream the player shows, said of FFmpeg's best video stream.
    std::string refusal() const;
    // FFmpeg's best audio stream related to another stream or -1; codec gets its decoder.
    int bestAudioStream(int relatedStream, const AVCodec** codec) const;
    // Gives a new decoder context the parameters and the packet time base of stream index, and a
    // video decoder the picture-size bound, since a stream may change its picture size in its own
    // headers past the check of its first one. False when the parameters do not fit the decoder.
    bool setUpDecoder(AVCodecContext* decoder, int index) const;

private:
    // FFmpeg reads the file through these, from whichever thread reads. The file ends for FFmpeg
    // where its data does: a demuxer that finds zeros where it expects its next element scans
    // them byte by byte (Matroska, at tens of megabytes a second) before it gives up.
    static int readData(void* file, uint8_t* buffer, int size);
    static int64_t seekData(void* file, int64_t offset, int whence);
    // The data end, found again once reading reaches it: a growing file has more by then.
    int64_t currentDataEnd();
    // The data end as the file tells it now; one that shrank keeps the end it had.
    int64_t foundDataEnd();
    void freeReader();

    AVFormatContext* m_context = nullptr;
    AVIOContext* m_reader = nullptr;
    platform::UniqueFd m_fd;
    int64_t m_position = 0;
    int64_t m_dataEnd = 0;
    // FFmpeg asks it through the context's interrupt callback, and the reads, from whichever
    // thread reads.
    std::stop_token m_stop;
};

// Why the player does not show a stream of these parameters ("its pictures are 10-bit; the player
// shows 8-bit 4:2:0 up to 2048x2048"); empty for a stream it shows.
std::string whyNotShown(const AVCodecParameters& parameters);
