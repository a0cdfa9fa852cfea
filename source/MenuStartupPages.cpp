#include "MenuSystem.h"

#include "PlaybackOperator.h"
#include "Registry.h"
#include "UI.h"

#include <algorithm>
#include <vector>

void MenuSystem::StartupScreen()
{
    m_ui.Image(m_registry.mediaPool().getLogo(), {0, 0});
}

void MenuSystem::InfoMenu()
{
    const std::vector<ScreenOptions>& outputs = m_registry.settings().hdmiOutputs;
    const bool anyConnected =
        std::any_of(outputs.begin(), outputs.end(), [](const ScreenOptions& output) { return output.connected; });
    if (!anyConnected) {
        m_ui.BeginList(&m_currentMenuPath.back().fIdx);
        m_ui.Spacer(100);
        BDF::TextStyle style = BDF::TEXTSTYLE::MENU_ITEM;
        style.align = CENTER;
        m_ui.TextStyle(style);
        m_ui.Label("Performance menu disabled");
        m_ui.Label("in headless mode.");
        m_ui.EndList();
        return;
    }
    static constexpr glm::ivec2 MIXER_POSITIONS[PLANE_COUNT] = {{174, 106}, {10, 106}, {174, 24}, {10, 24}};
    for (int planeId = 0; planeId < PLANE_COUNT; ++planeId)
        m_ui.PlaneMixerWidget(m_playbackOperator.planeMixer(planeId), planeId, MIXER_POSITIONS[planeId]);
    const InputMappings& mappings = m_registry.inputMappings();
    const int bank = mappings.focusedBank;
    std::vector<int> planes;
    for (int button = 0; button < MEDIA_BUTTON_COUNT; ++button) {
        const InputConfig* config = mappings.getInputConfig(bank * MEDIA_BUTTON_COUNT + button, false);
        planes.push_back(config ? config->planeId : -1);
    }
    m_ui.MediaslotAssignmentWidget(planes, bank, {64, 184});
}
