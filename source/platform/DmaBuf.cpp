/*
 * Converts software-decoded 4:2:0 pictures into the column layout and DRM-PRIME frame shape that
 * the hardware decoder produces, and lets the main thread show either kind through EGL. toDrmPrime
 * takes a mapped memfd from the pool's idle list or makes a new one, writes the planes into it
 * with writeColumns, and wraps it in an AVFrame whose buffer owns the descriptor, the memfd and a
 * reference to the pool. Freeing that frame gives the memfd back to the idle list. columnsOf
 * recognises such frames by their buffer's opaque tag and exposes the written bytes. MappedFd maps
 * a whole dma-buf read-only, and DmaBufImporter turns plane ranges of one into EGL images through
 * importAttributes.
 */
#include "platform/DmaBuf.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext_drm.h>
#include <libavutil/pixfmt.h>
}

namespace platform {

ColumnLayout ColumnLayout::forPicture(int width, int height)
{
    // Rounds an odd height up to the next even one so that every pair of luma rows has a chroma
    // row: 1080 stays 1080, and 1081 becomes 1082. The width is kept as it is, and columns()
    // rounds it up to whole columns.
    return ColumnLayout{width, height + (height & 1)};
}

uint64_t ColumnLayout::modifier() const
{
    // Broadcom's SAND128 modifier carrying the column height, as the decoder reports it.
    constexpr uint64_t BROADCOM_VENDOR = 0x07;
    constexpr uint64_t SAND128_COLUMN_HEIGHT = 4;
    // The vendor goes in the top byte and the column height in rows, columnRows(), from bit 8
    // upward; for 1080 lines that height is 1620.
    return (BROADCOM_VENDOR << 56) | (static_cast<uint64_t>(columnRows()) << 8) | SAND128_COLUMN_HEIGHT;
}

void interleaveChroma(const uint8_t* u, const uint8_t* v, uint8_t* out, int pairs)
{
    // i is shared by the vector loop and the scalar tail. The vector loops handle whole blocks of
    // 16 pairs and leave the remainder, at most 15, to the byte loop, which also does all the work
    // when neither SSE2 nor NEON is built in. A pairs value of zero or less writes nothing.
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= pairs; i += 16) {
        const __m128i us = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        const __m128i vs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        // Unpacking the low and high halves of u with v gives u0 v0 u1 v1 and so on, 32 output
        // bytes for 16 pairs. Unaligned loads and stores mean that neither the planes nor the
        // output need 16-byte alignment.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(us, vs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(us, vs));
    }
#elif defined(__ARM_NEON)
    // vst2q_u8 stores its two registers interleaved, which gives the same u, v order as the SSE2
    // path.
    for (; i + 16 <= pairs; i += 16)
        vst2q_u8(out + 2 * i, uint8x16x2_t{vld1q_u8(u + i), vld1q_u8(v + i)});
#endif
    for (; i < pairs; ++i) {
        out[2 * i] = u[i];
        out[2 * i + 1] = v[i];
    }
}

void writeColumns(const YuvPlanes& picture, const ColumnLayout& layout, uint8_t* destination)
{
    constexpr int W = ColumnLayout::COLUMN_WIDTH;
    // Rows past the picture but inside the layout are zero-filled. With height 1081 the layout has
    // 1082 rows, so the last luma row is zeros, and chromaRows is (1081 + 1) / 2 = 541, equal to
    // the layout's 541.
    const int lumaRows = std::min(picture.height, layout.height);
    const int chromaRows = std::min((picture.height + 1) / 2, layout.height / 2);
    // Rounds up like the height, so an odd width still gets its last chroma sample.
    const int chromaWidth = (picture.width + 1) / 2;
    for (int column = 0; column < layout.columns(); ++column) {
        // Columns are laid end to end, each columnBytes() long. For 1920 x 1080 that is 15 columns
        // of 128 x 1620 = 207360 bytes, 3110400 bytes in all.
        uint8_t* base = destination + static_cast<size_t>(column) * layout.columnBytes();
        const int x0 = column * W;
        // The part of this column that lies inside the picture. For width 1000, columns 0 to 6
        // take 128 bytes each, and column 7 (x0 = 896) takes 104 and has the other 24 zeroed.
        const size_t lumaBytes = static_cast<size_t>(std::clamp(picture.width - x0, 0, W));
        for (int row = 0; row < layout.height; ++row) {
            uint8_t* out = base + static_cast<size_t>(row) * W;
            const uint8_t* in = picture.y + static_cast<ptrdiff_t>(row) * picture.yStride + x0;
            if (row >= lumaRows) {
                std::memset(out, 0, W);
            } else if (lumaBytes == W) {
                // A whole column row: a copy of known size, done in a few vector moves.
                std::memcpy(out, in, W);
            } else {
                std::memcpy(out, in, lumaBytes);
                std::memset(out + lumaBytes, 0, W - lumaBytes);
            }
        }
        // A chroma row is also 128 bytes but holds 64 U,V pairs, so column i starts at chroma
        // sample 64i. For width 1000, chromaWidth is 500, which leaves 52 pairs (104 bytes) for
        // column 7.
        const int c0 = column * (W / 2);
        const int chromaPairs = std::clamp(chromaWidth - c0, 0, W / 2);
        for (int row = 0; row < layout.height / 2; ++row) {
            // Chroma rows follow the layout's luma rows within the same column, so they start at
            // row layout.height rather than picture.height.
            uint8_t* out = base + static_cast<size_t>(layout.height + row) * W;
            int pairs = 0;
            if (row < chromaRows) {
                pairs = chromaPairs;
                interleaveChroma(picture.u + static_cast<ptrdiff_t>(row) * picture.uStride + c0,
                                 picture.v + static_cast<ptrdiff_t>(row) * picture.vStride + c0, out, pairs);
            }
            // Zeroes the rest of each chroma row, or the whole row once row is past the picture's
            // chroma rows.
            std::memset(out + 2 * pairs, 0, static_cast<size_t>(W - 2 * pairs));
        }
    }
}

