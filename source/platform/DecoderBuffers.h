#pragma once

#include <cstddef>
#include <mutex>

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;

namespace platform {

// Picture memory for a software video decoder, in place of FFmpeg's own, which zeroes every new
// buffer. Each buffer is one mapping advised for large pages, so that a fresh one costs the kernel
// a few page faults instead of hundreds: a frame-threaded decoder sets up one new picture per
// thread, one after the other, before its first picture comes out, and on a loaded machine those
// faults were most of a start's wait. Buffers are reused while the pool lives; a buffer still held
// by a frame outlives the pool.
class DecoderBufferPool {
public:
    DecoderBufferPool() = default;
    DecoderBufferPool(const DecoderBufferPool&) = delete;
    DecoderBufferPool& operator=(const DecoderBufferPool&) = delete;
    ~DecoderBufferPool();

    // The context takes its pictures from this pool from now on; call before the decoder is
    // opened. The pool must outlive the context.
    void attach(AVCodecContext* context);
    // Buffers made so far (those in use and those waiting to be used again).
    size_t buffersMade() const;

private:
    static int getBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    static AVBufferRef* allocate(void* opaque, size_t size);
    AVBufferRef* take(size_t size);

    mutable std::mutex m_mutex;
    AVBufferPool* m_pool = nullptr;
    size_t m_size = 0;
    size_t m_made = 0;
};

} // namespace platform
