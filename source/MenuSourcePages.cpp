#include "MenuSystem.h"

#include "MediaPool.h"
#include "Registry.h"
#include "UI.h"

#include <memory>
#include <string>

std::string MenuSystem::currentDirectoryPath() const
{
    std::string path;
    for (const MenuState& level : m_currentMenuPath)
        if (!level.name.empty())
            path += level.name + "/";
    return path;
}

void MenuSystem::MediaPreview(const std::string& fileName, glm::uvec2 position)
{
    const std::shared_ptr<PreviewNode> node = m_registry.mediaPool().getPreview(fileName);
    if (!node || !node->image || !node->image->isValid)
        return;
    if (m_preview.imageFileName != fileName) {
        m_preview.imageFileName = fileName;
        m_preview.frameIndex = 0;
    }
    m_ui.AnimationFrameWidget(*node->image, m_preview.frameIndex, glm::ivec2(position));
}
