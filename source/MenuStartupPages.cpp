/*
 * Draws two root pages. The startup page shows the media pool's logo. The info page, unless no
 * output is connected, draws one mixer widget per plane and the plane that each media button of
 * the focused bank is assigned to.
 */
#include "MenuSystem.h"

#include "PlaybackOperator.h"
#include "Registry.h"
#include "UI.h"

#include <vector>

void MenuSystem::StartupScreen()
{
    m_ui.Image(m_registry.mediaPool().getLogo(), {0, 0});
}

void MenuSystem::InfoMenu()
{
    if (isHeadless()) {
        headlessNotice("Performance menu disabled");
        return;
    }
    static constexpr glm::ivec2 MIXER_POSITIONS[PLANE_COUNT] = {{174, 106}, {10, 106}, {174, 24}, {10, 24}};
    for (int planeId = 0; planeId < PLANE_COUNT; ++planeId)
        m_ui.PlaneMixerWidget(m_playbackOperator.planeMixer(planeId), planeId, MIXER_POSITIONS[planeId]);
    const InputMappings& mappings = m_registry.inputMappings();
    const int bank = mappings.focusedBank;
    std::vector<int> planes;
    for (int button = 0; button < MEDIA_BUTTON_COUNT; ++button) {
        // Slot ids run bank after bank, so button 2 of bank 1 is slot MEDIA_BUTTON_COUNT + 2. A
        // slot with no configuration is passed on as plane -1.
        const InputConfig* config = mappings.getInputConfig(bank * MEDIA_BUTTON_COUNT + button, false);
        planes.push_back(config ? config->planeId : -1);
    }
    m_ui.MediaslotAssignmentWidget(planes, bank, {64, 184});
}
