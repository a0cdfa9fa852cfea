/*
 * upload checks that the rows fit in the bytes. It then overwrites a texture with glTexSubImage2D
 * when its recorded storage matches the format and size. Otherwise it specifies the storage afresh
 * with glTexImage2D and records it.
 */
#include "platform/TextureUploader.h"

#include <algorithm>

namespace platform {

bool TextureUploader::upload(GLuint texture, const Texels& texels, std::span<const uint8_t> bytes, size_t offset,
                             int width, int height, size_t pitch)
{
    if (texture == 0 || width <= 0 || height <= 0 || texels.bytes == 0)
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * texels.bytes;
    if (pitch == 0)
        pitch = rowBytes;
    // The last row needs only its texels, not a full pitch. For example, width 100 RGBA8 gives
    // rowBytes 400; with pitch 512 and height 3, needed = 512 × 2 + 400 = 1424.
    const size_t needed = pitch * static_cast<size_t>(height - 1) + rowBytes;
    // offset is checked first, so bytes.size() - offset cannot wrap. The pitch must be whole
    // texels because GL takes the row length in texels.
    if (pitch < rowBytes || pitch % texels.bytes != 0 || offset > bytes.size() || needed > bytes.size() - offset)
        return false;
    const uint8_t* first = bytes.data() + offset;
    auto storage = std::find_if(m_storage.begin(), m_storage.end(),
                                [texture](const Storage& s) { return s.texture == texture; });
    const Storage wanted = {texture, texels.internalFormat, width, height};
    glBindTexture(GL_TEXTURE_2D, texture);
    // Alignment 1 stops GL padding rows to 4 bytes. Row length 512 / 4 = 128 texels carries the
    // pitch.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(pitch / texels.bytes));
    if (storage != m_storage.end() && storage->internalFormat == wanted.internalFormat &&
        storage->width == width && storage->height == height) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, texels.format, GL_UNSIGNED_BYTE, first);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, texels.internalFormat, width, height, 0, texels.format, GL_UNSIGNED_BYTE,
                     first);
        if (storage == m_storage.end())
            m_storage.push_back(wanted);
        else
            *storage = wanted;
    }
    // Back to GL's defaults, which every other upload expects.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

void TextureUploader::forget(GLuint texture)
{
    // The next upload to this name then specifies its storage again.
    std::erase_if(m_storage, [texture](const Storage& s) { return s.texture == texture; });
}

} // namespace platform
