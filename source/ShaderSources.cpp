/*
 * Reads a program's three sources once each, packs them with their start values into one
 * length-prefixed stream, rebuilds sources from such a stream, and hashes it. read stops at the
 * first file that fails. digest hashes packed(), so two ShaderSources share a digest just when
 * their packed bytes match. The file names add nothing to the stream beyond whether an effect is
 * present.
 */
#include "ShaderSources.h"

#include "Shader.h"
#include "platform/Sdl.h"
#include "platform/WholeFile.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <new>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace {

// The effect's name is only its presence for a program unpacked from the checker's input.
const char* const UNNAMED_EFFECT = "-";

// A file's content, or why not: a missing file, or anything other than a regular file, is a failed
// load without a word; a file too large is told.
struct SourceRead {
    std::optional<std::string> content;
    bool tooLarge = false;
};

// Passes Shader::MAX_SOURCE_SIZE to readWholeFile and still checks the size: longer content is
// logged and dropped with tooLarge set, so read adds its own message only then.
SourceRead readSource(const std::string& path)
{
    std::optional<std::string> content = platform::readWholeFile(path, Shader::MAX_SOURCE_SIZE).content;
    if (content && content->size() > Shader::MAX_SOURCE_SIZE) {
        platform::Sdl::log("Shader %s is larger than %zu bytes\n", path.c_str(), Shader::MAX_SOURCE_SIZE);
        return {std::nullopt, true};
    }
    return {std::move(content), false};
}

// Writes the byte count in decimal, a newline, then the bytes: "abc" becomes "3\nabc", an empty
// field "0\n".
void appendField(std::string& out, std::string_view field)
{
    out.append(std::to_string(field.size())).append(1, '\n').append(field);
}

// One length line and as many bytes; the rest is left in bytes.
std::optional<std::string> takeField(std::string_view& bytes)
{
    const size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd == 0)
        return std::nullopt;
    size_t length = 0;
    // The length must fill its whole line, so "3x\nabc" is refused, and must fit the bytes after
    // it; lineEnd is below bytes.size(), so the subtraction cannot wrap. For "3\nabcX" the field
    // is "abc" and "X" is left.
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + lineEnd, length);
    if (error != std::errc() || end != bytes.data() + lineEnd || length > Shader::MAX_SOURCE_SIZE ||
        length > bytes.size() - lineEnd - 1)
        return std::nullopt;
    std::string field(bytes.substr(lineEnd + 1, length));
    bytes.remove_prefix(lineEnd + 1 + length);
    return field;
}

struct ShaFree {
    void operator()(AVSHA* sha) const { av_free(sha); }
};

} // namespace

std::optional<ShaderSources> ShaderSources::read(const ShaderFiles& files)
{
    ShaderSources sources{files, {}, {}, {}, {}};
    SourceRead vertex = readSource(files.vertex);
    if (!vertex.content) {
        if (vertex.tooLarge)
            platform::Sdl::log("Couldn't load vertex shader: %s\n", files.vertex.c_str());
        return std::nullopt;
    }
    SourceRead fragment = readSource(files.fragment);
    // Without an effect file, or once the fragment has failed, the effect counts as read and
    // empty, so no file is opened for it.
    SourceRead effect =
        files.effect.empty() || !fragment.content ? SourceRead{std::string()} : readSource(files.effect);
    if (!fragment.content || !effect.content) {
        if (fragment.tooLarge || effect.tooLarge)
            platform::Sdl::log("Couldn't load fragent shader: %s\n", files.fragment.c_str());
        return std::nullopt;
    }
    sources.vertex = std::move(*vertex.content);
    sources.fragment = std::move(*fragment.content);
    sources.effect = std::move(*effect.content);
    return sources;
}

std::optional<std::string> ShaderSources::readFile(const std::string& path)
{
    return readSource(path).content;
}

std::string ShaderSources::packed() const
{
    // The header follows files.effect, not the effect text. Vertex "v", fragment "ff", no effect
    // and no values pack as "-\n1\nv2\nff0\n"; the 32 reserved bytes cover the header and length
    // lines.
    std::string out(hasEffect() ? "E\n" : "-\n");
    out.reserve(vertex.size() + fragment.size() + effect.size() + 32);
    appendField(out, vertex);
    appendField(out, fragment);
    appendField(out, effect);
    // Sources at their defaults pack as they always have: their verdicts stay theirs.
    if (!values.empty())
        appendField(out, values);
    return out;
}

std::optional<ShaderSources> ShaderSources::unpacked(std::string_view bytes)
{
    if (bytes.size() < 2 || (bytes.substr(0, 2) != "E\n" && bytes.substr(0, 2) != "-\n"))
        return std::nullopt;
    const bool withEffect = bytes[0] == 'E';
    bytes.remove_prefix(2);
    // Each field is taken only after the one before it succeeded, so one failure refuses the whole
    // stream.
    std::optional<std::string> vertex = takeField(bytes);
    std::optional<std::string> fragment = vertex ? takeField(bytes) : std::nullopt;
    std::optional<std::string> effect = fragment ? takeField(bytes) : std::nullopt;
    // Bytes left after the effect can only be a values field; with none, values is the empty
    // default.
    const bool withValues = effect && !bytes.empty();
    std::optional<std::string> values = withValues ? takeField(bytes) : std::string();
    // Also refused: bytes after the values, a "-" header with effect text, and an explicit empty
    // values field, which packed never writes. Each accepted stream is one packed could make, so
    // it repacks to the same bytes and digest.
    if (!effect || !values || !bytes.empty() || (!withEffect && !effect->empty()) || (withValues && values->empty()))
        return std::nullopt;
    ShaderSources sources;
    // Any non-empty name makes hasEffect() true, so the header survives a repack.
    sources.files.effect = withEffect ? UNNAMED_EFFECT : "";
    sources.vertex = std::move(*vertex);
    sources.fragment = std::move(*fragment);
    sources.effect = std::move(*effect);
    sources.values = std::move(*values);
    return sources;
}

std::string ShaderSources::digest() const
{
    constexpr int BITS = 256;
    // The unique_ptr frees the context with av_free on every exit, the throw included.
    const std::unique_ptr<AVSHA, ShaFree> sha(av_sha_alloc());
    // No digest at all would be one that every program shares.
    if (!sha || av_sha_init(sha.get(), BITS) != 0)
        throw std::bad_alloc();
    const std::string bytes = packed();
    av_sha_update(sha.get(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    uint8_t hash[BITS / 8];
    av_sha_final(sha.get(), hash);
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : hash)
        text.append(1, HEX[byte >> 4]).append(1, HEX[byte & 15]);
    return text;
}
