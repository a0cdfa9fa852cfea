#include "VideoPlayer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_drm.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include "AudioStream.h"
#include "GLHelper.h"
#include "MediaCheck.h"
#include "VideoFile.h"
#include "platform/RegularFile.h"
#include "platform/Sdl.h"

namespace {

constexpr int STRIP_WIDTH = platform::ColumnLayout::COLUMN_WIDTH;
// Stamps of a file are rounded (to milliseconds in Matroska): a frame this close to an in or
// out point counts as lying on it.
constexpr double TIME_TOLERANCE = 0.0005;
constexpr double DEFAULT_FRAME_DURATION = 0.04;
// How far before its target a seek that landed past the target's key frame goes next (doubled at
// every further try). A seek this far before the stream's start lands on its first packet, since
// only the reordering of pictures puts packets before the first picture's time.
constexpr double SEEK_BACKOFF = 1.0;
// Loops that show no picture (or cannot seek) in a row before the file is given up.
constexpr int MAX_FAILED_LOOPS = 3;
constexpr auto LOOP_RETRY_DELAY = std::chrono::milliseconds(100);
constexpr double MAX_HELD_AUDIO = 1.0;
// Sound is handed over at least this far ahead of the last decoded picture; only the end of a
// pass, where the pictures stop, needs to wait for them.
constexpr double AUDIO_LEAD = 0.3;
// How often a worker that waits for room in the picture queue tops the sound stream up: well
// within what the stream holds beyond the half second it keeps for the device.
constexpr auto FULL_QUEUE_WAIT = std::chrono::milliseconds(10);
// How late a loop's first picture may come before the clock waits for it.
constexpr double STALL_TOLERANCE = 0.1;
// Sound waiting when the first picture is shown, so that the device does not run dry.
constexpr double START_AUDIO = 0.1;
// Sound decoded ahead of the device, at most, beyond what the pictures need: the device plays on
// through passes that hold the main loop for seconds (the packets read ahead bound it as well).
constexpr double SOUND_AHEAD_LIMIT = 3.0;

uint64_t sdlTicks()
{
    static platform::Sdl sdl;
    return sdl.getTicks();
}

int64_t roundToStamp(double seconds, AVRational timeBase)
{
    return std::llround(seconds / av_q2d(timeBase));
}

double presentationTime(const AVPacket* packet, AVRational timeBase)
{
    return packet->pts != AV_NOPTS_VALUE ? packet->pts * av_q2d(timeBase) : NAN;
}

int64_t frameTimestamp(const AVFrame* frame)
{
    return frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
}

// Called by the opens of every player, each on a thread of its own.
void logPathOnce(bool softwareFrames)
{
    static std::atomic<bool> loggedSoftware = false;
    static std::atomic<bool> loggedHardware = false;
    std::atomic<bool>& logged = softwareFrames ? loggedSoftware : loggedHardware;
    if (logged.exchange(true))
        return;
    platform::Sdl::log(softwareFrames ? "Video decode: software decoder, frames converted to the column layout"
                                      : "Video decode: DRM-PRIME frames from the hardware decoder");
}

void logImportOnce(bool canImport)
{
    static bool loggedImport = false;
    static bool loggedUpload = false;
    bool& logged = canImport ? loggedImport : loggedUpload;
    if (logged)
        return;
    logged = true;
    platform::Sdl::log(canImport ? "Video frames: imported as EGL images from dma-buf"
                                 : "Video frames: uploaded as textures from the mapped buffer");
}

void releaseFrame(VideoFrame& frame)
{
    av_frame_free(&frame.avFrame);
}

bool isDue(double pts, uint64_t now, uint64_t startTime)
{
    return static_cast<double>(static_cast<int64_t>(now - startTime)) / 1000.0 >= pts - 0.001;
}

} // namespace

SeekLanding seekLanding(bool keyPacket, double packetTime, double target, bool fromStart)
{
    // A picture that comes before a key frame in the file also comes before it on the screen,
    // so once a packet lies past the target no key frame at or before the target follows.
    if (!fromStart && packetTime > target + TIME_TOLERANCE)
        return SL_SeekEarlier;
    return keyPacket ? SL_Decode : SL_Skip;
}

int rotationFromAngle(double clockwiseDegrees)
{
    if (!std::isfinite(clockwiseDegrees))
        return 0;
    const long r = std::lround(-clockwiseDegrees);
    return static_cast<int>(((r % 360) + 360) % 360);
}

DisplayOrientation orientationFromMatrix(const int32_t* matrix)
{
    // A matrix that mirrors (its determinant is negative) is a mirror and then a turn; its turn is
    // the matrix with its first row negated, which undoes the mirror.
    const double determinant = static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
    const bool mirrored = determinant < 0.0;
    int32_t turn[9];
    std::copy_n(matrix, 9, turn);
    if (mirrored)
        for (int i = 0; i < 2; ++i)
            turn[i] = turn[i] == INT32_MIN ? INT32_MAX : -turn[i];
    // FFmpeg tells the turn counter-clockwise.
    return {rotationFromAngle(-av_display_rotation_get(turn)), mirrored};
}

DisplayOrientation getOrientationFromStream(const AVStream* stream)
{
    // FFmpeg shows a file as its display matrix says; a "rotate" tag, which older tools wrote in
    // its place, tells a turn clockwise.
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix != nullptr && size >= 9 * sizeof(int32_t)) {
        int32_t values[9];
        std::memcpy(values, matrix, sizeof(values));
        if (std::isfinite(av_display_rotation_get(values)))
            return orientationFromMatrix(values);
    }
    const AVDictionaryEntry* rotate = av_dict_get(stream->metadata, "rotate", nullptr, 0);
    if (rotate != nullptr && rotate->value != nullptr)
        return {rotationFromAngle(std::atoi(rotate->value)), false};
    return {};
}

int getRotationFromStream(const AVStream* stream)
{
    return getOrientationFromStream(stream).degrees;
}

double frameRateValue(int numerator, int denominator)
{
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / denominator;
}

SDL_AudioFormat GetAudioFormat(AVSampleFormat format)
{
    switch (format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return platform::AUDIO_FORMAT_U8;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
        return platform::AUDIO_FORMAT_S16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
        return platform::AUDIO_FORMAT_S32;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
        return platform::AUDIO_FORMAT_F32;
    default:
        return 0;
    }
}

bool IsPlanarAudioFormat(AVSampleFormat format)
{
    switch (format) {
    case AV_SAMPLE_FMT_U8P:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBLP:
    case AV_SAMPLE_FMT_S64P:
        return true;
    default:
        return false;
    }
}

