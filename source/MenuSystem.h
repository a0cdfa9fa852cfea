#pragma once

#include "DirectoryCache.h"
#include "FileMover.h"
#include "UI.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

class EventBus;
class PlaybackOperator;
class Registry;

// One level of the menu path.
struct MenuState {
    MenuState() = default;
    MenuState(int fIdx_, std::function<void()> func_, std::string name_)
        : fIdx(fIdx_), func(std::move(func_)), name(std::move(name_)) {}

    // Focus of the list this level draws; it survives while deeper levels are open.
    int fIdx = 0;
    std::function<void()> func;
    // Folder name of a browser level; empty for every other level.
    std::string name;
};

// The menu of the panel display: the menu path, one frame of it per pass, and the panel buttons'
// page changes, list focus, slot focus, bank and plane selection, popups and screenshots.
// Main thread only.
class MenuSystem {
public:
    enum MenuType : int {
        MT_StartupScreen = 0,
        MT_InfoMenu = 1,
        MT_SourceMenu = 2,
        MT_ControlMenu = 3,
        MT_FxMenu = 4,
        MT_OutputMenu = 5,
        MT_SettingsMenu = 6,
        MT_AnimationTest = 7,
    };

    struct OutputPlaneData {
        int planeId = 0;
        int selectedVertexId = 0;
    };

    struct PreviewData {
        std::string imageFileName;
        int frameIndex = 0;
    };

    struct PopUpData {
        bool show = false;
        std::string message;
    };

    struct TextInputDialogData {
        int cursorIdx = 0;
        std::string title;
        std::string text;
        std::function<void()> func;
    };

    // slotId and fileType are set each time the dialog opens.
    struct FileManagerDialogData {
        enum FileType : int { Video = 0, Shader = 1 };
        int slotId;
        DirectoryEntry entry;
        FileType fileType;
    };

    struct FolderSelectionDialogData {
        std::string title;
        std::string subtitle;
        std::string foldername;
        std::vector<std::filesystem::path> subFolders;
        std::function<void()> func;
    };

    struct ConfirmActionDialogData {
        std::string title;
        std::string subtitle;
        std::string text;
        std::function<void()> func;
    };

    // parameterId and parameterElementIndex are set by whoever opens the dialog.
    struct MidiMappingDialogData {
        std::string title;
        std::string subtitle;
        std::string text;
        // Runs on "OK" before the binding is stored.
        std::function<void()> func;
        uint64_t parameterId;
        uint8_t parameterElementIndex;
    };

    // The local time that names a screenshot; tests set it.
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    // Fills the IPv4 address of the named interface and answers whether it has one.
    using AddressLookup = std::function<bool(const std::string& interfaceName, std::string& address)>;

    MenuSystem(UI& ui, Registry& registry, EventBus& eventBus, PlaybackOperator& playbackOperator,
               WallClock wallClock = std::chrono::system_clock::now);
    MenuSystem(const MenuSystem&) = delete;
    MenuSystem& operator=(const MenuSystem&) = delete;

    void reset();
    void render();

    // Building blocks of the pages.
    void setMenu(MenuType type);
    bool SubMenu(const std::string& label, std::function<void()> page);
    bool SubDir(const std::string& name, std::function<void()> page);
    void SpinBoxMenu(std::function<void()> page);
    void appendStateToMenuPath(MenuState state);
    void goUpHierachy();
    void showPopupMessage(const std::string& text);
    void ClearSlot();
    static std::vector<std::string> splitPath(const std::string& path);
    static std::string mediaButtonNameFromSlotId(int slotId);

    // Pages.
    void StartupScreen();
    void InfoMenu();
    void SettingsMenu();
    void NetworkMenu();
    void AboutMenu();
    void HardwareSetupMenu();
    void OutputMenu();
    void Mapping();
    // Not reached from any page yet.
    void Mask();
    void AnimationTest();
    void MidiMappingDialog(MenuSystem::MidiMappingDialogData data);

    // Control and effects pages.
    void ControlMenu();
    void FxMenu();
    void EffectControl();
    void CustomEffectShaderSelection();

    // Source pages, dialogs and the file manager.
    void SourceMenu();
    void FileSelection();
    void LiveInputSelection();
    void ShaderSelection();
    // Queues the browser levels that lead to the focused slot's source (staged or active).
    void SelectActiveSourceFolder(bool staged);
    void TextInputDialog();
    void FolderSelectionDialog();
    void ConfirmActionDialog();
    void FileManagerDialog();
    // The progress of a move that copies; it closes once the move has ended, and leaving it
    // cancels the move.
    void FileMoveDialog();
    // A name the file manager may give: it stays in its folder and is listed as itself.
    static bool isPlainFileName(const std::string& name);
    // The browser's folder relative to its root, with a final "/"; empty at the root.
    std::string currentDirectoryPath() const;
    // The animated contact sheet at fileName, a path as the listings give it (media root included).
    void MediaPreview(const std::string& fileName, glm::uvec2 position);