// One memfd in the column layout together with its read-write mapping; take matches buffers for
// reuse by layout.
struct ColumnBufferPool::Buffer {
    ColumnLayout layout;
    UniqueFd fd;
    uint8_t* data = nullptr;

    ~Buffer()
    {
        // A Buffer whose mapping failed in take has nothing to unmap, while its fd is still closed
        // through UniqueFd.
        if (data != nullptr)
            munmap(data, layout.size());
    }
};

namespace {

// What a software DRM-PRIME frame's buffer owns: its descriptor, the memfd behind it, and the
// pool the memfd goes back to.
struct SoftwareDrmFrame {
    // The descriptor that consumers reach through frame->data[0]. It lives inside this owner, so
    // it stays valid until the frame's buffer is released.
    AVDRMFrameDescriptor descriptor{};
    std::unique_ptr<ColumnBufferPool::Buffer> buffer;
    // Keeps the pool alive while the frame lives, so that release can still give the memfd back
    // after every other holder has dropped the pool.
    std::shared_ptr<ColumnBufferPool> pool;
};

// The opaque value of a software DRM-PRIME frame's buffer: tells the pool's frames from any other.
const char SOFTWARE_FRAME_TAG = 0;

// Only the address of SOFTWARE_FRAME_TAG is compared, never its value. The const_cast is needed
// because av_buffer_create takes a non-const opaque pointer.
void* softwareFrameTag()
{
    return const_cast<char*>(&SOFTWARE_FRAME_TAG);
}

} // namespace

std::shared_ptr<ColumnBufferPool> ColumnBufferPool::create()
{
    // The constructor is private, so std::make_shared cannot call it. Every pool is owned by a
    // shared_ptr, which toDrmPrime's shared_from_this needs.
    return std::shared_ptr<ColumnBufferPool>(new ColumnBufferPool());
}

ColumnBufferPool::~ColumnBufferPool() = default;

size_t ColumnBufferPool::idleBuffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle.size();
}

void ColumnBufferPool::trim(size_t keep)
{
    // Buffers to be closed are moved out under the lock and are destroyed when closing goes out of
    // scope, after the lock is released, so munmap and close never run while m_mutex is held.
    std::vector<std::unique_ptr<Buffer>> closing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() <= keep)
            return;
        // give appends, so the last keep entries are the ones given back most recently. With 5
        // idle and keep 2, the first 3 are closed.
        const auto end = m_idle.end() - static_cast<std::ptrdiff_t>(keep);
        closing.assign(std::make_move_iterator(m_idle.begin()), std::make_move_iterator(end));
        m_idle.erase(m_idle.begin(), end);
    }
}

