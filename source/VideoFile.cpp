/*
 * Opens video files for FFmpeg through a reader of its own over an already opened descriptor, and
 * judges whether a video stream is one the player shows. open installs readData and seekData as
 * the custom I/O and the stop token as the interrupt callback, under the whitelist options.
 * readStreamInfo must follow a successful open, since it sizes its options by the streams found.
 * videoStream, refusal and whyNotShown share one test of codec, picture size, pixel format and
 * colour space, so the chosen stream and the stated reason agree.
 */
#include "VideoFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/pixdesc.h>
}

#include "VideoFileFormats.h"
#include "platform/RegularFile.h"

namespace {

// What the player shows, said after what a stream is instead.
std::string shownPictures()
{
    const std::string side = std::to_string(MAX_VIDEO_PICTURE_SIDE);
    return "the player shows 8-bit 4:2:0 up to " + side + "x" + side + ", not BT.2020";
}

// Falls back to FFmpeg's format name for layouts the cases do not cover, such as a 4:1:1 one.
std::string chromaOf(const AVPixFmtDescriptor& format)
{
    if ((format.flags & AV_PIX_FMT_FLAG_RGB) != 0)
        return "RGB";
    if (format.nb_components < 3)
        return "monochrome";
    // The log2 values are the halvings of the chroma planes: 4:2:0 halves width and height (1, 1),
    // 4:2:2 only width (1, 0).
    if (format.log2_chroma_w == 1 && format.log2_chroma_h == 1)
        return "4:2:0";
    if (format.log2_chroma_w == 1 && format.log2_chroma_h == 0)
        return "4:2:2";
    if (format.log2_chroma_w == 0 && format.log2_chroma_h == 0)
        return "4:4:4";
    return format.name;
}

// How a picture format differs from 8-bit 4:2:0, in the words of the reasons.
std::vector<std::string> formatDifferences(int pixelFormat)
{
    // For yuv420p10le this gives {"10-bit"}; for yuv422p, {"4:2:2"}.
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    if (format == nullptr)
        return {"of no format FFmpeg knows"};
    std::vector<std::string> differences;
    if (format->comp[0].depth != 8)
        differences.push_back(std::to_string(format->comp[0].depth) + "-bit");
    if (const std::string chroma = chromaOf(*format); chroma != "4:2:0")
        differences.push_back(chroma);
    // An 8-bit 4:2:0 format in another layout (a semi-planar one) differs in neither respect, so
    // its name is the difference.
    if (differences.empty())
        differences.emplace_back(format->name);
    return differences;
}

// The limits of every open of a video file. FFmpeg takes the options it knows and hands back the
// rest, which are freed with the holder.
class OpenOptions {
public:
    // avformat_open_input takes the entries it recognises and leaves the rest in the dictionary,
    // which the destructor frees.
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
    // avformat_find_stream_info expects one dictionary per stream, so this must be built after
    // open, once nb_streams is known.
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

// As FFmpeg's own file reader buffers.
constexpr int READ_BUFFER_SIZE = 32768;

// A nonzero return makes FFmpeg abort the blocking operation in progress.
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
    // The initialiser of a function-local static runs once, even with concurrent callers, so the
    // cap is set at most once.
    static const bool limited = [] {
        av_max_alloc(MAX_FFMPEG_ALLOCATION);
        return true;
    }();
    (void)limited;
}

int VideoFile::open(int fd, std::stop_token stop)
{
    // Reopening releases the previous context, reader and descriptor first.
    close();
    m_stop = std::move(stop);
    m_fd = platform::openForReading(fd);
    if (!m_fd.valid())
        return AVERROR(ENOENT);
    m_position = 0;
    // A negative result from dataEnd is taken as an empty file rather than stored.
    m_dataEnd = std::max<int64_t>(platform::dataEnd(m_fd.get()), 0);
    auto* buffer = static_cast<uint8_t*>(av_malloc(READ_BUFFER_SIZE));
    // FFmpeg does not free a caller-supplied pb when it closes the context, so freeReader releases
    // this buffer and context.
    if (buffer != nullptr)
        m_reader = avio_alloc_context(buffer, READ_BUFFER_SIZE, 0, this, readData, nullptr, seekData);
    if (m_reader == nullptr) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    m_context = avformat_alloc_context();
    if (m_context == nullptr)
        return AVERROR(ENOMEM);
    m_context->pb = m_reader;
    // The token must be stored in the member before this point, since the callback and readData
    // both read m_stop.
    m_context->interrupt_callback = {isStopRequested, &m_stop};
    OpenOptions options;
    // The reader reads the file; the name, which tells the probe nothing, is what the files that a
    // nested open names are found from. "file:" keeps FFmpeg from taking it for a protocol
    // ("concat:", "http://").
    return avformat_open_input(&m_context, ("file:" + platform::descriptorPath(fd)).c_str(), nullptr,
                               options.get());
}

int VideoFile::readData(void* opaque, uint8_t* buffer, int size)
{
    auto* file = static_cast<VideoFile*>(opaque);
    if (file->m_stop.stop_requested())
        return AVERROR_EXIT;
    // With a 32768-byte request and 1000 bytes left, only 1000 are read; at 0 left the read
    // reports the end of the file.
    const int64_t left = file->currentDataEnd() - file->m_position;
    if (left <= 0 || size <= 0)
        return AVERROR_EOF;
    const int64_t count =
        platform::readAt(file->m_fd.get(), buffer, static_cast<size_t>(std::min<int64_t>(size, left)), file->m_position);
    // A negative count is a negated errno, turned back into FFmpeg's error form.
    if (count < 0)
        return AVERROR(static_cast<int>(-count));
    if (count == 0)
        return AVERROR_EOF;
    file->m_position += count;
    return static_cast<int>(count);
}

int64_t VideoFile::seekData(void* opaque, int64_t offset, int whence)
{
    auto* file = static_cast<VideoFile*>(opaque);
    // AVSEEK_FORCE only asks for a seek at any cost; this reader always seeks, so the flag is
    // dropped before the comparisons.
    whence &= ~AVSEEK_FORCE;
    // A demuxer weighs the lengths a file's elements claim by its size, which grows with a file
    // being written.
    if (whence == AVSEEK_SIZE)
        return file->foundDataEnd();
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->m_position;
    else if (whence == SEEK_END)
        base = file->foundDataEnd();
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    // Rejects a target below zero (base 100, offset -150) and a sum that would overflow int64_t.
    if (offset < -base || offset > INT64_MAX - base)
        return AVERROR(EINVAL);
    file->m_position = base + offset;
    return file->m_position;
}

int64_t VideoFile::currentDataEnd()
{
    // The end is asked for again only when the position has reached the cached one, not on every
    // read.
    return m_position >= m_dataEnd ? foundDataEnd() : m_dataEnd;
}

int64_t VideoFile::foundDataEnd()
{
    m_dataEnd = std::max(platform::dataEnd(m_fd.get()), m_dataEnd);
    return m_dataEnd;
}

int VideoFile::readStreamInfo()
{
    StreamOptions streamOptions(m_context->nb_streams);
    return avformat_find_stream_info(m_context, streamOptions.get());
}

void VideoFile::close()
{
    // The context goes first, because its pb points at the reader, and the descriptor last,
    // because the reader reads through it.
    avformat_close_input(&m_context);
    freeReader();
    m_fd.reset();
}

void VideoFile::freeReader()
{
    if (m_reader == nullptr)
        return;
    av_freep(&m_reader->buffer);
    avio_context_free(&m_reader);
}

std::string VideoFile::errorText(int code)
{
    // The zeroed buffer keeps the text terminated even if av_strerror writes nothing.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

const AVStream* VideoFile::stream(int index) const
{
    // index must lie below the context's nb_streams.
    return m_context->streams[index];
}

int VideoFile::videoStream(const AVCodec** codec)
{
    // FFmpeg's choice knows nothing of what the player shows: the other video streams are hidden
    // from it as streams of no kind while it chooses.
    std::vector<AVCodecParameters*> hidden;
    // Only video streams the player rejects are hidden, so FFmpeg's own ranking still decides
    // among the shown ones.
    for (unsigned i = 0; i < m_context->nb_streams; ++i) {
        AVCodecParameters* parameters = m_context->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !whyNotShown(*parameters).empty()) {
            parameters->codec_type = AVMEDIA_TYPE_UNKNOWN;
            hidden.push_back(parameters);
        }
    }
    const int chosen = av_find_best_stream(m_context, AVMEDIA_TYPE_VIDEO, -1, -1, codec, 0);
    // The types are restored before returning, so refusal and later readers see the streams as
    // they were.
    for (AVCodecParameters* parameters : hidden)
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    return chosen;
}

std::string VideoFile::refusal() const
{
    // Without the hiding of videoStream, this is the stream FFmpeg itself would have picked.
    const int best = av_find_best_stream(m_context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best < 0)
        return "it has no video stream";
    const std::string why = whyNotShown(*m_context->streams[best]->codecpar);
    // An empty reason means the best stream passes every test, so the failure lay in finding a
    // decoder.
    return why.empty() ? "FFmpeg has no decoder for its video" : why;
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
    // The decoder needs the stream's time base to interpret packet timestamps.
    decoder->pkt_timebase = stream->time_base;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        decoder->max_pixels = MAX_VIDEO_PICTURE_PIXELS;
    return true;
}

std::string whyNotShown(const AVCodecParameters& parameters)
{
    if (parameters.codec_type != AVMEDIA_TYPE_VIDEO)
        return "it is no video stream";
    if (parameters.codec_id != AV_CODEC_ID_HEVC)
        return std::string("its video is ") + avcodec_get_name(parameters.codec_id) + "; the player shows HEVC";
    std::vector<std::string> differences;
    if (parameters.width > MAX_VIDEO_PICTURE_SIDE || parameters.height > MAX_VIDEO_PICTURE_SIDE)
        differences.push_back(std::to_string(parameters.width) + "x" + std::to_string(parameters.height));
    // The full-range YUVJ420P variant is accepted as well as YUV420P.
    if (parameters.format != AV_PIX_FMT_YUV420P && parameters.format != AV_PIX_FMT_YUVJ420P)
        for (std::string& difference : formatDifferences(parameters.format))
            differences.push_back(std::move(difference));
    if (parameters.color_space == AVCOL_SPC_BT2020_NCL || parameters.color_space == AVCOL_SPC_BT2020_CL)
        differences.emplace_back("BT.2020");
    // Otherwise the result reads, for example, "its pictures are 4096x2160 10-bit; the player
    // shows 8-bit 4:2:0 up to 2048x2048, not BT.2020".
    if (differences.empty())
        return {};
    std::string why = "its pictures are";
    for (const std::string& difference : differences)
        why += " " + difference;
    return why + "; " + shownPictures();
}