uint32_t getTextureFormat(AVPixelFormat format)
{
    struct Mapping {
        AVPixelFormat ffmpeg;
        uint32_t sdl;
    };
    static constexpr Mapping MAPPINGS[] = {
        {AV_PIX_FMT_YUV420P, SDL_PIXELFORMAT_IYUV},       {AV_PIX_FMT_YUYV422, SDL_PIXELFORMAT_YUY2},
        {AV_PIX_FMT_RGB24, SDL_PIXELFORMAT_RGB24},        {AV_PIX_FMT_BGR24, SDL_PIXELFORMAT_BGR24},
        {AV_PIX_FMT_UYVY422, SDL_PIXELFORMAT_UYVY},       {AV_PIX_FMT_RGB8, SDL_PIXELFORMAT_RGB332},
        {AV_PIX_FMT_NV12, SDL_PIXELFORMAT_NV12},          {AV_PIX_FMT_NV21, SDL_PIXELFORMAT_NV21},
        {AV_PIX_FMT_ARGB, SDL_PIXELFORMAT_BGRA8888},      {AV_PIX_FMT_RGBA, SDL_PIXELFORMAT_ABGR8888},
        {AV_PIX_FMT_ABGR, SDL_PIXELFORMAT_RGBA8888},      {AV_PIX_FMT_BGRA, SDL_PIXELFORMAT_ARGB8888},
        {AV_PIX_FMT_RGB565LE, SDL_PIXELFORMAT_RGB565},    {AV_PIX_FMT_RGB555LE, SDL_PIXELFORMAT_XRGB1555},
        {AV_PIX_FMT_BGR565LE, SDL_PIXELFORMAT_BGR565},    {AV_PIX_FMT_BGR555LE, SDL_PIXELFORMAT_XBGR1555},
        {AV_PIX_FMT_RGB444LE, SDL_PIXELFORMAT_XRGB4444},  {AV_PIX_FMT_0RGB, SDL_PIXELFORMAT_BGRX8888},
        {AV_PIX_FMT_RGB0, SDL_PIXELFORMAT_XBGR8888},      {AV_PIX_FMT_0BGR, SDL_PIXELFORMAT_RGBX8888},
        {AV_PIX_FMT_BGR0, SDL_PIXELFORMAT_XRGB8888},      {AV_PIX_FMT_P010LE, SDL_DEFINE_PIXELFOURCC('P', '0', '1', '0')},
    };
    for (const Mapping& mapping : MAPPINGS)
        if (mapping.ffmpeg == format)
            return mapping.sdl;
    return 0;
}

bool isSupportedPixelFormat(AVPixelFormat format)
{
    // Only the DRM decoder's frames are in the column layout that the strips read; VAAPI and
    // other hardware surfaces are left to the software path.
    if (format == AV_PIX_FMT_DRM_PRIME) {
        std::printf("prime: %d\n", static_cast<int>(format));
        return true;
    }
    if (getTextureFormat(format) != 0) {
        std::printf("get texture format: %d\n", static_cast<int>(format));
        return true;
    }
    return false;
}

AVPixelFormat getSupportedPixelFormat(AVCodecContext*, const AVPixelFormat* formats)
{
    for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
        if (descriptor == nullptr || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0)
            return *format;
        if (isSupportedPixelFormat(*format))
            return *format;
    }
    platform::Sdl::log("Couldn't find a supported pixel format:\n");
    for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format)
        platform::Sdl::log("    %s\n", av_get_pix_fmt_name(*format));
    return AV_PIX_FMT_NONE;
}

bool getTextureForDRMFrame(const AVFrame* frame, VideoFrame& record)
{
    if (frame == nullptr || frame->format != AV_PIX_FMT_DRM_PRIME || frame->data[0] == nullptr)
        return false;
    int poolWidth = frame->width;
    int poolHeight = frame->height;
    if (frame->hw_frames_ctx != nullptr) {
        const auto* pool = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
        poolWidth = pool->width;
        poolHeight = pool->height;
    }
    const auto* descriptor = reinterpret_cast<const AVDRMFrameDescriptor*>(frame->data[0]);
    constexpr int MAX_PLANES = AV_DRM_MAX_PLANES;
    const int layers = std::clamp(descriptor->nb_layers, 0, MAX_PLANES);
    const int objects = std::clamp(descriptor->nb_objects, 0, MAX_PLANES);
    for (int l = 0; l < layers; ++l) {
        const AVDRMLayerDescriptor& layer = descriptor->layers[l];
        for (int p = 0; p < std::clamp(layer.nb_planes, 0, MAX_PLANES); ++p) {
            const AVDRMPlaneDescriptor& plane = layer.planes[p];
            if (plane.object_index < 0 || plane.object_index >= objects)
                return false;
            record.formats.push_back(p == 0 ? platform::DRM_FOURCC_R8 : platform::DRM_FOURCC_GR88);
            record.widths.push_back(poolWidth);
            record.heights.push_back(poolHeight);
            record.fds.push_back(descriptor->objects[plane.object_index].fd);
            record.offsets.push_back(static_cast<uint32_t>(plane.offset));
            record.pitches.push_back(static_cast<uint32_t>(poolWidth));
        }
    }
    return !record.formats.empty();
}

StripGeometry stripGeometry(int numberOfStrips, int width)
{
    StripGeometry geometry;
    geometry.strips = numberOfStrips;
    if (numberOfStrips <= 0 || width <= 0)
        return geometry;
    // The picture spans the clip space whole, 2 units: a whole column of it is 128 of its width
    // pixels, however narrow the picture (a picture narrower than one column is its last part).
    const float extra = static_cast<float>(numberOfStrips * STRIP_WIDTH - width);
    geometry.stripWidthNDC = 2.0f * STRIP_WIDTH / static_cast<float>(width);
    geometry.lastStripScale = (STRIP_WIDTH - extra) / STRIP_WIDTH;
    return geometry;
}

glm::mat4 pictureTransform(int width, int height, int degrees, bool mirrored, double sampleAspect)
{
    const float target = 16.0f / 9.0f;
    float aspect = height > 0 ? static_cast<float>(width * sampleAspect / height) : target;
    if (degrees == 90 || degrees == 270)
        aspect = 1.0f / aspect;
    glm::mat4 transform(1.0f);
    if (aspect < target)
        transform = glm::scale(transform, glm::vec3(aspect / target, 1.0f, 1.0f));
    if (aspect > target)
        transform = glm::scale(transform, glm::vec3(1.0f, target / aspect, 1.0f));
    transform = glm::rotate(transform, glm::radians(static_cast<float>(degrees)), glm::vec3(0, 0, 1));
    return mirrored ? glm::scale(transform, glm::vec3(-1.0f, 1.0f, 1.0f)) : transform;
}

VideoPlayer::VideoPlayer() : m_columnPool(platform::ColumnBufferPool::create()), m_clock(sdlTicks)
{
    VideoFile::limitAllocations();
    m_numberOfInputImages = MediaPlayer::IMAGE_WIDTH / STRIP_WIDTH;
    loadShaders();
    createVertexBuffers();
}

VideoPlayer::~VideoPlayer()
{
    closeAndJoin();
}

void VideoPlayer::loadShaders()
{
    m_shader.load("shaders/video.vert", "shaders/video.frag", "");
}

bool VideoPlayer::openFile(const std::string& path, AudioStream* audio)
{
    closeAndJoin();
    m_openStop = std::stop_source();
    m_audio = audio;
    if (!openStreams(path, m_openStop.get_token()))
        return false;
    prepareForPlayback();
    return true;
}