std::unique_ptr<ColumnBufferPool::Buffer> ColumnBufferPool::take(const ColumnLayout& layout)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only width and height are compared, because the size and modifier follow from them; the
        // first matching buffer in the idle list is reused.
        auto found = std::find_if(m_idle.begin(), m_idle.end(), [&layout](const auto& buffer) {
            return buffer->layout.width == layout.width && buffer->layout.height == layout.height;
        });
        if (found != m_idle.end()) {
            auto buffer = std::move(*found);
            m_idle.erase(found);
            return buffer;
        }
    }
    // When no idle buffer fits, a new memfd is sized to layout.size() and mapped shared, so a
    // consumer of the fd sees the bytes written through the mapping. On any failure the partly
    // made Buffer is destroyed and null is returned.
    auto buffer = std::make_unique<Buffer>();
    buffer->layout = layout;
    buffer->fd.reset(memfd_create("tarsel-columns", MFD_CLOEXEC));
    if (!buffer->fd.valid() || ftruncate(buffer->fd.get(), static_cast<off_t>(layout.size())) != 0)
        return nullptr;
    void* mapping = mmap(nullptr, layout.size(), PROT_READ | PROT_WRITE, MAP_SHARED, buffer->fd.get(), 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    buffer->data = static_cast<uint8_t*>(mapping);
    return buffer;
}

void ColumnBufferPool::give(std::unique_ptr<Buffer> buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_idle.push_back(std::move(buffer));
}

std::span<const uint8_t> ColumnBufferPool::columnsOf(const AVFrame* frame)
{
    // Rejects frames of other formats, and DRM-PRIME frames not made here, by checking the opaque
    // tag. Only after that check is buf[0]->data known to be a SoftwareDrmFrame.
    if (frame == nullptr || frame->format != AV_PIX_FMT_DRM_PRIME || frame->buf[0] == nullptr ||
        av_buffer_get_opaque(frame->buf[0]) != softwareFrameTag())
        return {};
    const auto* owner = reinterpret_cast<const SoftwareDrmFrame*>(frame->buf[0]->data);
    return {owner->buffer->data, owner->buffer->layout.size()};
}

void ColumnBufferPool::release(void*, uint8_t* data)
{
    // data is the SoftwareDrmFrame that toDrmPrime passed to av_buffer_create. Taking it back into
    // a unique_ptr deletes it on return, which drops its pool reference only after the buffer is
    // back in the idle list; if that was the last reference, the pool is destroyed on whatever
    // thread freed the frame.
    std::unique_ptr<SoftwareDrmFrame> frame(reinterpret_cast<SoftwareDrmFrame*>(data));
    if (frame->buffer != nullptr)
        frame->pool->give(std::move(frame->buffer));
}

AVFrame* ColumnBufferPool::toDrmPrime(const AVFrame* source)
{
    // Only 8-bit planar 4:2:0 in either range variant, with a non-empty picture, is accepted;
    // anything else gives null.
    if (source == nullptr ||
        (source->format != AV_PIX_FMT_YUV420P && source->format != AV_PIX_FMT_YUVJ420P) || source->width <= 0 ||
        source->height <= 0)
        return nullptr;
    const ColumnLayout layout = ColumnLayout::forPicture(source->width, source->height);
    auto owner = std::make_unique<SoftwareDrmFrame>();
    // From here on, every failure path gives this buffer back to the pool before returning.
    owner->buffer = take(layout);
    if (owner->buffer == nullptr)
        return nullptr;
    owner->pool = shared_from_this();
    const YuvPlanes picture{source->data[0],     source->data[1],     source->data[2], source->linesize[0],
                            source->linesize[1], source->linesize[2], source->width,   source->height};
    writeColumns(picture, layout, owner->buffer->data);

    // One object covering the whole memfd and carrying the layout's modifier, and one NV12 layer
    // whose two planes both lie in that object.
    AVDRMFrameDescriptor& descriptor = owner->descriptor;
    descriptor.nb_objects = 1;
    descriptor.objects[0].fd = owner->buffer->fd.get();
    descriptor.objects[0].size = layout.size();
    descriptor.objects[0].format_modifier = layout.modifier();
    descriptor.nb_layers = 1;
    descriptor.layers[0].format = DRM_FOURCC_NV12;
    descriptor.layers[0].nb_planes = 2;
    // Both planes use the column width as their pitch. Chroma starts after the first column's luma
    // rows, at layout.height x 128 bytes, which is 138240 for 1080 lines.
    descriptor.layers[0].planes[0] = {0, 0, ColumnLayout::COLUMN_WIDTH};
    descriptor.layers[0].planes[1] = {0, static_cast<ptrdiff_t>(layout.height) * ColumnLayout::COLUMN_WIDTH,
                                      ColumnLayout::COLUMN_WIDTH};

    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        // owner is still held by its unique_ptr here, so returning deletes it and only the buffer
        // has to go back.
        give(std::move(owner->buffer));
        return nullptr;
    }
    // The buffer's data is the owner itself, marked read-only, with release as its free callback
    // and the tag as its opaque value so that columnsOf can recognise it.
    frame->buf[0] = av_buffer_create(reinterpret_cast<uint8_t*>(owner.get()), sizeof(SoftwareDrmFrame), release,
                                     softwareFrameTag(), AV_BUFFER_FLAG_READONLY);
    if (frame->buf[0] == nullptr) {
        give(std::move(owner->buffer));
        av_frame_free(&frame);
        return nullptr;
    }
    // Ownership of the owner passes to buf[0] only after creation succeeded. data[0] points at the
    // descriptor inside it, which is where DRM-PRIME frames keep theirs.
    frame->data[0] = reinterpret_cast<uint8_t*>(&owner.release()->descriptor);
    frame->format = AV_PIX_FMT_DRM_PRIME;
    // The frame takes the layout's dimensions, so an odd source height appears here rounded up to
    // an even one.
    frame->width = layout.width;
    frame->height = layout.height;
    frame->pts = source->pts;
    frame->pkt_dts = source->pkt_dts;
    frame->best_effort_timestamp = source->best_effort_timestamp;
    return frame;
}

