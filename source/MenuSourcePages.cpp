/*
 * Draws the source pages that choose what the focused media slot plays: a root page, file browsers
 * for videos and generative shaders, and a page for the two HDMI inputs. Choices are staged
 * through InputMappings::stageInputConfig with the active plane id. Browser folders are menu
 * levels whose names form currentDirectoryPath, so entering a folder pushes a named level and
 * going up pops it. SelectActiveSourceFolder rebuilds that chain for the focused source and sets
 * m_focusActiveSource, which the next browser frame uses once to move focus to the active entry.
 */
#include "MenuSystem.h"

#include "InputConfig.h"
#include "MediaPool.h"
#include "Registry.h"
#include "SheetNames.h"
#include "TarselDeviceDefinitions.h"
#include "UI.h"
#include "strhlpr.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Length passed to strhlpr::shortened for each file label.
constexpr size_t LABEL_END_LENGTH = 10;
// Screen position of the video preview.
const glm::uvec2 PREVIEW_POSITION(160, 40);

// Drops only the last extension; a name without a dot is returned whole.
std::string withoutExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Points into the config for video and shader configs; any other kind, and a null config, gives
// null.
const std::string* sourceFile(const InputConfig* config)
{
    if (const auto* video = dynamic_cast<const VideoInputConfig*>(config))
        return &video->fileName;
    if (const auto* shader = dynamic_cast<const ShaderInputConfig*>(config))
        return &shader->fileName;
    return nullptr;
}

// The button names of the slots whose staged configuration of the browser's kind plays path.
std::vector<std::string> slotsPlaying(const InputMappings& mappings, MenuSystem::FileManagerDialogData::FileType type,
                                      const std::string& path)
{
    std::vector<std::string> names;
    for (int slotId = 0; slotId < MEDIA_SLOT_COUNT; ++slotId) {
        // Every slot from 0 to MEDIA_SLOT_COUNT - 1 is read with the same false flag the browser
        // uses for the focused slot.
        const InputConfig* config = type == MenuSystem::FileManagerDialogData::Video
                                        ? static_cast<const InputConfig*>(mappings.getVideoInputConfig(slotId, false))
                                        : mappings.getShaderInputConfig(slotId, false);
        const std::string* file = sourceFile(config);
        // Slots with no config, or a config of another kind, are skipped.
        if (file && *file == path)
            names.push_back(MenuSystem::mediaButtonNameFromSlotId(slotId));
    }
    return names;
}

// The folders from root to the file, when the file lies in an existing folder of that tree.
std::optional<std::vector<std::string>> foldersBelowRoot(const std::string& fileName, const std::string& root)
{
    // Normal forms keep ".." only at their start, so a path that climbs out of the tree loses the prefix.
    const std::string path = fs::path(fileName).lexically_normal().string();
    // The prefix always ends in '/', so root "media" becomes "media/" and "media2/x" does not
    // match it.
    std::string prefix = fs::path(root).lexically_normal().string();
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    // The path must be longer than the prefix and start with it; the root itself is rejected.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    // For root "/m" and file "/m/a/b.mp4" the rest is "a/b.mp4" and the folder is "a"; a file
    // directly in the root gives an empty folder, and with it an empty list.
    const fs::path folder = fs::path(path.substr(prefix.size())).parent_path();
    std::error_code error;
    // The error_code overload returns false on failure instead of throwing, so a missing folder
    // yields nullopt.
    if (!fs::is_directory(fs::path(prefix) / folder, error))
        return std::nullopt;
    std::vector<std::string> folders;
    // Iterating a path yields each component, so "a/b" gives "a" then "b".
    for (const fs::path& name : folder)
        folders.push_back(name.string());
    return folders;
}

} // namespace

// Joins the names of all levels, skipping empty ones: levels "", "clips" and "live" give
// "clips/live/".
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
    // Nothing is drawn until a valid preview image exists.
    if (!node || !node->image || !node->image->isValid)
        return;
    // The frame index restarts only when a different file is previewed.
    if (m_preview.imageFileName != fileName) {
        m_preview.imageFileName = fileName;
        m_preview.frameIndex = 0;
    }
    m_ui.AnimationFrameWidget(*node->image, m_preview.frameIndex, glm::ivec2(position));
}

