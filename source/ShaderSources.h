#pragma once

#include "ShaderFiles.h"

#include <optional>
#include <string>
#include <string_view>

// The three sources one program is built from, read once: what is checked is what is compiled,
// whatever happens to the files in between.
struct ShaderSources {
    ShaderFiles files; // where they were read from, for messages
    std::string vertex;
    std::string fragment;
    std::string effect; // empty when files.effect is: no effect
    // The parameter values the first draw is made at (ShaderValues), empty for the defaults: not
    // compiled, but checked and part of the digest.
    std::string values;

    // Each file read once, whole; nothing when one is missing, not a regular file, unreadable or
    // larger than Shader::MAX_SOURCE_SIZE.
    static std::optional<ShaderSources> read(const ShaderFiles& files);
    // One source file read as read() reads each, for a program of another kind.
    static std::optional<std::string> readFile(const std::string& path);
    // The sources as one stream, each length-prefixed, as the checker takes them on its input.
    std::string packed() const;
    // What packed() made; nothing for any other bytes. The files stay unnamed.
    static std::optional<ShaderSources> unpacked(std::string_view bytes);
    // A SHA-256 of packed(), in hex: the same program has the same digest, and another program,
    // even from files of the same names, sizes and times, another one.
    std::string digest() const;

    bool hasEffect() const { return !files.effect.empty(); }
};