MappedFd::MappedFd(int fd)
{
    // dma-bufs tell their size only through lseek.
    const off_t end = lseek(fd, 0, SEEK_END);
    // A failed seek or an empty file leaves the object empty, with data() null and size() 0.
    if (end <= 0)
        return;
    const size_t size = static_cast<size_t>(end);
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
        return;
    m_data = static_cast<const uint8_t*>(mapping);
    m_size = size;
}

MappedFd::~MappedFd()
{
    if (m_data != nullptr)
        munmap(const_cast<uint8_t*>(m_data), m_size);
}

void DmaBufImporter::initialize()
{
    // Both function pointers are reset first, so that a repeated call on a display without the
    // extension leaves canImport() false.
    m_display = eglGetCurrentDisplay();
    m_createImage = nullptr;
    m_destroyImage = nullptr;
    if (m_display == EGL_NO_DISPLAY)
        return;
    const char* extensions = eglQueryString(m_display, EGL_EXTENSIONS);
    if (extensions == nullptr || std::strstr(extensions, "EGL_EXT_image_dma_buf_import") == nullptr)
        return;
    m_createImage = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    m_destroyImage = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    // Without a destroy function, images could not be released, so import is switched off as well.
    if (m_destroyImage == nullptr)
        m_createImage = nullptr;
}

ImportAttributes importAttributes(int fd, uint32_t fourccCode, int width, int height, size_t offset, int pitch,
                                  const YuvHints* hints)
{
    ImportAttributes attributes{EGL_LINUX_DRM_FOURCC_EXT,
                                static_cast<EGLint>(fourccCode),
                                EGL_WIDTH,
                                width,
                                EGL_HEIGHT,
                                height,
                                EGL_DMA_BUF_PLANE0_FD_EXT,
                                fd,
                                EGL_DMA_BUF_PLANE0_OFFSET_EXT,
                                static_cast<EGLint>(offset),
                                EGL_DMA_BUF_PLANE0_PITCH_EXT,
                                pitch};
    // The first 12 entries are fixed; the hints add 4 and EGL_NONE adds one more, 17 in all, which
    // is the size of ImportAttributes.
    size_t end = 12;
    if (hints != nullptr) {
        attributes[end++] = EGL_YUV_COLOR_SPACE_HINT_EXT;
        attributes[end++] = hints->colourSpace;
        attributes[end++] = EGL_SAMPLE_RANGE_HINT_EXT;
        attributes[end++] = hints->sampleRange;
    }
    attributes[end] = EGL_NONE;
    return attributes;
}

EGLImageKHR DmaBufImporter::importR8(int fd, uint32_t fourccCode, int width, int height, size_t offset,
                                     int pitch, const YuvHints* hints) const
{
    if (!canImport())
        return EGL_NO_IMAGE_KHR;
    const ImportAttributes attributes = importAttributes(fd, fourccCode, width, height, offset, pitch, hints);
    // A dma-buf import takes no context and no client buffer; everything about the plane is
    // carried in the attribute list.
    return m_createImage(m_display, EGL_NO_CONTEXT, EGL_LINUX_DMA_BUF_EXT, nullptr, attributes.data());
}

void DmaBufImporter::destroyImage(EGLImageKHR image) const
{
    // Accepts EGL_NO_IMAGE_KHR, and works on an importer without the extension, so a failed import
    // can be passed back without a check.
    if (image != EGL_NO_IMAGE_KHR && m_destroyImage != nullptr)
        m_destroyImage(m_display, image);
}

} // namespace platform
