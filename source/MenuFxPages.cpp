/*
 * Draws the effect pages for the plane named by m_activeOutputPlane: a list of that plane's shader
 * groups, a page of spin boxes for one group's parameters, and a browser that picks an external
 * effect shader file. Each page is redrawn on every call through immediate-mode m_ui calls, and
 * its focus lives in fIdx of the last level in m_currentMenuPath. FxMenu records the entered group
 * in m_effectName, and EffectControl looks it up on later frames. Choosing or removing a custom
 * file ends by publishing an EffectShaderEvent for the plane.
 */
#include "MenuSystem.h"

#include "EventBus.h"
#include "Events.h"
#include "MediaPool.h"
#include "Registry.h"
#include "TarselDeviceDefinitions.h"
#include "UI.h"

#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// A file's name without its last extension: blur.soft.frag is listed as blur.soft.
std::string effectLabel(const std::string& fileName)
{
    // rfind takes the last dot, so a name without one comes back whole, and a name like ".frag"
    // gives an empty label.
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? fileName : fileName.substr(0, dot);
}

} // namespace

// Returns null when the plane id is negative, reaches PLANE_COUNT or lies past the registry's
// plane list, so every caller checks before use; an id equal to planes.size() is rejected.
PlaneSettings* MenuSystem::activePlaneSettings()
{
    std::vector<PlaneSettings>& planes = m_registry.planes();
    const int planeId = m_activeOutputPlane.planeId;
    if (planeId < 0 || planeId >= PLANE_COUNT || static_cast<size_t>(planeId) >= planes.size())
        return nullptr;
    return &planes[static_cast<size_t>(planeId)];
}

void MenuSystem::parameterSpinBox(ParameterVariant& parameter)
{
    // The alternative is chosen at compile time; the last branch takes any type that is not one of
    // the first three, so it compiles only if that type has the name, value, min, max and step
    // that SpinBoxIVec2 takes.
    std::visit(
        [this](auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, IntParameter>)
                m_ui.SpinBoxInt(p.name, p.value, p.min, p.max, p.step);
            else if constexpr (std::is_same_v<P, FloatParameter>)
                m_ui.SpinBoxFloat(p.name, p.value, p.min, p.max, p.step);
            else if constexpr (std::is_same_v<P, Vec2Parameter>)
                m_ui.SpinBoxVec2(p.name, p.value, p.min, p.max, p.step);
            else
                m_ui.SpinBoxIVec2(p.name, p.value, p.min, p.max, p.step);
        },
        parameter);
}

void MenuSystem::FxMenu()
{
    m_ui.MenuTitleWidget("FX", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    // In headless mode only the title and a notice are drawn.
    if (isHeadless()) {
        headlessNotice("FX menu disabled");
        return;
    }
    PlaneSettings* plane = activePlaneSettings();
    // Without a valid plane the page shows only its title.
    if (!plane)
        return;

    m_ui.PlanePreviewWidget(m_registry.planes(), m_activeOutputPlane.planeId, UI::PLANE_PREVIEW_SMALL);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    // When SubMenu reports true for a group, its name is stored in m_effectName, which
    // EffectControl reads to find the group.
    for (const auto& [groupName, uniforms] : plane->shaderConfig.groups)
        if (SubMenu(groupName, [this] { EffectControl(); }))
            m_effectName = groupName;
    m_ui.Spacer(15);
    SubMenu("Add Custom FX", [this] { CustomEffectShaderSelection(); });
    // An effect file that brings no group of its own must still be removable.
    if (plane->shaderConfig.groups.size() > 2 || !plane->extShaderFilename.empty()) {
        if (m_ui.Action("Remove Custom FX")) {
            showPopupMessage("FX removed");
            // The filename is cleared before the event is published, so listeners see the plane
            // without an external shader.
            plane->extShaderFilename.clear();
            m_eventBus.publish(EffectShaderEvent(m_activeOutputPlane.planeId));
        }
    }
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::EffectControl()
{
    PlaneSettings* plane = activePlaneSettings();
    if (!plane)
        return;
    ShaderConfig& config = plane->shaderConfig;
    // m_effectName can name a group the plane no longer has, for example after the custom effect
    // is removed; that case shows a notice instead of controls.
    const auto group = config.groups.find(m_effectName);
    if (group == config.groups.end()) {
        m_ui.MenuTitleWidget("Custom FX", CENTER, COLOR::WHITE);
        m_ui.PlanePreviewWidget(m_registry.planes(), m_activeOutputPlane.planeId, UI::PLANE_PREVIEW_SMALL);
        m_ui.NewLine();
        m_ui.PushTranslate(0, 110);
        BDF::TextStyle centered;
        centered.font = BDF::TEXTSTYLE::MENU_ITEM.font;
        centered.align = CENTER;
        m_ui.TextStyle(centered);
        // Plane ids are zero-based, so plane 0 is labelled "Plane 1".
        m_ui.Label("No Custom FX on Plane " + std::to_string(m_activeOutputPlane.planeId + 1));
        m_ui.PopTranslate();
        return;
    }

    // Copied by value; both the drawing loop and the reset loop walk this copy.
    const std::vector<std::string> uniforms = group->second;
    m_ui.MenuTitleWidget(m_effectName, CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PlanePreviewWidget(m_registry.planes(), m_activeOutputPlane.planeId, UI::PLANE_PREVIEW_SMALL);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    // A uniform with no entry in params is skipped, both here and when resetting.
    for (const std::string& uniform : uniforms)
        if (const auto parameter = config.params.find(uniform); parameter != config.params.end())
            parameterSpinBox(parameter->second);
    m_ui.Spacer(15);
    if (m_ui.Action("Reset")) {
        showPopupMessage("FX reset");
        for (const std::string& uniform : uniforms)
            if (const auto parameter = config.params.find(uniform); parameter != config.params.end())
                std::visit([](auto& p) { p.reset(); }, parameter->second);
    }
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::CustomEffectShaderSelection()
{
    m_ui.MenuTitleWidget("CUSTOM FX", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PlanePreviewWidget(m_registry.planes(), m_activeOutputPlane.planeId, UI::PLANE_PREVIEW_SMALL);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    PlaneSettings* plane = activePlaneSettings();
    // The listing is fetched for the folder formed by the names of the menu levels; when it or the
    // plane is null the list is left empty.
    const std::shared_ptr<DirectoryNode> node = m_registry.mediaPool().getEffectShaderFiles(currentDirectoryPath());
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
    if (node && plane) {
        const std::vector<DirectoryEntry> entries = node->entries;
        for (const DirectoryEntry& entry : entries) {
            if (entry.isDir) {
                // A directory opens this same page one level deeper, and its name becomes part of
                // currentDirectoryPath.
                SubDir(entry.name, [this] { CustomEffectShaderSelection(); });
                continue;
            }
            bool triggered = false;
            // An entry shows as selected when its absolute path equals the plane's current
            // external shader file; either the return value or the out flag counts as a trigger.
            if (m_ui.RadioButton(effectLabel(entry.name), plane->extShaderFilename == entry.absolutePath, &triggered))
                triggered = true;
            if (!triggered)
                continue;
            // Stores the file, tells listeners about the plane, then leaves the browser by one
            // level.
            plane->extShaderFilename = entry.absolutePath;
            m_eventBus.publish(EffectShaderEvent(m_activeOutputPlane.planeId));
            goUpHierachy();
        }
    }
    m_ui.EndList();
    m_ui.PopTranslate();
}
