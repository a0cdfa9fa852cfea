#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

#include "InputConfig.h"
#include "MediaPlayer.h"
#include "PassReading.h"
#include "SoundFeed.h"
#include "VideoFile.h"
#include "platform/DecoderBuffers.h"
#include "platform/DmaBuf.h"
#include "platform/SdlAudio.h"

struct AVCodec;
struct AVCodecContext;
struct AVPacket;
struct AVStream;
class MediaCheck;
struct SwrContext;

// Plays one HEVC file with its sound. A worker demuxes and decodes between the in and out
// points; the main thread presents each picture when it is due, as a row of 128-pixel columns
// imported from the decoder's memory, fitted to 16:9 and rotated, into the 1920x1080 target.
class VideoPlayer : public MediaPlayer {
public:
    // Milliseconds of a monotonic clock; the SDL tick count unless a test replaces it.
    using Clock = std::function<uint64_t()>;
    // Frame threads of the software decoder. A frame thread gives its first picture only once
    // every thread has a frame of its own, each set up after the one before, so the first picture
    // waits for as many frame set-ups as there are threads; four keep 1080p far above real time.
    static constexpr int SOFTWARE_DECODER_THREADS = 4;
    // Column buffers a closed player keeps for its next start, whose first pictures then go into
    // memory that exists instead of waiting for fresh pages; the others are closed.
    static constexpr size_t KEPT_COLUMN_BUFFERS = 2;
    // Video packets read ahead while the picture queue is full, so that the sound between them is
    // still decoded: 2.5 s of an ordinary clip, and never more bytes than about 1.3 s of a
    // camcorder's 50 Mbit/s, whatever the file's pictures cost. A packet is known only once read,
    // so the last one read may pass the bound by its own size.
    static constexpr size_t MAX_WAITING_PACKETS = 64;
    static constexpr size_t MAX_WAITING_BYTES = size_t{8} << 20;
    // Decoded sound is handed on in pieces of at most this long, cut from a frame of any length as
    // far as it is needed; a packet of millions of samples costs the stream no more than a piece.
    static constexpr double AUDIO_PIECE_SECONDS = 0.1;

    // How an open on a thread of its own stands.
    enum OpenProgress {
        OP_None, // none begun, or its outcome taken
        OP_Opening,
        OP_Opened,
        OP_Failed,
    };

    VideoPlayer();
    ~VideoPlayer() override;

    bool openFile(const std::string& path, AudioStream* audio) override;
    // openFile and play() on the worker: FFmpeg builds the file's whole index before its open
    // returns, which for a long recording takes seconds, and the main loop goes on meanwhile. The
    // loop mode and the in and out points are set before. The passes then call finishOpen(); a
    // close cuts the open short. Virtual, as the operations below, for the engine's tests.
    virtual void openAndPlay(const std::string& path, AudioStream* audio);
    // Main thread, in the passes after openAndPlay: OP_Opening while the file is being opened.
    // Once it is, the player is made ready to show what the worker decodes (its render target,
    // importer and sound stream belong to the main thread) and OP_Opened; or OP_Failed, with
    // errorString() as openFile leaves it and the worker ended. OP_None when no open awaits.
    virtual OpenProgress finishOpen();
    // Until its outcome is taken, an open shows nothing, however far the worker has got.
    virtual bool awaitsOpen() const { return m_openProgress != OP_None; }
    bool isFrameReady() override;
    void close() override;
    void pause(bool paused) override;
    void update() override;

