/*
 * Keeps two maps from slot id to an owned configuration, a staged one and an active one, plus the
 * menu focus as a bank and a media button. A slot id packs both: bank times MEDIA_BUTTON_COUNT
 * plus button. Activating copies the staged entry into the active map, so later staging does not
 * alter what plays until the slot is activated again; clearing removes a slot from both maps.
 */
#include "InputMappings.h"

#include "TarselDeviceDefinitions.h"

int InputMappings::getFocusedMediaSlot() const
{
    if (focusedMediaButton < 0)
        return -1;
    // With N buttons per bank, bank 2 and button 3 give 2N + 3; setFocusedMediaSlot undoes this
    // with division and remainder.
    return focusedBank * MEDIA_BUTTON_COUNT + focusedMediaButton;
}

void InputMappings::setFocusedMediaSlot(int id)
{
    // A negative id clears the focus and resets the bank to 0, after which getFocusedMediaSlot
    // returns -1.
    if (id < 0) {
        focusedBank = 0;
        focusedMediaButton = -1;
        return;
    }
    focusedBank = id / MEDIA_BUTTON_COUNT;
    focusedMediaButton = id % MEDIA_BUTTON_COUNT;
}

std::string InputMappings::focusedMediaButtonName() const
{
    if (focusedMediaButton < 0)
        return {};
    // Bank 0 gives 'A' and bank 1 gives 'B'; the button number is one-based, so bank 1 and button
    // 0 read "B1".
    std::string name(1, static_cast<char>(static_cast<unsigned char>('A' + focusedBank)));
    name += std::to_string(focusedMediaButton + 1);
    return name;
}

void InputMappings::stageInputConfig(int id, std::unique_ptr<InputConfig> config)
{
    if (id < 0 || !config)
        return;
    auto staged = m_mediaSlots.find(id);
    if (staged == m_mediaSlots.end()) {
        m_mediaSlots.emplace(id, std::move(config));
        return;
    }
    // Only a replacement inherits the plane and is flagged changed; a first staging keeps its own
    // planeId and flag.
    config->planeId = staged->second->planeId;
    config->changed = true;
    staged->second = std::move(config);
}

InputConfig* InputMappings::activateInputConfig(int id)
{
    auto staged = m_mediaSlots.find(id);
    if (staged == m_mediaSlots.end())
        return nullptr;
    // operator[] creates the active entry when it is absent; an existing active copy is replaced,
    // so pointers to it become invalid.
    auto& active = m_activeMediaSlots[id];
    active = staged->second->copy_unique();
    return active.get();
}

void InputMappings::deactivateInputConfig(int id)
{
    m_activeMediaSlots.erase(id);
}

void InputMappings::clearInputConfig(int id)
{
    deactivateInputConfig(id);
    m_mediaSlots.erase(id);
}

InputConfig* InputMappings::getInputConfig(int id, bool active) const
{
    if (id < 0)
        return nullptr;
    const auto& slots = active ? m_activeMediaSlots : m_mediaSlots;
    auto entry = slots.find(id);
    return entry == slots.end() ? nullptr : entry->second.get();
}

VideoInputConfig* InputMappings::getVideoInputConfig(int id, bool active) const
{
    // Null when the slot is empty or holds another kind.
    return dynamic_cast<VideoInputConfig*>(getInputConfig(id, active));
}

HdmiInputConfig* InputMappings::getHdmiInputConfig(int id, bool active) const
{
    return dynamic_cast<HdmiInputConfig*>(getInputConfig(id, active));
}

ShaderInputConfig* InputMappings::getShaderInputConfig(int id, bool active) const
{
    return dynamic_cast<ShaderInputConfig*>(getInputConfig(id, active));
}

InputConfig* InputMappings::getFocusedInputConfig(bool active) const
{
    return getInputConfig(getFocusedMediaSlot(), active);
}

std::vector<int> InputMappings::activeSlotIds() const
{
    std::vector<int> ids;
    ids.reserve(m_activeMediaSlots.size());
    for (const auto& [id, config] : m_activeMediaSlots)
        ids.push_back(id);
    return ids;
}
