#include "support/ShaderPadding.h"

#include <stdexcept>

std::string paddedShaderSource(const std::string& source, size_t size)
{
    const std::string comment = "//";
    if (source.size() + comment.size() + 1 > size)
        throw std::invalid_argument("the source is longer than the padded size");
    std::string padded = source + comment;
    padded.append(size - padded.size() - 1, 'x');
    return padded + '\n';
}
