#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include "platform/TextureUploader.h"
#include "platform/UniqueFd.h"

struct AVFrame;

namespace platform {

constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 8) | (static_cast<uint32_t>(c) << 16) |
           (static_cast<uint32_t>(d) << 24);
}

constexpr uint32_t DRM_FOURCC_R8 = fourcc('R', '8', ' ', ' ');
constexpr uint32_t DRM_FOURCC_GR88 = fourcc('G', 'R', '8', '8');
constexpr uint32_t DRM_FOURCC_NV12 = fourcc('N', 'V', '1', '2');

// The hardware HEVC decoder's output: NV12 cut into columns 128 bytes wide. Column i starts at
// i x H x 128 bytes, H = h + h / 2 rows: h rows of luma, then h / 2 rows of interleaved chroma
// pairs (U, V).
struct ColumnLayout {
    static constexpr int COLUMN_WIDTH = 128;

    int width = 0;
    int height = 0;

    static ColumnLayout forPicture(int width, int height);
    int columns() const { return (width + COLUMN_WIDTH - 1) / COLUMN_WIDTH; }
    int columnRows() const { return height + height / 2; }
    size_t columnBytes() const { return static_cast<size_t>(COLUMN_WIDTH) * static_cast<size_t>(columnRows()); }
    size_t size() const { return columnBytes() * static_cast<size_t>(columns()); }
    uint64_t modifier() const;
};

// One 8-bit 4:2:0 picture as planes.
struct YuvPlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
    int width = 0;
    int height = 0;
};

// Writes the picture in the column layout into destination (layout.size() bytes); the bytes
// beyond the picture's edges are zero.
void writeColumns(const YuvPlanes& picture, const ColumnLayout& layout, uint8_t* destination);
// The chroma rows of the layout: out[2i] = u[i], out[2i + 1] = v[i] for i below pairs.
void interleaveChroma(const uint8_t* u, const uint8_t* v, uint8_t* out, int pairs);

// Memfds in the column layout, mapped, handed out to the worker and taken back when the frame
// that holds one is freed (on any thread). Making and faulting in a fresh 3 MB memfd for every
// 1080p frame costs more than decoding it. Frames keep their pool alive.
class ColumnBufferPool : public std::enable_shared_from_this<ColumnBufferPool> {
public:
    struct Buffer;

    static std::shared_ptr<ColumnBufferPool> create();
    ColumnBufferPool(const ColumnBufferPool&) = delete;
    ColumnBufferPool& operator=(const ColumnBufferPool&) = delete;
    ~ColumnBufferPool();

    // Wraps a software-decoded YUV420P frame, converted into the column layout in one of the
    // pool's memfds, as a DRM-PRIME frame like the hardware decoder's: one object, one NV12
    // layer of two planes. Null on failure. Timestamps are copied from the source.
    AVFrame* toDrmPrime(const AVFrame* source);
    size_t idleBuffers() const;
    // Closes the idle memfds except the keep given back last.
    void trim(size_t keep);
    // The bytes of a frame that a pool made, in the mapping the worker wrote them through, which
    // stays valid while the frame lives; empty for every other frame.
    static std::span<const uint8_t> columnsOf(const AVFrame* frame);

private:
    ColumnBufferPool() = default;
    std::unique_ptr<Buffer> take(const ColumnLayout& layout);
    void give(std::unique_ptr<Buffer> buffer);
    static void release(void* opaque, uint8_t* data);

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Buffer>> m_idle;
};

// A read-only mapping of a whole dma-buf or memfd.
class MappedFd {
public:
    explicit MappedFd(int fd);
    MappedFd(const MappedFd&) = delete;
    MappedFd& operator=(const MappedFd&) = delete;
    ~MappedFd();

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    std::span<const uint8_t> bytes() const { return {m_data, m_size}; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

// What an imported picture's samples stand for, as the display is told: the matrix of its YUV
// and whether its samples span the whole byte.
struct YuvHints {
    EGLint colourSpace = EGL_ITU_REC601_EXT;
    EGLint sampleRange = EGL_YUV_NARROW_RANGE_EXT;
};

// The attributes of a dma-buf import of one plane, the hints included when given, ended by
// EGL_NONE.
using ImportAttributes = std::array<EGLint, 17>;
ImportAttributes importAttributes(int fd, uint32_t fourccCode, int width, int height, size_t offset, int pitch,
                                  const YuvHints* hints);

// Main thread: turns the columns of a dma-buf into GL textures, as EGL images where the display
// imports dma-bufs, else by uploading the same bytes into storage that each texture keeps from
// frame to frame.
class DmaBufImporter {
public:
    // Looks at the current EGL display; call with the GL context current.
    void initialize();
    bool canImport() const { return m_display != EGL_NO_DISPLAY && m_createImage != nullptr; }
    EGLDisplay display() const { return m_display; }

    // One image of width x height at offset in fd, of a YUV picture whose samples hints describe
    // when given; EGL_NO_IMAGE_KHR on failure.
    EGLImageKHR importR8(int fd, uint32_t fourccCode, int width, int height, size_t offset, int pitch,
                         const YuvHints* hints = nullptr) const;
    void destroyImage(EGLImageKHR image) const;
    // Gives texture width x height R8 texels read from offset in bytes. Storage is specified on
    // the first upload of a size only; later frames overwrite it.
    bool uploadR8(GLuint texture, std::span<const uint8_t> bytes, size_t offset, int width, int height)
    {
        return m_uploader.upload(texture, TextureUploader::R8, bytes, offset, width, height);
    }
    // The texture's storage is no longer the one uploaded into: an EGL image was attached to it,
    // or it was deleted (its name may come back for a new texture).
    void forgetStorage(GLuint texture) { m_uploader.forget(texture); }
    void forgetAllStorage() { m_uploader.forgetAll(); }

private:
    EGLDisplay m_display = EGL_NO_DISPLAY;
    PFNEGLCREATEIMAGEKHRPROC m_createImage = nullptr;
    PFNEGLDESTROYIMAGEKHRPROC m_destroyImage = nullptr;
    TextureUploader m_uploader;
};

} // namespace platform
