/*
 * Draws the control page of the focused media slot. ControlMenu looks up the slot's input
 * configuration and, by its dynamic type, draws the video, live input or shader controls, or a
 * notice when there is none. Each of the three pages starts with the output plane choice from
 * outPlaneControl and ends with a picture of the source at SOURCE_PICTURE_POSITION. The widgets
 * edit the configuration's fields in place through references.
 */
#include "MenuSystem.h"

#include "InputConfig.h"
#include "Registry.h"
#include "TarselDeviceDefinitions.h"
#include "UI.h"

#include <string>
#include <variant>
#include <vector>

namespace {

// The picture of the source is drawn at this one spot by all three source pages.
const glm::ivec2 SOURCE_PICTURE_POSITION{160, 40};

// What follows the last '/' up to the first '.': waves.frag in any folder is waves.
std::string shaderName(const std::string& fileName)
{
    // "shaders/waves.frag" gives "waves" and "a.b.frag" gives "a". A name with no '.' is returned
    // whole.
    const size_t slash = fileName.rfind('/');
    const std::string file = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    return file.substr(0, file.find('.'));
}

} // namespace

void MenuSystem::ControlMenu()
{
    InputMappings& mappings = m_registry.inputMappings();
    m_ui.MenuTitleWidget("CTL", CENTER, COLOR::WHITE);
    m_ui.MenuTitleWidget(mappings.focusedMediaButtonName(), RIGHT, COLOR::WHITE);
    m_ui.NewLine();
    m_ui.PushTranslate(0, 40);
    // The list's focus is kept in the current menu level, so it stays across frames.
    m_ui.BeginList(&m_currentMenuPath.back().fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    // Looked up every frame: the source pages replace and clear configurations between frames.
    InputConfig* config = mappings.getFocusedInputConfig(false);
    if (auto* video = dynamic_cast<VideoInputConfig*>(config))
        videoControls(*video);
    else if (auto* live = dynamic_cast<HdmiInputConfig*>(config))
        liveInputControls(*live);
    else if (auto* shader = dynamic_cast<ShaderInputConfig*>(config))
        shaderControls(*shader);
    else
        noSlotNotice();
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::noSlotNotice()
{
    BDF::TextStyle centered = BDF::TEXTSTYLE::MENU_ITEM;
    centered.align = CENTER;
    m_ui.TextStyle(centered);
    m_ui.Spacer(65);
    m_ui.Label("No MediaSlot selected");
    m_ui.Label("or MediaSlot empty");
}

void MenuSystem::outPlaneControl(InputConfig& config)
{
    static const std::vector<std::string> PLANES = {"1", "2", "3", "4"};
    // planeId runs from 0 to PLANE_COUNT - 1, and the labels show the planes counted from 1.
    m_ui.SpinBoxInt("Out Plane", config.planeId, 0, PLANE_COUNT - 1, 1, PLANES);
}

void MenuSystem::videoControls(VideoInputConfig& video)
{
    static const std::vector<std::string> ROTATIONS = {"0", "90", "180", "270"};
    static const std::vector<std::string> LOOP_MODES = {"None", "Keyframe", "Frame"};
    m_ui.Spacer(10);
    outPlaneControl(video);
    m_ui.SpinBoxInt("Rotation", video.orientation, 0, 3, 1, ROTATIONS);
    // The spin box edits an int, so the enum is copied out, edited within LM_NONE..LM_ANY and cast
    // back.
    int loopMode = video.loopMode;
    m_ui.SpinBoxInt("Loop", loopMode, VideoInputConfig::LM_NONE, VideoInputConfig::LM_ANY, 1, LOOP_MODES);
    video.loopMode = static_cast<VideoInputConfig::LoopMode>(loopMode);
    m_ui.PlaybackControlWidget(video);
    // The preview is looked up under the file's own path with ".preview" added.
    MediaPreview(video.fileName + ".preview", SOURCE_PICTURE_POSITION);
}

void MenuSystem::liveInputControls(HdmiInputConfig& live)
{
    m_ui.Spacer(10);
    outPlaneControl(live);
    // Named as the LIVE page names the inputs: port 0 is "HDMI Input 1".
    m_ui.HDMIIconWidget(live.hdmiPort + 1, SOURCE_PICTURE_POSITION);
}

void MenuSystem::shaderControls(ShaderInputConfig& shader)
{
    ShaderConfig& config = shader.shaderConfig;
    m_ui.Spacer(10);
    outPlaneControl(shader);
    m_ui.Spacer(15);
    // Parameters are shown in paramOrder order, and a name in it with no entry in params is
    // skipped.
    for (const std::string& uniform : config.paramOrder)
        if (const auto parameter = config.params.find(uniform); parameter != config.params.end())
            parameterSpinBox(parameter->second);
    m_ui.Spacer(15);
    if (m_ui.Action("Reset")) {
        showPopupMessage("FX reset");
        for (auto& [uniform, parameter] : config.params)
            std::visit([](auto& p) { p.reset(); }, parameter);
    }
    m_ui.ShaderIconWidget(shaderName(shader.fileName), SOURCE_PICTURE_POSITION);
}