void MenuSystem::sourceTitles(const std::string& title)
{
    m_ui.MenuTitleWidget(title, CENTER, COLOR::WHITE);
    // A second, right-aligned title shows the focused media button.
    m_ui.MenuTitleWidget(m_registry.inputMappings().focusedMediaButtonName(), RIGHT, COLOR::WHITE);
    m_ui.NewLine();
}

void MenuSystem::SourceMenu()
{
    MenuState& level = m_currentMenuPath.back();
    sourceTitles("SRC");
    m_ui.PushTranslate(0, 60);
    m_ui.TextStyle(BDF::TEXTSTYLE::ROOT_MENU_ITEM);
    m_ui.BeginList(&level.fIdx);
    m_ui.TextColor(COLOR::YELLOW);
    SubMenu("MEDIA", [this] { FileSelection(); });
    m_ui.Spacer(8);
    m_ui.TextColor(COLOR::MAGENTA);
    SubMenu("LIVE", [this] { LiveInputSelection(); });
    m_ui.Spacer(8);
    m_ui.TextColor(COLOR::CYAN);
    SubMenu("SHADER", [this] { ShaderSelection(); });
    m_ui.Spacer(16);
    m_ui.TextColor(COLOR::WHITE);
    BDF::TextStyle style = BDF::TEXTSTYLE::MENU_ITEM;
    style.align = CENTER;
    m_ui.TextStyle(style);
    // The popup depends on the slot's state, but ClearSlot runs in every case.
    if (m_ui.Action("CLEAR SLOT")) {
        const InputMappings& mappings = m_registry.inputMappings();
        const int slotId = mappings.getFocusedMediaSlot();
        // A negative id means no slot has focus.
        if (slotId < 0)
            showPopupMessage("No slot selected");
        else if (!mappings.getInputConfig(slotId, false))
            showPopupMessage("Mediaslot is empty");
        else
            showPopupMessage("Mediaslot cleared");
        ClearSlot();
    }
    m_ui.EndList();
    m_ui.PopTranslate();
}

void MenuSystem::FileSelection()
{
    fileBrowser(FileManagerDialogData::Video);
}

void MenuSystem::ShaderSelection()
{
    fileBrowser(FileManagerDialogData::Shader);
}

