#include "platform/DecoderBuffers.h"

#include <array>
#include <cstdint>

#include <sys/mman.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace platform {

namespace {

constexpr size_t LARGE_PAGE = size_t{2} << 20;
// Planes start on this boundary (the widest SIMD loads FFmpeg makes), and every plane is followed
// by as much again, since the decoder's loops may read a little past a row's end.
constexpr size_t PLANE_ALIGNMENT = 64;

size_t alignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

struct Mapping {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Anonymous memory aligned to a large page, so that the kernel can back it with large pages.
Mapping mapAligned(size_t size)
{
    const size_t length = alignUp(size, LARGE_PAGE);
    void* reserved = mmap(nullptr, length + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return {};
    auto* start = static_cast<uint8_t*>(reserved);
    auto* aligned = reinterpret_cast<uint8_t*>(alignUp(reinterpret_cast<uintptr_t>(start), LARGE_PAGE));
    if (aligned > start)
        munmap(start, static_cast<size_t>(aligned - start));
    const size_t tail = static_cast<size_t>(start + length + LARGE_PAGE - (aligned + length));
    if (tail > 0)
        munmap(aligned + length, tail);
    madvise(aligned, length, MADV_HUGEPAGE);
    return {aligned, length};
}

void unmap(void* opaque, uint8_t* data)
{
    munmap(data, reinterpret_cast<uintptr_t>(opaque));
}

struct PictureLayout {
    std::array<int, 4> linesizes{};
    std::array<size_t, 4> offsets{};
    size_t size = 0;
};

// Rows padded as the decoder asks (and as FFmpeg's own allocator pads them), planes one after the
// other.
bool pictureLayout(AVCodecContext* context, const AVFrame* frame, PictureLayout& layout)
{
    const auto format = static_cast<AVPixelFormat>(frame->format);
    int width = frame->width;
    int height = frame->height;
    int lineAlignment[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &width, &height, lineAlignment);
    int linesizes[4] = {};
    // Wider rows until every plane's row meets its alignment, as FFmpeg's allocator does.
    while (true) {
        if (av_image_fill_linesizes(linesizes, format, width) < 0)
            return false;
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            aligned = aligned && linesizes[i] % lineAlignment[i] == 0;
        if (aligned)
            break;
        width += width & ~(width - 1);
    }
    ptrdiff_t strides[4] = {linesizes[0], linesizes[1], linesizes[2], linesizes[3]};
    size_t planeSizes[4] = {};
    if (av_image_fill_plane_sizes(planeSizes, format, height, strides) < 0)
        return false;
    layout.size = 0;
    for (int i = 0; i < 4; ++i) {
        layout.linesizes[static_cast<size_t>(i)] = linesizes[i];
        layout.offsets[static_cast<size_t>(i)] = layout.size;
        if (planeSizes[i] > 0)
            layout.size += alignUp(planeSizes[i], PLANE_ALIGNMENT) + PLANE_ALIGNMENT;
    }
    return layout.size > 0;
}

} // namespace

DecoderBufferPool::~DecoderBufferPool()
{
    av_buffer_pool_uninit(&m_pool);
}

void DecoderBufferPool::attach(AVCodecContext* context)
{
    context->opaque = this;
    context->get_buffer2 = getBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    // Before FFmpeg 6 a callback not marked thread-safe is run on the caller's thread, one
    // picture at a time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    context->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

size_t DecoderBufferPool::buffersMade() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_made;
}

AVBufferRef* DecoderBufferPool::allocate(void* opaque, size_t size)
{
    auto* pool = static_cast<DecoderBufferPool*>(opaque);
    const Mapping mapping = mapAligned(size);
    if (mapping.data == nullptr)
        return nullptr;
    AVBufferRef* buffer =
        av_buffer_create(mapping.data, size, unmap, reinterpret_cast<void*>(static_cast<uintptr_t>(mapping.size)), 0);
    if (buffer == nullptr) {
        munmap(mapping.data, mapping.size);
        return nullptr;
    }
    ++pool->m_made;
    return buffer;
}

AVBufferRef* DecoderBufferPool::take(size_t size)
{
    // Frame threads ask at the same time; a larger picture (a new sequence) starts a new pool,
    // and the buffers of the old one go away with the frames that still hold them.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pool == nullptr || size > m_size) {
        av_buffer_pool_uninit(&m_pool);
        m_pool = av_buffer_pool_init2(size, this, allocate, nullptr);
        m_size = size;
    }
    return m_pool == nullptr ? nullptr : av_buffer_pool_get(m_pool);
}

int DecoderBufferPool::getBuffer(AVCodecContext* context, AVFrame* frame, int flags)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (descriptor == nullptr || (descriptor->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) != 0 ||
        (context->codec->capabilities & AV_CODEC_CAP_DR1) == 0)
        return avcodec_default_get_buffer2(context, frame, flags);
    PictureLayout layout;
    if (!pictureLayout(context, frame, layout))
        return AVERROR(EINVAL);
    frame->buf[0] = static_cast<DecoderBufferPool*>(context->opaque)->take(layout.size);
    if (frame->buf[0] == nullptr)
        return AVERROR(ENOMEM);
    for (size_t i = 0; i < 4; ++i) {
        frame->linesize[i] = layout.linesizes[i];
        frame->data[i] = layout.linesizes[i] > 0 ? frame->buf[0]->data + layout.offsets[i] : nullptr;
    }
    frame->extended_data = frame->data;
    return 0;
}

} // namespace platform