void VideoPlayer::openAndPlay(const std::string& path, AudioStream* audio)
{
    closeAndJoin();
    m_openStop = std::stop_source();
    m_audio = audio;
    m_openProgress = OP_Opening;
    try {
        startWorker([this, path, stop = m_openStop.get_token()] {
            // A close has taken the outcome away already: the open then ends unseen.
            OpenProgress opening = OP_Opening;
            if (!openStreams(path, stop)) {
                m_isRunning = false;
                releaseDecoding();
                m_openProgress.compare_exchange_strong(opening, OP_Failed);
                return;
            }
            m_openProgress.compare_exchange_strong(opening, OP_Opened);
            run();
        });
    } catch (const std::system_error&) {
        platform::Sdl::logError("Couldn't open %s: no thread to open it on", path.c_str());
        m_isRunning = false;
        m_openProgress = OP_Failed;
    }
}

VideoPlayer::OpenProgress VideoPlayer::finishOpen()
{
    const OpenProgress progress = m_openProgress;
    if (progress == OP_None || progress == OP_Opening)
        return progress;
    m_openProgress = OP_None;
    if (progress == OP_Opened)
        prepareForPlayback();
    return progress;
}

bool VideoPlayer::isFrameReady()
{
    return !awaitsOpen() && MediaPlayer::isFrameReady();
}

bool VideoPlayer::openStreams(const std::string& path, std::stop_token stop)
{
    // Only a regular file: a FIFO or a device would hold the open, and its close, for good. FFmpeg
    // opens the file that was checked, not the path, which may name something else by then.
    const platform::UniqueFd file = platform::openRegularFile(path);
    int result = file.valid() ? 0 : AVERROR(ENOENT);
    if (result == 0 && !passesMediaCheck(file.get(), path, stop))
        return false;
    if (result == 0)
        result = m_file.open(file.get(), std::move(stop));
    if (result < 0) {
        platform::Sdl::logError("Couldn't open %s: %s", path.c_str(), VideoFile::errorText(result).c_str());
        setErrorString("File not found/opened.");
        return false;
    }
    result = m_file.readStreamInfo();
    if (result < 0) {
        platform::Sdl::log("Couldn't find stream info in file %s: %s", path.c_str(), VideoFile::errorText(result).c_str());
        return false;
    }

    // One stream gives the size, the columns, the turn and the pictures.
    m_videoStream = m_file.videoStream(&m_videoCodec);
    if (m_videoStream < 0) {
        platform::Sdl::log("Couldn't find a valid HEVC/1080p video stream in file %s: %s", path.c_str(),
                           m_file.refusal().c_str());
        setErrorString("No valid HEVC file.");
        return false;
    }
    const AVStream* stream = m_file.stream(m_videoStream);
    m_width = stream->codecpar->width;
    m_height = stream->codecpar->height;
    std::printf("***** CODEC: color_primaries: %d\n", static_cast<int>(stream->codecpar->color_primaries));
    std::printf("***** CODEC: color_trc: %d\n", static_cast<int>(stream->codecpar->color_trc));
    std::printf("***** CODEC: color_space: %d\n", static_cast<int>(stream->codecpar->color_space));
    m_fps = frameRateValue(stream->avg_frame_rate.num, stream->avg_frame_rate.den);
    m_streamStartTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time * av_q2d(stream->time_base) : 0.0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        m_duration = stream->duration * av_q2d(stream->time_base);
    else if (m_file.context()->duration != AV_NOPTS_VALUE && m_file.context()->duration > 0)
        m_duration = static_cast<double>(m_file.context()->duration) / AV_TIME_BASE;
    else
        m_duration = 0.0;
    m_videoContext = openVideoStream();
    if (m_videoContext == nullptr)
        return false;

    m_audioStream = m_file.bestAudioStream(m_videoStream, &m_audioCodec);
    if (m_audioStream >= 0) {
        m_audioContext = openAudioStream();
        if (m_audioContext == nullptr)
            return false;
    }
    m_hasSound = m_audioContext != nullptr;

    m_packet = av_packet_alloc();
    if (m_packet == nullptr) {
        platform::Sdl::log("av_packet_alloc failed");
        return false;
    }
    m_frame = av_frame_alloc();
    if (m_frame == nullptr) {
        platform::Sdl::log("av_frame_alloc failed");
        return false;
    }

    const DisplayOrientation orientation = getOrientationFromStream(stream);
    m_internalOrientation = orientation.degrees;
    m_mirrored = orientation.mirrored;
    return true;
}

void VideoPlayer::prepareForPlayback()
{
    if (m_audio != nullptr && m_hasSound)
        m_audio->createAndBind(m_audioParams);

    prepareTarget(platform::ColumnLayout{m_width, m_height}.columns());
    std::printf("FRAMEBUFFER WIDTH:  %d\n", m_framebufferWidth);
    std::printf("FRAMEBUFFER HEIGHT: %d\n", m_framebufferHeight);
    std::fflush(stdout);

    if (GLHelper::glEGLImageTargetTexture2DOESFunc == nullptr)
        GLHelper::init();
    m_importer.initialize();
    m_canImport = m_importer.canImport() && GLHelper::glEGLImageTargetTexture2DOESFunc != nullptr;
    logImportOnce(m_canImport);
}

bool VideoPlayer::passesMediaCheck(int fd, const std::string& path, std::stop_token stop)
{
    // A file FFmpeg has not opened in a process of its own could make it take this one down.
    const MediaCheck::Answer answer =
        m_mediaCheck != nullptr ? m_mediaCheck->check(fd, stop)
                                : MediaCheck::Answer{MediaCheck::Verdict::Unchecked, "the player has no media check"};
    if (answer.verdict == MediaCheck::Verdict::Opens)
        return true;
    platform::Sdl::logError("Couldn't open %s: %s", path.c_str(), answer.reason.c_str());
    setErrorString(answer.verdict == MediaCheck::Verdict::Refused ? answer.playerError : "File not found/opened.");
    return false;
}

