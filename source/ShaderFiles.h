#pragma once

#include <compare>
#include <string>

// The three files one program is built from, as Shader::load takes them: what a player or plane
// compiles for a performer's file, so that a check of that file compiles the same source.
struct ShaderFiles {
    std::string vertex;
    std::string fragment;
    std::string effect; // empty: no effect

    // A generative shader: drawn by the shader player over its full-screen quad.
    static ShaderFiles generative(const std::string& fragmentFile);
    // A plane's effect, injected into the plane program; an empty file name is the plane without one.
    static ShaderFiles planeEffect(const std::string& effectFile);

    auto operator<=>(const ShaderFiles&) const = default;
};