void MenuSystem::fileBrowser(FileManagerDialogData::FileType fileType)
{
    const bool videos = fileType == FileManagerDialogData::Video;
    // Held before anything can go up: the back item removes this level while the page runs.
    MenuState& level = m_currentMenuPath.back();
    InputMappings& mappings = m_registry.inputMappings();
    MediaPool& pool = m_registry.mediaPool();
    sourceTitles(videos ? "MEDIA" : "SHADER");
    m_ui.PushTranslate(0, 40);

    std::string chosen;
    const int slotId = mappings.getFocusedMediaSlot();
    // Null when the slot has no config of this browser's kind, so no entry shows as active.
    const std::string* current = videos ? sourceFile(mappings.getVideoInputConfig(slotId, false))
                                        : sourceFile(mappings.getShaderInputConfig(slotId, false));
    const std::string folder = currentDirectoryPath();
    // Either listing can be null; the loop then runs over nothing.
    const std::shared_ptr<DirectoryNode> node =
        videos ? pool.getVideoDirectoryEntries(folder) : pool.getGenerativeShaderFiles(folder);

    // Until the listing arrives the list holds only its first item: the focus waits for the rest.
    int focusWhileListing = 0;
    m_ui.BeginList(node ? &level.fIdx : &focusWhileListing);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    // Inside a folder the first item goes back up, labelled with the path minus its trailing
    // slash: "clips/live/" shows "< clips/live".
    if (!folder.empty()) {
        if (m_ui.Action("< " + folder.substr(0, folder.size() - 1)))
            goUpHierachy();
        m_ui.Spacer(15);
    } else if (videos) {
        if (SubMenu("> New Folder", [this] { TextInputDialog(); })) {
            m_textInputDialog = {0, "New Folder", "noname", [this] { createFolder(); }};
            m_ui.setClearFrame(false);
        }
        m_ui.Spacer(15);
    }
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
    // The row index of the first entry, used after the list to map focus back to an entry.
    const int firstRow = m_ui.CurrentListSize();
    // Subfolders reopen the same kind of browser one level deeper.
    const std::function<void()> page = videos ? std::function<void()>([this] { FileSelection(); })
                                              : std::function<void()>([this] { ShaderSelection(); });
    // The conditional yields a temporary vector that lives for the whole loop.
    for (const DirectoryEntry& entry : node ? node->entries : std::vector<DirectoryEntry>{}) {
        if (entry.isDir) {
            SubDir(entry.name, page);
            continue;
        }
        const bool active = current && *current == entry.absolutePath;
        bool enter = false;
        // Video names keep their extension, shader names lose it, and both are shortened.
        const std::string label =
            strhlpr::shortened(videos ? entry.name : withoutExtension(entry.name), LABEL_END_LENGTH);
        // A choice is only recorded here and staged after the list is closed.
        if (m_ui.RadioButtonSourceSelection(label, active, slotsPlaying(mappings, fileType, entry.absolutePath),
                                            &enter))
            chosen = entry.absolutePath;
        // One-shot focus move: CurrentListSize() - 1 is the row just added, and the flag is
        // cleared at once.
        if (m_focusActiveSource && active) {
            level.fIdx = m_ui.CurrentListSize() - 1;
            m_focusActiveSource = false;
        }
        // The enter flag opens the file manager dialog over the page, with slot, entry and file
        // type stored first.
        if (enter) {
            m_fileManagerDialog.slotId = slotId;
            m_fileManagerDialog.entry = entry;
            m_fileManagerDialog.fileType = fileType;
            openOverPage([this] { FileManagerDialog(); });
        }
    }
    m_ui.EndList();

    // Focus minus the first row gives the entry index, since every entry, folder or file, adds one
    // row: with firstRow 1 and fIdx 3 the focused entry is index 2.
    const int row = level.fIdx - firstRow;
    // Only a focused video file gets a preview, taken from its sheet file.
    if (videos && node && row >= 0 && static_cast<size_t>(row) < node->entries.size() &&
        !node->entries[static_cast<size_t>(row)].isDir)
        MediaPreview(node->entries[static_cast<size_t>(row)].absolutePath + sheetnames::SHEET_SUFFIX, PREVIEW_POSITION);

    // Builds a fresh config for the chosen file; videos take the default loop mode from settings.
    if (!chosen.empty()) {
        std::unique_ptr<InputConfig> config;
        if (videos) {
            auto video = std::make_unique<VideoInputConfig>();
            video->loopMode = m_registry.settings().defaultLoopMode;
            video->fileName = chosen;
            config = std::move(video);
        } else {
            auto shader = std::make_unique<ShaderInputConfig>();
            shader->fileName = chosen;
            config = std::move(shader);
        }
        // The staged source goes to the active plane.
        config->planeId = m_activeOutputPlane.planeId;
        mappings.stageInputConfig(slotId, std::move(config));
    }
    m_ui.PopTranslate();
}

// Keeps the frame uncleared and pushes an unnamed level, so the folder path beneath the dialog
// stays the same.
void MenuSystem::openOverPage(std::function<void()> dialog)
{
    m_ui.setClearFrame(false);
    appendStateToMenuPath(MenuState(0, std::move(dialog), ""));
}

