#include "ShaderConfig.h"

void ShaderConfig::update(const ShaderConfig& fresh)
{
    std::vector<std::string> gone;
    for (const auto& [key, parameter] : params)
        if (!fresh.params.contains(key))
            gone.push_back(key);
    for (const auto& key : gone)
        params.erase(key);

    for (const auto& [key, parameter] : fresh.params) {
        auto stored = params.find(key);
        if (stored == params.end())
            params.emplace(key, parameter);
        else if (stored->second.index() != parameter.index())
            // A kept entry of another kind could never be set as the shader's uniform again.
            stored->second = parameter;
    }

    groups = fresh.groups;
    paramOrder = fresh.paramOrder;
}
