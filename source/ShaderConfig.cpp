#include "ShaderConfig.h"

void ShaderConfig::update(const ShaderConfig& fresh)
{
    std::erase_if(params, [&fresh](const auto& entry) {
        const auto found = fresh.params.find(entry.first);
        // A kept entry of another kind could never be set as the shader's uniform again.
        return found == fresh.params.end() || found->second.index() != entry.second.index();
    });
    extend(fresh);
}

void ShaderConfig::extend(const ShaderConfig& loaded)
{
    for (const auto& [key, parameter] : loaded.params)
        params.try_emplace(key, parameter);
    groups = loaded.groups;
    paramOrder = loaded.paramOrder;
}
