/*
 * Builds GLSL sources of an exact byte length. Either the caller's source or one long sum of terms
 * is padded with a trailing line comment up to the size.
 */
#include "support/ShaderPadding.h"

#include <chrono>
#include <stdexcept>

std::string paddedShaderSource(const std::string& source, size_t size)
{
    const std::string comment = "//";
    // The comment marker and the final newline take three bytes, so size 10 fits a source of at
    // most 7 bytes.
    if (source.size() + comment.size() + 1 > size)
        throw std::invalid_argument("the source is longer than the padded size");
    std::string padded = source + comment;
    padded.append(size - padded.size() - 1, 'x');
    return padded + '\n';
}

std::string oneLongExpressionSource(size_t size)
{
    const std::string head = "#version 300 es\n// " +
                             std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
                             "\nprecision highp float;\nout vec4 fragColor;\n"
                             "uniform float u;\nvoid main()\n{\n    float s = u";
    const std::string tail = ";\n    fragColor = vec4(0.5 + s, 0.0, 0.0, 1.0);\n}\n";
    std::string source = head;
    // A term is added only while the result still leaves the three bytes the padding needs.
    while (source.size() + 2 + tail.size() + 3 <= size)
        source += "+u";
    return paddedShaderSource(source + tail, size);
}
