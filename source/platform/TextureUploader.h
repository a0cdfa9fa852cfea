#pragma once

#include <GLES3/gl3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// Main thread: uploads pictures into textures that keep their storage from frame to frame. A
// texture's storage is specified on its first upload of a size and format only; later uploads
// overwrite it. The storage stays mutable, so an EGL image may still be attached to the texture.
class TextureUploader {
public:
    struct Texels {
        GLint internalFormat = GL_R8;
        GLenum format = GL_RED;
        size_t bytes = 1;
    };
    static constexpr Texels R8 = {GL_R8, GL_RED, 1};
    static constexpr Texels RGBA8 = {GL_RGBA8, GL_RGBA, 4};

    // Gives texture width x height texels read from offset in bytes, each row pitch bytes after
    // the one before (0: right after it). False, with nothing uploaded, for rows that would be
    // read past the bytes or that do not start on a texel.
    bool upload(GLuint texture, const Texels& texels, std::span<const uint8_t> bytes, size_t offset, int width,
                int height, size_t pitch = 0);
    // The texture's storage is no longer the one uploaded into: an EGL image was attached to it,
    // or it was deleted (its name may come back for a new texture).
    void forget(GLuint texture);
    void forgetAll() { m_storage.clear(); }

private:
    struct Storage {
        GLuint texture = 0;
        GLint internalFormat = 0;
        int width = 0;
        int height = 0;
    };

    std::vector<Storage> m_storage;
};

} // namespace platform
