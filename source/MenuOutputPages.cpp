/*
 * Draws the output pages: Mapping edits the active plane's position, scale, output, blend mode and
 * opacity, plus the rotation of each of the first two HDMI outputs, and Mask shows a large preview
 * with one label. Both pages read planes and settings from m_registry and write edits straight
 * back into them.
 */
#include "MenuSystem.h"

#include "Registry.h"
#include "TarselDeviceDefinitions.h"
#include "UI.h"

#include <string>
#include <vector>

namespace {

// Indexed by plane id; Mapping uses it only after checking that the id is below PLANE_COUNT.
constexpr Color PLANE_COLORS[PLANE_COUNT] = {COLOR::PLANE_0, COLOR::PLANE_1, COLOR::PLANE_2, COLOR::PLANE_3};

} // namespace

void MenuSystem::OutputMenu()
{
    // The output menu draws the mapping page.
    Mapping();
}

void MenuSystem::Mapping()
{
    std::vector<PlaneSettings>& planes = m_registry.planes();
    std::vector<ScreenOptions>& outputs = m_registry.settings().hdmiOutputs;
    int& planeId = m_activeOutputPlane.planeId;
    m_ui.MenuTitleWidget("OUT", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    // The page has nothing to edit without the plane and both outputs it names.
    if (planeId < 0 || planeId >= PLANE_COUNT || static_cast<size_t>(planeId) >= planes.size() || outputs.size() < 2)
        return;
    PlaneSettings& plane = planes[static_cast<size_t>(planeId)];

    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.PushTranslate(0, 50);
    m_ui.PlanePreviewWidget2(planes, outputs, planeId, UI::PLANE_PREVIEW_VERTICES);

    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    m_ui.TextColor(PLANE_COLORS[planeId]);
    // Fixed positions lay the controls out in two columns at x 1 and x 170, on rows at y 164, 180
    // and 196.
    m_ui.SetElementPosition({1, 164});
    m_ui.SpinBoxVec2("Pos", plane.translation, {-5.0f, -5.0f}, {5.0f, 5.0f}, {0.1f, 0.1f});
    m_ui.SetElementPosition({1, 180});
    m_ui.SpinBoxFloat("Scale ", plane.scale, 0.0f, 10.0f, 0.1f);
    m_ui.SetElementPosition({1, 196});
    // Output index 0 or 1, displayed as the names in the list.
    m_ui.SpinBoxInt("Output", plane.hdmiId, 0, 1, 1, {"HDMI 1", "HDMI 2"});
    m_ui.SetElementPosition({170, 164});
    // The spin box edits an int, so the enum goes through a copy and is cast back; values 0 to 2
    // index the three names.
    int blendMode = plane.blendMode;
    m_ui.SpinBoxInt("Blend", blendMode, 0, 2, 1, {"Normal", "Multiply", "Add"});
    plane.blendMode = static_cast<PlaneSettings::BlendMode>(blendMode);
    m_ui.SetElementPosition({170, 180});
    m_ui.SpinBoxFloat("Opacity", plane.opacity, 0.0f, 1.0f, 0.01f);
    m_ui.SetElementPosition({170, 196});
    if (m_ui.Action("Reset")) {
        showPopupMessage("Plane reset");
        // Reset restores both mapping and blending.
        plane.resetMapping();
        plane.resetBlending();
    }

    m_ui.TextColor(COLOR::WHITE);
    m_ui.SetElementPosition({1, 220});
    m_ui.Label("Screen Rotation");
    // Rotation index 0 to 3 selects a name and is cast back to ScreenRotation.
    static const std::vector<std::string> ROTATIONS = {"0", "90", "180", "270"};
    static constexpr glm::ivec2 ROTATION_POSITIONS[2] = {{170, 220}, {246, 220}};
    // Only the first two outputs get a control; the size check above guarantees both exist.
    for (size_t output = 0; output < 2; ++output) {
        m_ui.SetElementPosition(ROTATION_POSITIONS[output]);
        int orientation = outputs[output].orientation;
        m_ui.SpinBoxInt(std::to_string(output + 1), orientation, 0, 3, 1, ROTATIONS);
        outputs[output].orientation = static_cast<ScreenRotation>(orientation);
    }
    m_ui.EndList();
    // Element positions are reset after the list, so later drawing no longer uses the fixed
    // layout.
    m_ui.ResetElementPosition();
    m_ui.PopTranslate();
}

void MenuSystem::Mask()
{
    std::vector<PlaneSettings>& planes = m_registry.planes();
    m_ui.MenuTitleWidget("MASK", CENTER, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PlanePreviewWidget(planes, m_activeOutputPlane.planeId, UI::PLANE_PREVIEW_LARGE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    m_ui.Label("some way to load image or create a mask...");
    m_ui.EndList();
    m_ui.PopTranslate();
}
