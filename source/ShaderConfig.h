#pragma once

#include "Parameters.h"

#include <map>
#include <string>
#include <vector>

// The adjustable parameters of one shader program, keyed by uniform name. Only params is
// persisted; groups and paramOrder come from the shader each time it is loaded.
struct ShaderConfig {
    // Merges a configuration freshly built from the shader into this stored one: values the
    // performer set survive a reload, uniforms the shader no longer has disappear.
    void update(const ShaderConfig& fresh);
    // Takes what a loaded program brings without dropping or retyping anything stored: the values
    // of an effect that is not loaded now are kept until it is.
    void extend(const ShaderConfig& loaded);

    std::map<std::string, ParameterVariant> params;
    std::map<std::string, std::vector<std::string>> groups;
    std::vector<std::string> paramOrder;
};