    // Virtual so that the playback engine's tests can stand a scripted player in.
    virtual void setInPoint(double seconds) { m_inPoint = seconds; }
    double inPoint() const { return m_inPoint; }
    virtual void setOutPoint(double seconds) { m_outPoint = seconds; }
    virtual double outPoint() const { return m_outPoint; }
    virtual void setLooping(VideoInputConfig::LoopMode mode) { m_loopMode = mode; }
    virtual double currentTime() const { return m_currentTime; }
    virtual double fps() const { return m_fps; }
    virtual double duration() const { return m_duration; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int numberOfInputImages() const { return m_numberOfInputImages; }
    GLuint program() const { return m_shader.program(); }

    // Bytes of the video packets read ahead (written by the worker).
    size_t waitingBytes() const { return m_waitingBytes; }
    // A close lets a worker still inside FFmpeg (an open that builds its index, a read that waits
    // on its medium) end by itself, and frees what the worker holds once it has; until then the
    // player opens no file. Every close looks again.
    virtual bool isWindingDown() const;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // What judges each file before FFmpeg opens it here; the player opens none without it.
    void setMediaCheck(MediaCheck* check) { m_mediaCheck = check; }

protected:
    void loadShaders() override;
    void run() override;
    void reset() override;

private:
    // The open's FFmpeg work, which needs no GL: on the worker, or in openFile.
    bool openStreams(const std::string& path, std::stop_token stop);
    // The open's main-thread work: the render target, the importer and the sound stream's binding.
    void prepareForPlayback();
    // Whether the media check lets the file at fd be opened; logs why not and sets the error text.
    // A stop requested ends the wait for its verdict.
    bool passesMediaCheck(int fd, const std::string& path, std::stop_token stop);
    // The render target and one input texture per strip.
    void prepareTarget(int strips);
    AVCodecContext* openVideoStream();
    AVCodecContext* openAudioStream();
    // Seeks to the key frame at or before the in point; "Frame" mode then drops the pictures
    // before the in point, which makes the seek exact.
    bool seekToInPoint();
    // Seeks to the key frame at or before seconds (file seconds); what is read from there is
    // decoded from its first key packet on.
    bool seekBefore(double seconds);
    // Whether the video packet just read is decoded, as the search for the key frame of the last
    // seek decides; it seeks further back when the seek landed past that key frame.
    bool admitAfterSeek();
    void seekEarlier();
    void readPacket();
    // Whether the pass has read all it shows and plays up to its out point: the rest of the file
    // is then not read.
    bool passIsRead() const;
    void sendAudioPacket();
    // Decodes the waiting video packets while the picture queue has room, or all of them.
    void decodeWaitingPackets(bool all);
    void discardWaitingPackets();
    void beginDrain();
    // The end of the file or the out point: loop back to the in point or begin draining.
    void endOfPass(bool atEndOfFile);
    void drainBeforeLoop();
    // Waits before the next try of a loop that failed, unless the player stops meanwhile.
    void waitBeforeRetry();
    // Takes the sound decoder's frames while each is handed over up to until (file seconds).
    void receiveAudioFrames(double until);
    // Where the sound handed over may reach now: a little past the last picture while pictures are
    // to come, the end of the pass once none is.
    double audioHorizon() const;
    bool picturesToCome() const;
    // Hands over the pieces of the frame in m_audioRemainder that begin before until; true when
    // none is left.
    bool handAudioPieces(double until);
    void handleAudioPiece(AudioFrame& record);
    // A close that waits for a worker winding down: the engine opens only players that are free.
    void closeAndJoin();
    // Frees what the worker uses (the file, the decoders, what waits in it); on the worker at its
    // end, or on the main thread when no worker runs.
    void releaseDecoding();
    void receiveVideoFrames();
    // Whether the decoded picture of stamp is one the file holds for the references of others;
    // forgets the stamps of the pictures the decoder has gone past.
    bool isDiscardedPicture(int64_t stamp);
    void handleAudioFrame();
    void handleVideoFrame();
    double frameDuration() const;
    double passEnd() const;
    // Where this pass will end at the latest, as far as the worker knows before its end.
    double knownPassEnd() const;
    // Hands the held sound that ends by until (file seconds) to the main thread, cut to this
    // pass, which ends at end.
    void releaseHeldAudio(double until, double end);
    // The held sound up to a little past the last picture; while the pass goes on, none that
    // reaches past where it may end, since its last picture tells where its sound is cut.
    void releaseAudioAhead();
    void pushAudio(AudioFrame& record, double end);
    // Converts count samples of frame from its sample offset on.
    bool convertAudio(const AVFrame* frame, int offset, int count, std::vector<uint8_t>& data);
    // The newest frame that is due; the older due ones are released unseen.
    bool takeDueFrame(uint64_t now, VideoFrame& frame);
    bool readyToStart();
    // Moves the picture clock to the sound the device plays, when they part.
    void followSound(uint64_t now);
    // The picture's size and its strips become those of the frame, where the stream changed them.
    void followPictureSize(const VideoFrame& frame);
    void setStrips(int strips);
    void importStrips(const VideoFrame& frame);
    void render(const VideoFrame& frame);
    void destroyImages();

    int m_width = 0;
    int m_height = 0;
    std::atomic<double> m_inPoint{0.0};
    std::atomic<double> m_outPoint{-1.0};
    uint64_t m_startTime = 0;
    uint64_t m_pauseStartTime = 0;
    double m_duration = 0.0;
    double m_streamStartTime = 0.0;
    double m_firstPts = -1.0;
    double m_firstAudioPts = -1.0;
    double m_fps = -1.0;
    double m_currentTime = 0.0;
    std::atomic<VideoInputConfig::LoopMode> m_loopMode{VideoInputConfig::LM_NONE};
    VideoFile m_file;
    const AVCodec* m_audioCodec = nullptr;
    const AVCodec* m_videoCodec = nullptr;
    AVCodecContext* m_audioContext = nullptr;
    AVCodecContext* m_videoContext = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_videoStream = -1;
    int m_audioStream = -1;
    std::atomic<bool> m_isFlushing{false};
    std::atomic<bool> m_stopRequested{false};
    bool m_videoDrainEof = false;
    bool m_audioDrainEof = false;
    // The file's display mirrors the picture before its turn (m_internalOrientation).
    bool m_mirrored = false;

    // One pass runs from the in point to the out point or the end of the file. The frames of
    // every pass are laid end to end on one timeline, which the picture clock and the sound
    // share; times of the file are in file seconds (stream start included).
    double m_dropBefore = 0.0;
    // A demuxer without an index of key frames (MPEG-TS) seeks to any packet, and pictures
    // decoded from there lack their references: after a seek nothing is decoded before a key
    // packet at or before the seek's target (file seconds), and nothing is shown before a key
    // picture. The seek goes back further, by a backoff that doubles, while it lands past it.
    double m_seekTarget = -INFINITY;
    double m_seekBackoff = 0.0;
    bool m_seekFromStart = true;
    bool m_awaitingKeyPacket = true;
    bool m_awaitingKeyPicture = true;
    PassReading m_passReading;
    // A file cut without re-encoding keeps the pictures from the key frame before the cut, marked to
    // be decoded and not shown. FFmpeg's decoder would drop them, the key picture with them, and
    // the pictures after them would seem to lack their key picture: they are decoded unmarked and
    // their stamps kept here (those sent to the decoder since its last flush) to be dropped after.
    std::vector<int64_t> m_discardedStamps;
    double m_timelineOffset = 0.0;
    double m_lastFrameEnd = 0.0;
    double m_outPointReached = 0.0;
    bool m_passEnded = false;
    int m_passFrames = 0;
    int m_failedLoops = 0;
    // Sound waits in the worker until the pass's first picture places it on the timeline, and
    // where the pass may end until its pictures tell where its sound is cut. Its records hold
    // file seconds here.
    std::deque<AudioFrame> m_heldAudio;
    std::deque<AVPacket*> m_videoPackets;
    std::atomic<size_t> m_waitingBytes{0};
    // The sound frame being handed over in pieces, the samples of it handed over, and the file
    // time of its first sample.
    AVFrame* m_audioRemainder = nullptr;
    int m_remainderOffset = 0;
    double m_remainderPts = 0.0;
    // The file time at which the sound handed over last ends.
    double m_soundHandedUntil = -INFINITY;
    // Whether the worker's sound goes anywhere; set before the worker starts.
    bool m_soundWanted = false;
    // Whether the file has sound; set by the open, read by the main thread once it has ended.
    bool m_hasSound = false;
    // The sound on its way to the device, from the worker and the main thread both: the worker
    // reaches the stream only through it, and not once a close has detached it.
    SoundFeed m_feed;
    bool m_clockStarted = false;

    // Where the decoder has no DRM device, its software frames are put into the column layout
    // by the worker.
    bool m_softwareFrames = false;
    // Outlives the video decoder, whose pictures it holds.
    std::unique_ptr<platform::DecoderBufferPool> m_decoderBuffers;
    std::shared_ptr<platform::ColumnBufferPool> m_columnPool;
    // Every audio track reaches the stream as interleaved float at the rate the stream was
    // bound with, at most two channels.
    SwrContext* m_resampler = nullptr;
    platform::AudioParams m_audioParams;
    int m_resamplerFormat = -1;
    int m_resamplerRate = 0;
    int m_resamplerChannels = 0;
    platform::DmaBufImporter m_importer;
    bool m_canImport = false;
    Clock m_clock;
    MediaCheck* m_mediaCheck = nullptr;

    // The open on the worker. While it runs, the worker alone touches the file, the decoders and
    // what they tell (size, rate, duration, rotation, error text); the main thread reads them once
    // the progress the worker publishes is no longer OP_Opening. Stopped by a close; a fresh one
    // for every open, whose reads it also ends.
    std::stop_source m_openStop;
    std::atomic<OpenProgress> m_openProgress{OP_None};
};

// How a picture is shown: mirrored left to right when mirrored, then turned degrees (0 to 359)
// counter-clockwise.
struct DisplayOrientation {
    int degrees = 0;
    bool mirrored = false;
};
// As FFmpeg's own autorotation shows the stream: by its display matrix, else by a "rotate" tag.
DisplayOrientation getOrientationFromStream(const AVStream* stream);
// The display of a matrix as FFmpeg stores it (row by row, 16.16 and 2.30 fixed point).
DisplayOrientation orientationFromMatrix(const int32_t* matrix);
// The turn of getOrientationFromStream.
int getRotationFromStream(const AVStream* stream);
// The counter-clockwise turn, 0 to 359 degrees, of a clockwise angle; a non-finite angle counts as 0.
int rotationFromAngle(double clockwiseDegrees);
// A frame rate as a number; 0 when its denominator is 0.
double frameRateValue(int numerator, int denominator);
SDL_AudioFormat GetAudioFormat(AVSampleFormat format);
bool IsPlanarAudioFormat(AVSampleFormat format);
uint32_t getTextureFormat(AVPixelFormat format);
bool isSupportedPixelFormat(AVPixelFormat format);
AVPixelFormat getSupportedPixelFormat(AVCodecContext* context, const AVPixelFormat* formats);
// What becomes of a video packet read after a seek, before the first key packet is decoded.
enum SeekLanding {
    SL_Skip,        // read on to the key packet
    SL_Decode,      // the key packet the pictures start from
    SL_SeekEarlier, // the seek landed past the key frame of its target
};
// A packet of time packetTime (file seconds, -infinity when unknown) after a seek to target; a
// seek to the start of the stream accepts the first key packet wherever it lies.
SeekLanding seekLanding(bool keyPacket, double packetTime, double target, bool fromStart);
// Fills the plane vectors of record from a DRM-PRIME frame; false for every other frame.
bool getTextureForDRMFrame(const AVFrame* frame, VideoFrame& record);

// What the strips of a picture width are drawn with.
struct StripGeometry {
    int strips = 0;
    float stripWidthNDC = 0.0f;
    float lastStripScale = 1.0f;
};
StripGeometry stripGeometry(int numberOfStrips, int width);
// Fits a picture of width x height, of pixels sampleAspect as wide as high, into 16:9 by its
// shape on display, mirrored left to right when mirrored, then turned by degrees counter-clockwise.
glm::mat4 pictureTransform(int width, int height, int degrees, bool mirrored = false, double sampleAspect = 1.0);
