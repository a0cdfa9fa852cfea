#include "VideoFile.h"

#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "VideoFileFormats.h"
#include "platform/RegularFile.h"

namespace {

bool isAcceptedVideoStream(const AVCodecParameters* parameters)
{
    return parameters->codec_type == AVMEDIA_TYPE_VIDEO && parameters->width <= MAX_VIDEO_PICTURE_SIDE &&
           parameters->height <= MAX_VIDEO_PICTURE_SIDE && parameters->codec_id == AV_CODEC_ID_HEVC &&
           (parameters->format == AV_PIX_FMT_YUV420P || parameters->format == AV_PIX_FMT_YUVJ420P) &&
           parameters->color_space != AVCOL_SPC_BT2020_NCL && parameters->color_space != AVCOL_SPC_BT2020_CL;
}

// The limits of every open of a video file. FFmpeg takes the options it knows and hands back the
// rest, which are freed with the holder.
class OpenOptions {
public:
    OpenOptions()
    {
        av_dict_set(&m_options, "format_whitelist", VIDEO_FORMAT_WHITELIST, 0);
        av_dict_set(&m_options, "protocol_whitelist", VIDEO_PROTOCOL_WHITELIST, 0);
    }
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;
    ~OpenOptions() { av_dict_free(&m_options); }

    AVDictionary** get() { return &m_options; }

private:
    AVDictionary* m_options = nullptr;
};

// The per-stream options of the stream information's read, which decodes a picture of a stream
// whose container does not tell its size.
class StreamOptions {
public:
    explicit StreamOptions(unsigned streams) : m_options(streams, nullptr)
    {
        for (AVDictionary*& options : m_options)
            av_dict_set_int(&options, "max_pixels", MAX_VIDEO_PICTURE_PIXELS, 0);
    }
    StreamOptions(const StreamOptions&) = delete;
    StreamOptions& operator=(const StreamOptions&) = delete;
    ~StreamOptions()
    {
        for (AVDictionary*& options : m_options)
            av_dict_free(&options);
    }

    AVDictionary** get() { return m_options.data(); }

private:
    std::vector<AVDictionary*> m_options;
};

int isStopRequested(void* stop)
{
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

} // namespace

VideoFile::~VideoFile()
{
    close();
}

void VideoFile::limitAllocations()
{
    static const bool limited = [] {
        av_max_alloc(MAX_FFMPEG_ALLOCATION);
        return true;
    }();
    (void)limited;
}

int VideoFile::open(int fd, std::stop_token stop)
{
    close();
    m_stop = std::move(stop);
    m_context = avformat_alloc_context();
    if (m_context == nullptr)
        return AVERROR(ENOMEM);
    m_context->interrupt_callback = {isStopRequested, &m_stop};
    OpenOptions options;
    // "file:" keeps FFmpeg from reading the name as a protocol ("concat:", "http://").
    return avformat_open_input(&m_context, ("file:" + platform::descriptorPath(fd)).c_str(), nullptr,
                               options.get());
}

int VideoFile::readStreamInfo()
{
    StreamOptions streamOptions(m_context->nb_streams);
    return avformat_find_stream_info(m_context, streamOptions.get());
}

void VideoFile::close()
{
    avformat_close_input(&m_context);
}

const AVStream* VideoFile::stream(int index) const
{
    return m_context->streams[index];
}

const AVStream* VideoFile::acceptedVideoStream() const
{
    for (unsigned i = 0; i < m_context->nb_streams; ++i)
        if (isAcceptedVideoStream(m_context->streams[i]->codecpar))
            return m_context->streams[i];
    return nullptr;
}

int VideoFile::bestVideoStream(const AVCodec** codec) const
{
    return av_find_best_stream(m_context, AVMEDIA_TYPE_VIDEO, -1, -1, codec, 0);
}

int VideoFile::bestAudioStream(int relatedStream, const AVCodec** codec) const
{
    return av_find_best_stream(m_context, AVMEDIA_TYPE_AUDIO, -1, relatedStream, codec, 0);
}

bool VideoFile::setUpDecoder(AVCodecContext* decoder, int index) const
{
    const AVStream* stream = m_context->streams[index];
    if (avcodec_parameters_to_context(decoder, stream->codecpar) < 0)
        return false;
    decoder->pkt_timebase = stream->time_base;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        decoder->max_pixels = MAX_VIDEO_PICTURE_PIXELS;
    return true;
}
