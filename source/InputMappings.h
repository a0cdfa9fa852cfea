#pragma once

#include "InputConfig.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// The staged configuration of every assigned slot (edited by the menus, persisted), the active
// copy of every playing slot, and the menu focus. Main thread only. Returned pointers stay valid
// until their entry is replaced or erased.
class InputMappings {
public:
    int getFocusedMediaSlot() const;
    void setFocusedMediaSlot(int id);
    std::string focusedMediaButtonName() const;

    // A replacement takes over the old configuration's plane and is marked changed, so that a
    // playing slot restarts with it.
    void stageInputConfig(int id, std::unique_ptr<InputConfig> config);
    InputConfig* activateInputConfig(int id);
    void deactivateInputConfig(int id);
    void clearInputConfig(int id);

    InputConfig* getInputConfig(int id, bool active) const;
    VideoInputConfig* getVideoInputConfig(int id, bool active) const;
    HdmiInputConfig* getHdmiInputConfig(int id, bool active) const;
    ShaderInputConfig* getShaderInputConfig(int id, bool active) const;
    InputConfig* getFocusedInputConfig(bool active) const;

    std::vector<int> activeSlotIds() const;

    int focusedPlane = 0;
    int focusedMediaButton = -1;
    int focusedBank = 0;

    // The staged map, for the settings file.
    std::map<int, std::unique_ptr<InputConfig>>& mediaSlots() { return m_mediaSlots; }
    const std::map<int, std::unique_ptr<InputConfig>>& mediaSlots() const { return m_mediaSlots; }

private:
    std::map<int, std::unique_ptr<InputConfig>> m_mediaSlots;
    std::map<int, std::unique_ptr<InputConfig>> m_activeMediaSlots;
};