void VideoPlayer::prepareTarget(int strips)
{
    // The target and the strip textures of the file before serve again when they fit, with the
    // storage they were given: new storage is fresh memory, which the first picture would wait for.
    const bool fits = strips == m_numberOfInputImages && m_yuvTextures.size() == static_cast<size_t>(strips) &&
                      m_framebufferWidth == MediaPlayer::IMAGE_WIDTH &&
                      m_framebufferHeight == MediaPlayer::IMAGE_HEIGHT;
    m_numberOfInputImages = strips;
    if (!fits) {
        initializeFramebufferAndTextures(MediaPlayer::IMAGE_WIDTH, MediaPlayer::IMAGE_HEIGHT);
        m_importer.forgetAllStorage();
        return;
    }
    // Nothing of the file before shows until this one's first picture, as in a new target.
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

AVCodecContext* VideoPlayer::openVideoStream()
{
    const AVStream* stream = m_file.stream(m_videoStream);
    platform::Sdl::log("Video stream: %s %dx%d\n", m_videoCodec->name, stream->codecpar->width,
                       stream->codecpar->height);
    AVCodecContext* context = avcodec_alloc_context3(m_videoCodec);
    if (context == nullptr) {
        platform::Sdl::logError("avcodec_alloc_context3 failed");
        return nullptr;
    }
    if (!m_file.setUpDecoder(context, m_videoStream)) {
        avcodec_free_context(&context);
        return nullptr;
    }

    for (int i = 0; context->hw_device_ctx == nullptr; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(m_videoCodec, i);
        if (config == nullptr)
            break;
        platform::Sdl::log("Found %s hardware acceleration with pixel format %s\n",
                           av_hwdevice_get_type_name(config->device_type), av_get_pix_fmt_name(config->pix_fmt));
        if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) == 0 || !isSupportedPixelFormat(config->pix_fmt))
            continue;
        for (AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
             type != AV_HWDEVICE_TYPE_NONE && context->hw_device_ctx == nullptr; type = av_hwdevice_iterate_types(type)) {
            if (type != config->device_type)
                continue;
            if (av_hwdevice_ctx_create(&context->hw_device_ctx, type, nullptr, nullptr, 0) == 0)
                platform::Sdl::log("Using %s hardware acceleration with pixel format %s\n",
                                   av_hwdevice_get_type_name(type), av_get_pix_fmt_name(config->pix_fmt));
        }
    }
    m_softwareFrames = context->hw_device_ctx == nullptr;
    if (m_softwareFrames) {
        context->thread_count = SOFTWARE_DECODER_THREADS;
        m_decoderBuffers = std::make_unique<platform::DecoderBufferPool>();
        m_decoderBuffers->attach(context);
    }
    context->get_format = getSupportedPixelFormat;
    if (avcodec_open2(context, m_videoCodec, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    logPathOnce(m_softwareFrames);
    return context;
}

AVCodecContext* VideoPlayer::openAudioStream()
{
    const AVStream* stream = m_file.stream(m_audioStream);
    const int channels = stream->codecpar->ch_layout.nb_channels;
    const int rate = stream->codecpar->sample_rate;
    platform::Sdl::log("Audio stream: %s %d channels, %d Hz\n", m_audioCodec->name, channels, rate);
    AVCodecContext* context = avcodec_alloc_context3(m_audioCodec);
    if (context == nullptr) {
        platform::Sdl::logError("avcodec_alloc_context3 failed\n");
        return nullptr;
    }
    if (!m_file.setUpDecoder(context, m_audioStream)) {
        avcodec_free_context(&context);
        return nullptr;
    }
    if (avcodec_open2(context, m_audioCodec, nullptr) < 0) {
        avcodec_free_context(&context);
        return nullptr;
    }
    // More than two channels are mixed down here; SDL turns mono into stereo itself.
    m_audioParams = {platform::AUDIO_FORMAT_F32, std::clamp(channels, 1, 2), rate};
    return context;
}

void VideoPlayer::run()
{
    m_dropBefore = -INFINITY;
    m_seekTarget = -INFINITY;
    m_seekFromStart = true;
    m_awaitingKeyPacket = true;
    m_awaitingKeyPicture = true;
    m_passReading.restart(m_dropBefore);
    m_discardedStamps.clear();
    if (m_inPoint > 0)
        seekToInPoint();
    while (m_isRunning) {
        if (m_isPaused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        m_feed.pump();
        if (m_stopRequested) {
            m_stopRequested = false;
            discardWaitingPackets();
            if (!m_isFlushing)
                beginDrain();
        }
        const bool roomForPackets =
            m_videoPackets.size() < MAX_WAITING_PACKETS && m_waitingBytes < MAX_WAITING_BYTES;
        if (!m_isFlushing && roomForPackets && !passIsRead())
            readPacket();
        if (m_audioContext != nullptr && !m_audioDrainEof)
            receiveAudioFrames(audioHorizon());
        if (m_videoContext != nullptr && !m_videoDrainEof)
            decodeWaitingPackets(false);
        // The picture queue is full and enough is read ahead, or all that the pass shows: the
        // main thread has to take a picture first. Its pop or a close wakes the worker; the bound
        // lets a pause or a stop be seen meanwhile, and the sound be topped up.
        if (!m_isFlushing && (!roomForPackets || (passIsRead() && !m_videoPackets.empty())))
            m_videoQueue.waitForRoom(FULL_QUEUE_WAIT);
        if (!m_isFlushing && (m_passEnded || (passIsRead() && m_videoPackets.empty())))
            endOfPass(false);
        if (m_isFlushing && m_videoDrainEof && m_audioDrainEof) {
            releaseHeldAudio(INFINITY, passEnd());
            m_isRunning = false;
            break;
        }
        if (m_isFlushing)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    releaseDecoding();
}

void VideoPlayer::readPacket()
{
    if (av_read_frame(m_file.context(), m_packet) < 0) {
        endOfPass(true);
        return;
    }
    if (m_packet->stream_index == m_audioStream && m_audioContext != nullptr) {
        m_passReading.addSound(presentationTime(m_packet, m_file.stream(m_audioStream)->time_base));
        sendAudioPacket();
    } else if (m_packet->stream_index == m_videoStream && m_videoContext != nullptr &&
               (!m_awaitingKeyPacket || admitAfterSeek())) {
        m_passReading.addPicture(presentationTime(m_packet, m_file.stream(m_videoStream)->time_base),
                                 (m_packet->flags & AV_PKT_FLAG_DISCARD) == 0);
        AVPacket* waiting = av_packet_alloc();
        if (waiting != nullptr) {
            av_packet_move_ref(waiting, m_packet);
            m_waitingBytes += static_cast<size_t>(std::max(waiting->size, 0));
            m_videoPackets.push_back(waiting);
        }
    }
    av_packet_unref(m_packet);
}

bool VideoPlayer::passIsRead() const
{
    const double outPoint = m_outPoint;
    if (outPoint <= 0 || m_videoContext == nullptr)
        return false;
    const int depth = std::max(m_videoContext->has_b_frames, m_file.stream(m_videoStream)->codecpar->video_delay);
    return m_passReading.holdsAllBefore(outPoint + m_streamStartTime - TIME_TOLERANCE, depth,
                                        m_soundWanted && m_audioContext != nullptr);
}

void VideoPlayer::sendAudioPacket()
{
    // The decoder takes a packet only once it has room for its frames: a frame still being handed
    // over then goes at once, as its packet came before this one.
    if (avcodec_send_packet(m_audioContext, m_packet) != AVERROR(EAGAIN))
        return;
    receiveAudioFrames(INFINITY);
    avcodec_send_packet(m_audioContext, m_packet);
}

void VideoPlayer::decodeWaitingPackets(bool all)
{
    // A closing player decodes nothing more: the close waits for this worker.
    while (m_isRunning && !m_videoPackets.empty() &&
           (all || m_videoQueue.size() < ThreadableQueue<VideoFrame>::CAPACITY)) {
        AVPacket* packet = m_videoPackets.front();
        if ((packet->flags & AV_PKT_FLAG_DISCARD) != 0) {
            packet->flags &= ~AV_PKT_FLAG_DISCARD;
            m_discardedStamps.push_back(packet->pts);
        }
        // A decoder that wants its output taken first keeps the packet for the next round.
        if (avcodec_send_packet(m_videoContext, packet) != AVERROR(EAGAIN)) {
            m_videoPackets.pop_front();
            m_waitingBytes -= static_cast<size_t>(std::max(packet->size, 0));
            av_packet_free(&packet);
        }
        receiveVideoFrames();
    }
    if (m_videoPackets.empty())
        receiveVideoFrames();
}

void VideoPlayer::discardWaitingPackets()
{
    for (AVPacket*& packet : m_videoPackets)
        av_packet_free(&packet);
    m_videoPackets.clear();
    m_waitingBytes = 0;
}

void VideoPlayer::endOfPass(bool atEndOfFile)
{
    // Past the out point nothing waiting is shown; at the end of the file all of it is.
    if (m_passEnded)
        discardWaitingPackets();
    else if (m_videoContext != nullptr)
        decodeWaitingPackets(true);
    if (m_loopMode == VideoInputConfig::LM_NONE) {
        if (atEndOfFile)
            platform::Sdl::log("End of stream, draining decode\n");
        beginDrain();
        return;
    }
    drainBeforeLoop();
    releaseHeldAudio(INFINITY, passEnd());
    m_heldAudio.clear();
    const bool showedPicture = m_passFrames > 0;
    if (showedPicture)
        m_timelineOffset += passEnd() - m_firstPts;
    m_firstPts = -1.0;
    m_lastFrameEnd = 0.0;
    m_passFrames = 0;
    m_passEnded = false;
    const bool sought = seekToInPoint();
    if (showedPicture && sought) {
        m_failedLoops = 0;
        if (atEndOfFile)
            platform::Sdl::log("End of stream, restart (looping)\n");
        return;
    }
    // A file that can no longer be read or sought would loop without a picture for ever.
    if (++m_failedLoops >= MAX_FAILED_LOOPS) {
        platform::Sdl::log("Looping stopped: the file cannot be read or sought any more, draining decode\n");
        beginDrain();
        return;
    }
    waitBeforeRetry();
}

void VideoPlayer::waitBeforeRetry()
{
    const auto until = std::chrono::steady_clock::now() + LOOP_RETRY_DELAY * m_failedLoops;
    while (m_isRunning && !m_stopRequested && std::chrono::steady_clock::now() < until) {
        m_feed.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void VideoPlayer::drainBeforeLoop()
{
    // The decoders still hold the last pictures and samples of this pass (frame threads keep
    // several); a seek would discard them, so they are taken out first.
    if (m_videoContext != nullptr) {
        avcodec_send_packet(m_videoContext, nullptr);
        receiveVideoFrames();
        avcodec_flush_buffers(m_videoContext);
        m_discardedStamps.clear();
    }
    if (m_audioContext != nullptr) {
        avcodec_send_packet(m_audioContext, nullptr);
        receiveAudioFrames(audioHorizon());
        av_frame_unref(m_audioRemainder);
        avcodec_flush_buffers(m_audioContext);
    }
    m_videoDrainEof = false;
    m_audioDrainEof = false;
}

bool VideoPlayer::seekToInPoint()
{
    if (m_videoStream < 0)
        return false;
    const double inPoint = m_inPoint + m_streamStartTime;
    m_dropBefore = m_loopMode == VideoInputConfig::LM_ANY ? inPoint - TIME_TOLERANCE : -INFINITY;
    m_seekTarget = inPoint;
    m_seekBackoff = 0.0;
    return seekBefore(inPoint);
}

bool VideoPlayer::seekBefore(double seconds)
{
    m_seekFromStart = seconds <= m_streamStartTime - SEEK_BACKOFF;
    m_awaitingKeyPacket = true;
    m_awaitingKeyPicture = true;
    m_passReading.restart(m_dropBefore);
    const AVRational timeBase = m_file.stream(m_videoStream)->time_base;
    const int64_t target = roundToStamp(seconds, timeBase);
    if (av_seek_frame(m_file.context(), m_videoStream, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    if (m_videoContext != nullptr)
        avcodec_flush_buffers(m_videoContext);
    m_discardedStamps.clear();
    return true;
}

bool VideoPlayer::admitAfterSeek()
{
    const int64_t stamp = m_packet->pts != AV_NOPTS_VALUE ? m_packet->pts : m_packet->dts;
    const double time = stamp != AV_NOPTS_VALUE ? stamp * av_q2d(m_file.stream(m_videoStream)->time_base) : -INFINITY;
    switch (seekLanding((m_packet->flags & AV_PKT_FLAG_KEY) != 0, time, m_seekTarget, m_seekFromStart)) {
    case SL_Decode:
        m_awaitingKeyPacket = false;
        return true;
    case SL_SeekEarlier:
        seekEarlier();
        return false;
    case SL_Skip:
        break;
    }
    return false;
}

void VideoPlayer::seekEarlier()
{
    m_seekBackoff = m_seekBackoff > 0.0 ? 2.0 * m_seekBackoff : SEEK_BACKOFF;
    // The sound read since the last seek is read again from the earlier place.
    if (m_audioContext != nullptr)
        avcodec_flush_buffers(m_audioContext);
    av_frame_unref(m_audioRemainder);
    m_heldAudio.clear();
    // Where the demuxer cannot seek there, the pictures start at the next key frame instead.
    if (!seekBefore(m_seekTarget - m_seekBackoff))
        m_seekFromStart = true;
}

void VideoPlayer::beginDrain()
{
    m_isFlushing = true;
    m_videoDrainEof = m_videoContext == nullptr;
    m_audioDrainEof = m_audioContext == nullptr;
    if (m_videoContext != nullptr)
        avcodec_send_packet(m_videoContext, nullptr);
    if (m_audioContext != nullptr)
        avcodec_send_packet(m_audioContext, nullptr);
}

void VideoPlayer::receiveAudioFrames(double until)
{
    while (true) {
        if (!handAudioPieces(until)) {
            // The frame's sound past the end of a pass with no picture to come is never heard.
            if (picturesToCome())
                return;
            av_frame_unref(m_audioRemainder);
        }
        const int result = avcodec_receive_frame(m_audioContext, m_frame);
        if (result == AVERROR_EOF)
            m_audioDrainEof = true;
        if (result < 0)
            return;
        if (m_soundWanted)
            handleAudioFrame();
        av_frame_unref(m_frame);
    }
}

bool VideoPlayer::picturesToCome() const
{
    return m_videoContext != nullptr && !m_videoDrainEof && !m_passEnded;
}

double VideoPlayer::audioHorizon() const
{
    if (!picturesToCome())
        return passEnd();
    const double pictures = std::max(m_lastFrameEnd, m_inPoint + m_streamStartTime) + AUDIO_LEAD;
    // The sound goes on ahead of the pictures as far as it is read, for the device to play through
    // passes that hold the main loop while the picture queue is full.
    const double room = SOUND_AHEAD_LIMIT - m_feed.aheadSeconds() - heldSeconds(m_heldAudio);
    return room > 0.0 ? std::max(pictures, m_soundHandedUntil + room) : pictures;
}

void VideoPlayer::receiveVideoFrames()
{
    while (true) {
        const int result = avcodec_receive_frame(m_videoContext, m_frame);
        if (result == AVERROR_EOF)
            m_videoDrainEof = true;
        if (result < 0)
            return;
        handleVideoFrame();
        av_frame_unref(m_frame);
    }
}

void VideoPlayer::handleAudioFrame()
{
    const double t = frameTimestamp(m_frame) * av_q2d(m_audioContext->pkt_timebase);
    if (m_firstAudioPts < 0)
        m_firstAudioPts = t;
    if ((m_passEnded && t >= passEnd()) || m_frame->nb_samples <= 0 || m_frame->sample_rate <= 0)
        return;
    if (m_audioRemainder == nullptr)
        m_audioRemainder = av_frame_alloc();
    if (m_audioRemainder == nullptr)
        return;
    av_frame_unref(m_audioRemainder);
    av_frame_move_ref(m_audioRemainder, m_frame);
    m_remainderOffset = 0;
    m_remainderPts = t;
}

bool VideoPlayer::handAudioPieces(double until)
{
    AVFrame* frame = m_audioRemainder;
    if (frame == nullptr || frame->buf[0] == nullptr)
        return true;
    const int pieceSamples = std::max(1, static_cast<int>(frame->sample_rate * AUDIO_PIECE_SECONDS));
    while (m_remainderOffset < frame->nb_samples) {
        const double pts = m_remainderPts + static_cast<double>(m_remainderOffset) / frame->sample_rate;
        if (pts >= until)
            return false;
        const int count = std::min(pieceSamples, frame->nb_samples - m_remainderOffset);
        AudioFrame record;
        record.pts = pts;
        record.params = m_audioParams;
        const bool converted = convertAudio(frame, m_remainderOffset, count, record.data);
        m_remainderOffset += count;
        m_soundHandedUntil = m_remainderPts + static_cast<double>(m_remainderOffset) / frame->sample_rate;
        if (converted && !record.data.empty())
            handleAudioPiece(record);
    }
    av_frame_unref(frame);
    return true;
}

void VideoPlayer::handleAudioPiece(AudioFrame& record)
{
    if (m_passEnded && record.pts >= passEnd())
        return;
    m_heldAudio.push_back(std::move(record));
    releaseAudioAhead();
    // Sound far ahead of the pictures is not held back any longer, except what the pass may
    // still need: before its first picture the sound past the in point may be its start (the
    // read-ahead lets the sound run seconds ahead of the pictures), and before its last one the
    // sound past the out point is cut only where that picture ends.
    const double end = m_passEnded ? passEnd() : knownPassEnd();
    double decidedUntil = end;
    if (m_firstPts < 0)
        decidedUntil = m_inPoint + m_streamStartTime;
    else if (m_passEnded)
        decidedUntil = INFINITY;
    while (heldSeconds(m_heldAudio) > MAX_HELD_AUDIO && blockEnd(m_heldAudio.front()) <= decidedUntil) {
        AudioFrame oldest = std::move(m_heldAudio.front());
        m_heldAudio.pop_front();
        pushAudio(oldest, end);
    }
}

void VideoPlayer::releaseAudioAhead()
{
    const double end = m_passEnded ? passEnd() : knownPassEnd();
    releaseHeldAudio(end, end);
}

void VideoPlayer::releaseHeldAudio(double until, double end)
{
    // Before the first picture of a pass its start is not known yet.
    if (m_firstPts < 0)
        return;
    while (!m_heldAudio.empty() && blockEnd(m_heldAudio.front()) <= until) {
        AudioFrame record = std::move(m_heldAudio.front());
        m_heldAudio.pop_front();
        pushAudio(record, end);
    }
}

void VideoPlayer::pushAudio(AudioFrame& record, double end)
{
    if (m_firstPts < 0 || !cutAudio(record, m_firstPts, end))
        return;
    record.pts = m_timelineOffset + (record.pts - m_firstPts);
    m_feed.add(std::move(record));
}

bool VideoPlayer::isDiscardedPicture(int64_t stamp)
{
    if (m_discardedStamps.empty())
        return false;
    const bool discarded = std::find(m_discardedStamps.begin(), m_discardedStamps.end(), stamp) != m_discardedStamps.end();
    // The decoder gives its pictures in the order of their stamps: those before this one that it
    // has not given it has dropped (pictures that lead a key frame the decoding began at).
    std::erase_if(m_discardedStamps, [stamp](int64_t discardedStamp) { return discardedStamp <= stamp; });
    return discarded;
}

double VideoPlayer::frameDuration() const
{
    const double packetDuration = static_cast<double>(m_frame->pkt_duration) * av_q2d(m_videoContext->pkt_timebase);
    if (packetDuration > 0.0)
        return packetDuration;
    return m_fps > 0.0 ? 1.0 / m_fps : DEFAULT_FRAME_DURATION;
}

double VideoPlayer::knownPassEnd() const
{
    const double outPoint = m_outPoint;
    if (outPoint > 0)
        return outPoint + m_streamStartTime;
    return m_duration > 0 ? m_duration + m_streamStartTime : INFINITY;
}

double VideoPlayer::passEnd() const
{
    if (!m_passEnded)
        return m_lastFrameEnd;
    return std::max(m_outPointReached, m_lastFrameEnd);
}

bool VideoPlayer::convertAudio(const AVFrame* frame, int offset, int count, std::vector<uint8_t>& data)
{
    const AVChannelLayout& inLayout = frame->ch_layout;
    if (m_resampler == nullptr || m_resamplerFormat != frame->format || m_resamplerRate != frame->sample_rate ||
        m_resamplerChannels != inLayout.nb_channels) {
        swr_free(&m_resampler);
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, m_audioParams.channels);
        AVChannelLayout source;
        if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&source, inLayout.nb_channels);
        else
            av_channel_layout_copy(&source, &inLayout);
        const int result = swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_FLT, m_audioParams.freq, &source,
                                               static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                               nullptr);
        av_channel_layout_uninit(&source);
        av_channel_layout_uninit(&outLayout);
        if (result < 0 || swr_init(m_resampler) < 0) {
            swr_free(&m_resampler);
            return false;
        }
        m_resamplerFormat = frame->format;
        m_resamplerRate = frame->sample_rate;
        m_resamplerChannels = inLayout.nb_channels;
    }
    const int capacity = swr_get_out_samples(m_resampler, count);
    if (capacity <= 0)
        return false;
    // The piece's samples in each plane of the frame (one plane of interleaved samples if packed).
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int planes = planar ? inLayout.nb_channels : 1;
    const size_t skip = static_cast<size_t>(offset) * static_cast<size_t>(av_get_bytes_per_sample(format)) *
                        static_cast<size_t>(planar ? 1 : inLayout.nb_channels);
    std::vector<const uint8_t*> in(static_cast<size_t>(std::max(planes, 1)));
    for (int p = 0; p < planes; ++p)
        in[static_cast<size_t>(p)] = frame->extended_data[p] + skip;
    const size_t frameBytes = sizeof(float) * static_cast<size_t>(m_audioParams.channels);
    data.resize(static_cast<size_t>(capacity) * frameBytes);
    uint8_t* out = data.data();
    const int converted = swr_convert(m_resampler, &out, capacity, in.data(), count);
    if (converted < 0)
        return false;
    data.resize(static_cast<size_t>(converted) * frameBytes);
    return true;
}

void VideoPlayer::handleVideoFrame()
{
    const double pts = frameTimestamp(m_frame) * av_q2d(m_videoContext->pkt_timebase);
    // A container may call a packet a key frame that the decoder finds none: until the decoder
    // has made a key picture, the pictures it makes lack their references. (Those that lean on
    // pictures before the first key picture, leading an open GOP, it drops itself.)
    if (m_awaitingKeyPicture && m_frame->key_frame == 0)
        return;
    m_awaitingKeyPicture = false;
    if (isDiscardedPicture(m_frame->pts) || !m_isRunning || m_passEnded || pts < m_dropBefore)
        return;
    const double outPoint = m_outPoint;
    // The first picture of a pass is shown even past the out point, so that no pass is empty.
    if (outPoint > 0 && pts >= outPoint + m_streamStartTime - TIME_TOLERANCE && m_passFrames > 0) {
        m_passEnded = true;
        m_outPointReached = outPoint + m_streamStartTime;
        return;
    }
    bool first = false;
    if (m_firstPts < 0) {
        m_firstPts = pts;
        first = true;
    }
    AVFrame* reference = nullptr;
    if (m_frame->format == AV_PIX_FMT_DRM_PRIME)
        reference = av_frame_clone(m_frame);
    else if (m_softwareFrames)
        reference = m_columnPool->toDrmPrime(m_frame);
    VideoFrame record;
    if (!getTextureForDRMFrame(reference, record)) {
        av_frame_free(&reference);
        return;
    }
    ++m_passFrames;
    m_lastFrameEnd = pts + frameDuration();
    record.avFrame = reference;
    record.isFirstFrame = first;
    record.pts = m_timelineOffset + (pts - m_firstPts);
    record.absolutePts = pts - m_streamStartTime;
    record.colour =
        pictureColour(m_frame->colorspace, m_frame->color_range, static_cast<AVPixelFormat>(m_frame->format));
    // The container's pixel shape before the stream's, as FFmpeg shows the picture.
    record.sampleAspect = sampleAspectValue(
        av_guess_sample_aspect_ratio(m_file.context(), m_file.context()->streams[m_videoStream], m_frame));
    // The sound up to this picture goes first, so that a worker waiting for room in the
    // picture queue has already handed over what the device needs meanwhile; a long sound frame
    // is cut into pieces as far as this picture lets it.
    handAudioPieces(audioHorizon());
    releaseAudioAhead();
    // The picture queue stays full for as long as a pass of the main loop takes: the sound goes
    // on meanwhile.
    while (m_isRunning && !m_videoQueue.waitForRoom(FULL_QUEUE_WAIT))
        m_feed.pump();
    if (!m_videoQueue.pushFrame(record))
        releaseFrame(record);
}

void VideoPlayer::pause(bool paused)
{
    const uint64_t now = m_clock();
    if (paused && !m_isPaused)
        m_pauseStartTime = now;
    else if (!paused && m_isPaused)
        m_startTime += now - m_pauseStartTime;
    if (m_audio != nullptr)
        m_audio->setPaused(paused);
    MediaPlayer::pause(paused);
}

void VideoPlayer::reset()
{
    MediaPlayer::reset();
    m_startTime = 0;
    m_firstPts = -1.0;
    m_firstAudioPts = -1.0;
    m_stopRequested = false;
    m_isFlushing = false;
    m_videoDrainEof = false;
    m_audioDrainEof = false;
    m_soundWanted = m_audio != nullptr;
    m_feed.attach(m_audio);
    m_soundHandedUntil = -INFINITY;
    m_currentTime = 0.0;
    m_dropBefore = -INFINITY;
    m_timelineOffset = 0.0;
    m_lastFrameEnd = 0.0;
    m_outPointReached = 0.0;
    m_passEnded = false;
    m_passFrames = 0;
    m_failedLoops = 0;
    m_heldAudio.clear();
    m_clockStarted = false;
}

void VideoPlayer::update()
{
    if (awaitsOpen() || m_stopRequested || m_isPaused ||
        (!m_isRunning && !m_videoQueue.isFrameReady() && !m_feed.hasWaiting()))
        return;
    waitForFence();
    destroyImages();

    const uint64_t now = m_clock();
    followSound(now);
    VideoFrame frame;
    const bool popped = takeDueFrame(now, frame);
    if (popped) {
        followPictureSize(frame);
        importStrips(frame);
    }
    m_feed.pump();

    // Without a new picture the framebuffer keeps the last one: the input textures may belong
    // to a decoder buffer that has been released since.
    if (!popped)
        return;
    render(frame);
    m_currentTime = frame.absolutePts;
    releaseFrame(frame);
    insertFence();
}

bool VideoPlayer::takeDueFrame(uint64_t now, VideoFrame& frame)
{
    bool taken = false;
    VideoFrame next;
    while (m_videoQueue.peekFrame(next)) {
        const double elapsed = static_cast<double>(static_cast<int64_t>(now - m_startTime)) / 1000.0;
        if (next.isFirstFrame && !m_clockStarted) {
            if (!readyToStart())
                break;
            m_startTime = now - static_cast<uint64_t>(std::llround(next.pts * 1000.0));
            m_clockStarted = true;
            // The sound starts with the first picture.
            m_feed.start(next.pts);
        } else if (next.isFirstFrame && elapsed - next.pts > STALL_TOLERANCE) {
            // A loop whose first picture came late (a long seek) holds the clock as a pause
            // would, rather than skip its start.
            m_startTime += static_cast<uint64_t>(std::llround((elapsed - next.pts) * 1000.0));
        }
        if (!m_clockStarted || !isDue(next.pts, now, m_startTime))
            break;
        m_videoQueue.popFrame(next);
        if (taken)
            releaseFrame(frame);
        frame = next;
        taken = true;
    }
    return taken;
}

bool VideoPlayer::readyToStart()
{
    // The device pulls a buffer at a time: started with less sound than that ahead, it would
    // run dry at once and the sound would start late.
    const bool expectsSound = m_audio != nullptr && m_audio->isBound() && m_hasSound;
    return !expectsSound || !m_isRunning || m_feed.waitingSeconds() >= START_AUDIO ||
           m_videoQueue.size() >= ThreadableQueue<VideoFrame>::CAPACITY;
}

void VideoPlayer::followSound(uint64_t now)
{
    // The clock keeps to the sound the device plays, which goes on through passes that come
    // late and may run dry or fall behind (a starved worker, a device that stalled); closer than
    // the tolerance the clock runs on untouched.
    if (!m_clockStarted)
        return;
    const double clock = static_cast<double>(static_cast<int64_t>(now - m_startTime)) / 1000.0;
    const double lateness = m_feed.lateness(clock);
    if (!std::isfinite(lateness) || std::fabs(lateness) <= SoundFeed::SYNC_TOLERANCE)
        return;
    const int64_t shift = std::llround(lateness * 1000.0);
    m_startTime += static_cast<uint64_t>(shift);
    m_feed.clockMoved(static_cast<double>(shift) / 1000.0);
}

void VideoPlayer::followPictureSize(const VideoFrame& frame)
{
    // A stream may change its picture size in headers of its own (a new parameter set), past what
    // its container tells: the strips follow the pictures.
    const AVFrame* picture = frame.avFrame;
    if (picture == nullptr || picture->width <= 0 || picture->height <= 0 ||
        (picture->width == m_width && picture->height == m_height))
        return;
    platform::Sdl::log("Video pictures change from %dx%d to %dx%d", m_width, m_height, picture->width,
                       picture->height);
    m_width = picture->width;
    m_height = picture->height;
    setStrips(platform::ColumnLayout{m_width, m_height}.columns());
}

void VideoPlayer::setStrips(int strips)
{
    // The images of the last picture are destroyed already; the textures kept keep their storage.
    while (m_yuvTextures.size() > static_cast<size_t>(strips)) {
        GLuint texture = m_yuvTextures.back();
        m_importer.forgetStorage(texture);
        glDeleteTextures(1, &texture);
        m_yuvTextures.pop_back();
        m_yuvImages.pop_back();
    }
    while (m_yuvTextures.size() < static_cast<size_t>(strips)) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        m_yuvTextures.push_back(texture);
        m_yuvImages.push_back(nullptr);
    }
    m_numberOfInputImages = strips;
}

void VideoPlayer::importStrips(const VideoFrame& frame)
{
    if (frame.heights.empty() || frame.fds.empty() || frame.formats.empty())
        return;
    const int h = frame.heights[0];
    const int columnRows = h + h / 2;
    const size_t columnBytes = static_cast<size_t>(STRIP_WIDTH) * static_cast<size_t>(columnRows);
    // The worker's own frames are still mapped; any other descriptor is mapped for this frame.
    std::span<const uint8_t> bytes = platform::ColumnBufferPool::columnsOf(frame.avFrame);
    std::optional<platform::MappedFd> mapping;
    bool importing = m_canImport;
    const platform::YuvHints hints = yuvHints(frame.colour);
    for (int i = 0; i < m_numberOfInputImages && i < static_cast<int>(m_yuvTextures.size()); ++i) {
        const GLuint texture = m_yuvTextures[static_cast<size_t>(i)];
        const size_t offset = static_cast<size_t>(i) * columnBytes;
        if (importing) {
            EGLImageKHR image = m_importer.importR8(frame.fds[0], frame.formats[0], STRIP_WIDTH, columnRows, offset,
                                                    STRIP_WIDTH, &hints);
            if (image != EGL_NO_IMAGE_KHR) {
                m_yuvImages[static_cast<size_t>(i)] = image;
                m_importer.forgetStorage(texture);
                continue;
            }
            importing = false;
        }
        // A descriptor the display cannot import is still readable memory: upload its bytes.
        if (bytes.empty() && !mapping) {
            mapping.emplace(frame.fds[0]);
            bytes = mapping->bytes();
        }
        m_importer.uploadR8(texture, bytes, offset, STRIP_WIDTH, columnRows);
    }
}

void VideoPlayer::render(const VideoFrame& frame)
{
    const int n = m_numberOfInputImages;
    glViewport(0, 0, m_framebufferWidth, m_framebufferHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    const StripGeometry geometry = stripGeometry(n, m_width);
    m_shader.activate();
    m_shader.setValue("stripWidthNDC", geometry.stripWidthNDC);
    m_shader.setValue("stripScale", 1.0f);
    m_shader.setValue("transform",
                      pictureTransform(m_width, m_height, effectiveOrientation(), m_mirrored, frame.sampleAspect));
    m_shader.setValue("yuvToRgb", yuvToRgb(frame.colour));

    glBindVertexArray(m_vao);
    for (int i = 0; i < n && i < static_cast<int>(m_yuvTextures.size()); ++i) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, m_yuvTextures[static_cast<size_t>(i)]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        void* image = m_yuvImages[static_cast<size_t>(i)];
        if (image != nullptr && GLHelper::glEGLImageTargetTexture2DOESFunc != nullptr)
            GLHelper::glEGLImageTargetTexture2DOESFunc(GL_TEXTURE_2D, image);
        m_shader.bindUniformLocation("inputTexture", 0);
        if (i == n - 1)
            m_shader.setValue("stripScale", geometry.lastStripScale);
        m_shader.setValue("stripId", i);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glBindVertexArray(0);
    Shader::deactivate();
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void VideoPlayer::destroyImages()
{
    for (void*& image : m_yuvImages) {
        m_importer.destroyImage(image);
        image = nullptr;
    }
}

void VideoPlayer::closeAndJoin()
{
    close();
    stopWorker();
    releaseDecoding();
}

bool VideoPlayer::isWindingDown() const
{
    return workerAtWork() && !m_isRunning;
}

void VideoPlayer::close()
{
    m_openStop.request_stop();
    m_stopRequested = true;
    // An inactive queue refuses the worker's next frame, which it then releases itself, and wakes
    // it when it waits for room; so what is queued now is all that is left to release.
    m_isRunning = false;
    m_videoQueue.setActive(false);
    VideoFrame frame;
    while (m_videoQueue.popFrame(frame))
        releaseFrame(frame);
    waitForFence();
    // The worker trims the pool at its end too, which may come before these frames went back.
    m_columnPool->trim(KEPT_COLUMN_BUFFERS);
    m_openProgress = OP_None;
    // A worker still at work no longer reaches the stream, which the next open binds anew.
    m_feed.detach();
    if (m_audio != nullptr) {
        m_audio->unbindAndDestroy();
        m_audio = nullptr;
    }
    destroyImages();

    // A worker inside FFmpeg (an open building its index, a read waiting on its medium) sees the
    // stop only at FFmpeg's next look: it is not waited for here, and frees the file and the
    // decoders itself at its end. The engine closes every idle player each pass, which then joins it.
    if (workerAtWork())
        return;
    stopWorker();
    m_stopRequested = true;
    releaseDecoding();
}

void VideoPlayer::releaseDecoding()
{
    discardWaitingPackets();
    m_heldAudio.clear();
    av_frame_free(&m_audioRemainder);
    m_columnPool->trim(KEPT_COLUMN_BUFFERS);
    swr_free(&m_resampler);
    m_resamplerFormat = -1;
    m_resamplerRate = 0;
    m_resamplerChannels = 0;
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_audioContext);
    avcodec_free_context(&m_videoContext);
    m_decoderBuffers.reset();
    m_file.close();
    m_audioCodec = nullptr;
    m_videoCodec = nullptr;
    m_videoStream = -1;
    m_audioStream = -1;
}