void MenuSystem::LiveInputSelection()
{
    MenuState& level = m_currentMenuPath.back();
    InputMappings& mappings = m_registry.inputMappings();
    sourceTitles("LIVE");
    m_ui.PushTranslate(4, 100);
    const int slotId = mappings.getFocusedMediaSlot();
    const HdmiInputConfig* current = mappings.getHdmiInputConfig(slotId, false);
    // Button names of the slots using each port; ports other than 0 and 1 are ignored.
    std::vector<std::string> slotsOfPort[2];
    for (int slot = 0; slot < MEDIA_SLOT_COUNT; ++slot) {
        const HdmiInputConfig* hdmi = mappings.getHdmiInputConfig(slot, false);
        if (hdmi && (hdmi->hdmiPort == 0 || hdmi->hdmiPort == 1))
            slotsOfPort[hdmi->hdmiPort].push_back(mediaButtonNameFromSlotId(slot));
    }
    m_ui.BeginList(&level.fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
    int chosenPort = -1;
    for (int port = 0; port < 2; ++port) {
        bool enter = false;
        const bool active = current && current->hdmiPort == port;
        // Either the return value or the enter flag chooses the port.
        if (m_ui.RadioButtonSourceSelection("HDMI Input " + std::to_string(port + 1), active, slotsOfPort[port],
                                            &enter) ||
            enter)
            chosenPort = port;
    }
    // The two port rows are the only list items, so the port number is also the row to focus; the
    // flag is cleared even when no port applies.
    if (m_focusActiveSource) {
        if (current && (current->hdmiPort == 0 || current->hdmiPort == 1))
            level.fIdx = current->hdmiPort;
        m_focusActiveSource = false;
    }
    m_ui.EndList();
    // Staged only when a port was chosen this frame.
    if (chosenPort >= 0) {
        auto config = std::make_unique<HdmiInputConfig>();
        config->hdmiPort = chosenPort;
        config->planeId = m_activeOutputPlane.planeId;
        mappings.stageInputConfig(slotId, std::move(config));
    }
    m_ui.PopTranslate();
}

void MenuSystem::SelectActiveSourceFolder(bool staged)
{
    const InputMappings& mappings = m_registry.inputMappings();
    // The getter receives the inverse of staged; with no focused source nothing happens.
    const InputConfig* config = mappings.getFocusedInputConfig(!staged);
    if (!config)
        return;
    const MediaPool& pool = m_registry.mediaPool();
    // Videos and shaders rebuild their folder levels under the pool's root path, while HDMI
    // sources push just the live input page.
    if (dynamic_cast<const VideoInputConfig*>(config))
        queueBrowserLevels(*sourceFile(config), pool.getVideoFilePath(""), [this] { FileSelection(); });
    else if (dynamic_cast<const ShaderInputConfig*>(config))
        queueBrowserLevels(*sourceFile(config), pool.getGenerativeShaderFilePath(""), [this] { ShaderSelection(); });
    else if (dynamic_cast<const HdmiInputConfig*>(config)) {
        appendStateToMenuPath(MenuState(0, [this] { LiveInputSelection(); }, ""));
        m_focusActiveSource = true;
    }
}

void MenuSystem::queueBrowserLevels(const std::string& fileName, const std::string& root, std::function<void()> page)
{
    // Writes the file name and its splitPath segments to standard output.
    std::printf("Filename: %s\n", fileName.c_str());
    for (const std::string& segment : splitPath(fileName))
        std::printf("Full Path Segment: %s", segment.c_str());
    std::printf("\n");
    // The first level is unnamed, so it opens the browser at its root.
    appendStateToMenuPath(MenuState(0, page, ""));
    // A source outside the tree, or in a folder that is gone, opens the chooser at its root.
    const std::optional<std::vector<std::string>> folders = foldersBelowRoot(fileName, root);
    // Focus moves to the active entry only when the folders were resolved; otherwise the browser
    // stays at its root.
    m_focusActiveSource = folders.has_value();
    if (!folders)
        return;
    // Each folder is pushed as a named level: "clips" then "live" gives the path "clips/live/".
    for (const std::string& folder : *folders) {
        std::printf("entering %s\n", folder.c_str());
        appendStateToMenuPath(MenuState(0, page, folder));
    }
}