    void handleMidiContext(const UI::AuxFuncResult& request);

    // The network page asks the machine's interfaces unless tests answer for it.
    void setAddressLookup(AddressLookup lookup) { m_addressLookup = std::move(lookup); }
    // Runs on the mover's thread after each chunk that a move copies, and before each of its
    // waits for the medium; tests hold or slow the copy with them. Set only while no move runs.
    void setMoveChunkHook(std::function<void()> hook) { m_fileMover.setAfterChunk(std::move(hook)); }
    void setMoveFlushHook(std::function<void(const filemoves::FlushWait&)> hook)
    {
        m_fileMover.setBeforeFlush(std::move(hook));
    }
    // Moves copy even within one file system, so that tests without a second one take that path.
    void setMovesCopy(bool copy) { m_fileMover.setCopyAlways(copy); }
    // The end of a run: a move that has not reached its final name is cancelled, and whatever it
    // became ends here (the slots follow one that completed), so that a save afterwards names
    // files that exist.
    void endFileMoveNow();

    MenuType currentMenuType() const { return m_currentMenuType; }
    const std::list<MenuState>& currentMenuPath() const { return m_currentMenuPath; }
    const OutputPlaneData& activeOutputPlane() const { return m_activeOutputPlane; }

private:
    // Of the control and effects pages: the plane the effects pages work on, or null when the
    // settings lack it; one spin box for a shader parameter of any kind, bound to its value.
    PlaneSettings* activePlaneSettings();
    void parameterSpinBox(ParameterVariant& parameter);
    // The control page's rows by the kind of the focused slot's staged configuration.
    void noSlotNotice();
    void outPlaneControl(InputConfig& config);
    void videoControls(VideoInputConfig& video);
    void liveInputControls(HdmiInputConfig& live);
    void shaderControls(ShaderInputConfig& shader);

    // Without a connected output (headless) the pages that show the planes say so instead.
    bool isHeadless() const;
    void headlessNotice(const std::string& firstLine);
    void subscribeToEvents();
    void handlePopupMessage();
    void handleMediaAndEditButtons();
    void handleUpAndDownKeys();
    void handleBankSwitching();
    void handleMenuHierachyNavigation();
    void handlePlaneSwitching();
    void takeScreenshot();
    std::function<void()> rootPage(MenuType type);

    // Source pages, dialogs and the file manager.
    void sourceTitles(const std::string& title);
    void fileBrowser(FileManagerDialogData::FileType fileType);
    void queueBrowserLevels(const std::string& fileName, const std::string& root, std::function<void()> page);
    void openOverPage(std::function<void()> dialog);
    // A dialog's last two entries. The function is a copy: it may reopen the dialog it came from.
    void okAndCancel(std::function<void()> onOk);
    void createFolder();
    void assignFile();
    void renameFile();
    void moveFile();
    void deleteFile();
    // What the end of a move needs besides its two paths.
    struct FileMoveData {
        FileManagerDialogData::FileType fileType = FileManagerDialogData::Video;
        std::string sourceFolder;
        std::string targetFolder;
    };
    void startCopyingMove(const std::string& source, const std::string& target, const FileMoveData& move);
    void moveProgress();
    // Once per frame: a move that has ended on the mover's thread ends here.
    void finishFileMove();
    void endFileMove(const FileMover::Result& result, const FileMoveData& move);
    // The root of the tree the file manager's file lives in.
    std::string fileManagerRoot() const;
    // Points every configuration of the kind that names from at to, without restarting it.
    void retargetSlots(FileManagerDialogData::FileType type, const std::string& from, const std::string& to);
    void reportFileError(const std::string& popup, const std::string& detail);

    UI& m_ui;
    Registry& m_registry;
    EventBus& m_eventBus;
    PlaybackOperator& m_playbackOperator;
    MenuType m_currentMenuType = MT_StartupScreen;
    // A list, so that a level keeps its address (the widget layer holds its focus index) while
    // levels are added and removed behind it.
    std::list<MenuState> m_currentMenuPath;
    std::vector<MenuState> m_nextMenuPath;
    std::string m_effectName;
    bool m_focusActiveSource = false;
    bool m_showActivesSource = false;
    OutputPlaneData m_activeOutputPlane{0, 0};
    PreviewData m_preview{"", 0};
    PopUpData m_popUp{false, ""};
    TextInputDialogData m_textInputDialog{};
    FileManagerDialogData m_fileManagerDialog{};
    FolderSelectionDialogData m_folderSelectionDialog{};
    ConfirmActionDialogData m_confirmActionDialog{};
    // Levels removed during a frame: a page may remove its own level, or the whole path, while
    // its function runs, and the list of that frame still points at their focus indices.
    std::list<MenuState> m_retiredMenuStates;
    WallClock m_wallClock;
    AddressLookup m_addressLookup;
    FileMover m_fileMover;
    FileMoveData m_fileMove;
};
