/*
 * Fills the three file names for each program kind; generative ones get an empty effect.
 */
#include "ShaderFiles.h"

ShaderFiles ShaderFiles::generative(const std::string& fragmentFile)
{
    return {"shaders/pass.vert", fragmentFile, ""};
}

ShaderFiles ShaderFiles::planeEffect(const std::string& effectFile)
{
    return {"shaders/plane_with_effects.vert", "shaders/plane_with_effects.frag", effectFile};
}
