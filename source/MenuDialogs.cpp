/*
 * Draws the menu's dialogs and carries out the file manager's actions: assign, rename, move and
 * delete on media files. The text, folder and confirmation dialogs draw one frame at a time into a
 * list bound to the current level's fIdx, and end through okAndCancel, which runs the callback
 * stored in the dialog's data and goes up a level. File changes go through relocateWithSheet, so a
 * file's preview sheet follows it. A move within one file system is renamed on the spot; any other
 * is handed to m_fileMover and finished later by finishFileMove or endFileMoveNow, both ending in
 * endFileMove. Listings of the folders touched are forgotten, and after a rename or move, slots
 * naming the old path are pointed at the new one.
 */
#include "MenuSystem.h"

#include "FileMoves.h"
#include "InputConfig.h"
#include "MediaPool.h"
#include "Registry.h"
#include "SheetNames.h"
#include "TarselDeviceDefinitions.h"
#include "UI.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

using filemoves::isTaken;
using filemoves::relocate;

namespace {

// The file and its sheet, if it has one, take the target's place, the sheet after the file. The
// sheet is made from the file, so it never holds the file back: one at the target without its
// file is an orphan and is replaced, and one that cannot follow is removed for the scan to make
// anew. A target whose sheet name cannot exist is refused with filename_too_long, so no sheet is
// left behind.
std::error_code relocateWithSheet(const fs::path& source, const fs::path& target,
                                  const filemoves::CopyWatch& watch = {})
{
    std::error_code error;
    const std::optional<fs::path> sourceSheet = sheetnames::sheetOf(source);
    // An error while checking for the source's sheet stops everything before the file is touched.
    const bool hasSheet = sourceSheet && isTaken(*sourceSheet, error);
    if (error)
        return error;
    const std::optional<fs::path> targetSheet = sheetnames::sheetOf(target);
    // This is refused before anything moves, so a failure cannot leave the file moved without its
    // sheet.
    if (hasSheet && !targetSheet)
        return std::make_error_code(std::errc::filename_too_long);
    error = relocate(source, target, watch);
    if (error)
        return error;
    std::error_code ignored;
    // symlink_status does not follow a link, so only a regular file at the sheet's place is
    // removed.
    if (targetSheet && fs::is_regular_file(fs::symlink_status(*targetSheet, ignored)))
        fs::remove(*targetSheet, ignored);
    if (!hasSheet)
        return {};
    // Once the file has arrived its sheet follows whatever is asked, and the progress is the file's.
    filemoves::CopyWatch sheetWatch = watch;
    sheetWatch.cancel = nullptr;
    sheetWatch.total = nullptr;
    sheetWatch.copied = nullptr;
    if (const std::error_code sheetError = relocate(*sourceSheet, *targetSheet, sheetWatch)) {
        std::printf("Preview %s not moved, to be made again: %s\n", sourceSheet->c_str(), sheetError.message().c_str());
        // The source's sheet is removed so it does not stay behind as an orphan under the old
        // name.
        fs::remove(*sourceSheet, ignored);
    }
    return {};
}

// Returns a pointer into the configuration so the caller can rewrite the file name. It is null
// when the configuration is null or of the other type.
std::string* sourceFileOf(InputConfig* config, MenuSystem::FileManagerDialogData::FileType type)
{
    if (type == MenuSystem::FileManagerDialogData::Video) {
        auto* video = dynamic_cast<VideoInputConfig*>(config);
        return video ? &video->fileName : nullptr;
    }
    auto* shader = dynamic_cast<ShaderInputConfig*>(config);
    return shader ? &shader->fileName : nullptr;
}

} // namespace

// No separators, no "." or "..", and no name the media library keeps for itself, which the
// listings hide and its scan may remove.
bool MenuSystem::isPlainFileName(const std::string& name)
{
    // "a/b", ".", ".." and "" are refused, as is a name holding a NUL.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && !sheetnames::isReserved(name);
}

void MenuSystem::TextInputDialog()
{
    MenuState& level = m_currentMenuPath.back();
    m_ui.ShowDialog(m_textInputDialog.title, "");
    m_ui.BeginList(&level.fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    // The editor takes every key of the frame; away from its row they belong to OK and Cancel, so
    // there it is drawn from a copy.
    std::string shown = m_textInputDialog.text;
    int shownCursor = m_textInputDialog.cursorIdx;
    const bool editing = level.fIdx == 0;
    // Only the row being edited gets the real text and cursor; on other rows the copies take the
    // keys and are thrown away.
    m_ui.SpinBoxTextEdit(editing ? m_textInputDialog.text : shown, editing ? m_textInputDialog.cursorIdx : shownCursor);
    m_ui.Spacer(15);
    okAndCancel(m_textInputDialog.func);
    m_ui.EndList();
}

void MenuSystem::okAndCancel(std::function<void()> onOk)
{
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    // The callback runs before going up, while the dialog's data is still as the user left it.
    if (m_ui.Action("OK")) {
        if (onOk)
            onOk();
        goUpHierachy();
    } else if (m_ui.Action("Cancel")) {
        goUpHierachy();
    }
}

void MenuSystem::FolderSelectionDialog()
{
    MenuState& level = m_currentMenuPath.back();
    FolderSelectionDialogData& dialog = m_folderSelectionDialog;
    m_ui.ShowDialog(dialog.title, dialog.subtitle);
    m_ui.BeginList(&level.fIdx);
    m_ui.Spacer(15);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
    const std::string root = fs::path(fileManagerRoot()).parent_path().string();
    for (const fs::path& folder : dialog.subFolders) {
        const std::string path = folder.string();
        // A folder under the root's parent is shown with that parent cut from the front; any other
        // path is shown whole.
        const std::string label = path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
        // The folder that equals the chosen one is shown selected, and choosing a folder stores
        // its path.
        if (m_ui.RadioButton(label, fs::path(dialog.foldername) == folder))
            dialog.foldername = path;
    }
    okAndCancel(dialog.func);
    m_ui.EndList();
}

void MenuSystem::ConfirmActionDialog()
{
    MenuState& level = m_currentMenuPath.back();
    ConfirmActionDialogData& dialog = m_confirmActionDialog;
    m_ui.ShowDialog(dialog.title, dialog.subtitle);
    m_ui.BeginList(&level.fIdx);
    m_ui.Spacer(15);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
    m_ui.Label(dialog.text);
    m_ui.Spacer(15);
    okAndCancel(dialog.func);
    m_ui.EndList();
}

void MenuSystem::FileManagerDialog()
{
    MenuState& level = m_currentMenuPath.back();
    const FileManagerDialogData& dialog = m_fileManagerDialog;
    // Every action on a file that is on its way waits until it has arrived.
    if (m_fileMover.involves(dialog.entry.absolutePath)) {
        moveProgress();
        return;
    }
    m_ui.ShowDialog(dialog.entry.name, "");
    m_ui.BeginList(&level.fIdx);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    if (m_ui.Action("Assign to " + mediaButtonNameFromSlotId(dialog.slotId))) {
        assignFile();
        goUpHierachy();
    } else if (SubMenu("Rename", [this] { TextInputDialog(); })) {
        // The text starts as the current name, and OK runs renameFile.
        m_textInputDialog = {0, "Rename", dialog.entry.name, [this] { renameFile(); }};
    } else if (SubMenu("Move", [this] { FolderSelectionDialog(); })) {
        const std::string root = fileManagerRoot();
        // The list starts with the root itself, so a file can be moved to the top folder.
        m_folderSelectionDialog = {"Move", dialog.entry.name, root, {fs::path(root)}, [this] { moveFile(); }};
        std::error_code error;
        // The walk stops at the first error, and folders it cannot read are skipped rather than
        // failing.
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            // The browser hides these, and so everything in them.
            if (sheetnames::isReserved(it->path().filename().string())) {
                // Skipping recursion hides the whole subtree under a reserved name.
                it.disable_recursion_pending();
                continue;
            }
            std::error_code ignored;
            if (it->is_directory(ignored))
                m_folderSelectionDialog.subFolders.push_back(it->path());
        }
        if (error)
            reportFileError("Could not list folders", root + ": " + error.message());
    } else if (SubMenu("Delete", [this] { ConfirmActionDialog(); })) {
        m_confirmActionDialog = {"Delete", dialog.entry.name, "Are you sure?", [this] { deleteFile(); }};
    } else if (m_ui.Action("Cancel")) {
        goUpHierachy();
    }
    m_ui.EndList();
}

std::string MenuSystem::fileManagerRoot() const
{
    const MediaPool& pool = m_registry.mediaPool();
    // The root depends on the dialog's file type: the video folder or the generative shader
    // folder.
    return m_fileManagerDialog.fileType == FileManagerDialogData::Video ? pool.getVideoFilePath("")
                                                                        : pool.getGenerativeShaderFilePath("");
}

void MenuSystem::reportFileError(const std::string& popup, const std::string& detail)
{
    std::printf("%s: %s\n", popup.c_str(), detail.c_str());
    showPopupMessage(popup);
}

void MenuSystem::assignFile()
{
    const FileManagerDialogData& dialog = m_fileManagerDialog;
    std::unique_ptr<InputConfig> config;
    if (dialog.fileType == FileManagerDialogData::Video) {
        auto video = std::make_unique<VideoInputConfig>();
        video->fileName = dialog.entry.absolutePath;
        config = std::move(video);
    } else {
        auto shader = std::make_unique<ShaderInputConfig>();
        shader->fileName = dialog.entry.absolutePath;
        config = std::move(shader);
    }
    // The new configuration takes the active output plane and is staged for the slot, not applied
    // at once.
    config->planeId = m_activeOutputPlane.planeId;
    m_registry.inputMappings().stageInputConfig(dialog.slotId, std::move(config));
}

void MenuSystem::retargetSlots(FileManagerDialogData::FileType type, const std::string& from, const std::string& to)
{
    InputMappings& mappings = m_registry.inputMappings();
    for (int slotId = 0; slotId < MEDIA_SLOT_COUNT; ++slotId)
        for (const bool active : {false, true}) {
            std::string* file = sourceFileOf(mappings.getInputConfig(slotId, active), type);
            if (file && *file == from)
                *file = to;
        }
}

void MenuSystem::renameFile()
{
    DirectoryEntry& entry = m_fileManagerDialog.entry;
    const std::string& name = m_textInputDialog.text;
    const std::string source = entry.absolutePath;
    const std::string target = entry.directory + "/" + name;
    std::printf("%s\n", source.c_str());
    std::printf("Renaming: %s to %s\n", source.c_str(), target.c_str());
    // An unchanged name returns before any check, with no message.
    if (name == entry.name)
        return;
    if (!isPlainFileName(name)) {
        reportFileError("Invalid name", name);
        return;
    }
    std::error_code error;
    const bool found = isTaken(source, error);
    if (error) {
        reportFileError("Rename failed", source + ": " + error.message());
        return;
    }
    if (!found) {
        std::printf("error while renaming - file not found\n");
        showPopupMessage("File not found");
        return;
    }
    // The name of a sheet left behind counts as taken.
    const std::optional<fs::path> targetSheet = sheetnames::sheetOf(target);
    // The target is refused if the name itself is taken or if a sheet under that name is left
    // behind, and an error from either check is reported as such.
    if (isTaken(target, error) || error || (targetSheet && (isTaken(*targetSheet, error) || error))) {
        reportFileError(error ? "Rename failed" : "Name already taken", target + (error ? ": " + error.message() : ""));
        return;
    }
    // Within its folder: never a copy on the main loop, whatever is mounted where.
    filemoves::CopyWatch renaming;
    // renameOnly asks for a rename only, so a rename never copies on the main loop.
    renaming.renameOnly = true;
    error = relocateWithSheet(source, target, renaming);
    // The listing is forgotten whatever the outcome, since a failure can come after the file has
    // moved.
    m_registry.mediaPool().forgetListing(entry.directory);
    if (error == std::errc::filename_too_long) {
        reportFileError("Name too long for preview", target + ": the preview's name would be too long");
        return;
    }
    if (error) {
        reportFileError(error == std::errc::file_exists ? "Name already taken" : "Rename failed",
                        source + ": " + error.message());
        return;
    }
    // The dialog's entry and the slots are changed only after the file has moved.
    entry.name = name;
    entry.absolutePath = target;
    retargetSlots(m_fileManagerDialog.fileType, source, target);
}

void MenuSystem::moveFile()
{
    // Taken by value, so what follows works on the entry as it was when OK was chosen.
    const DirectoryEntry entry = m_fileManagerDialog.entry;
    const std::string& folder = m_folderSelectionDialog.foldername;
    const std::string source = entry.absolutePath;
    const std::string target = folder + "/" + entry.name;
    std::printf("Move: %s to %s\n", source.c_str(), target.c_str());
    goUpHierachy();
    std::error_code error;
    // A move into the file's own folder does nothing, and an error while comparing the folders is
    // reported.
    if (fs::equivalent(folder, entry.directory, error) || error) {
        if (error)
            reportFileError("Move failed", folder + ": " + error.message());
        return;
    }
    if (isTaken(target, error) || error) {
        reportFileError(error ? "Move failed" : "File exists there", target + (error ? ": " + error.message() : ""));
        return;
    }
    const FileMoveData move{m_fileManagerDialog.fileType, entry.directory, folder};
    // When copiesAlways holds, even a move within one file system goes as a copy.
    const bool renames = filemoves::onOneFileSystem(entry.directory, folder, error) && !m_fileMover.copiesAlways();
    if (error) {
        reportFileError("Move failed", folder + ": " + error.message());
        return;
    }
    if (!renames) {
        startCopyingMove(source, target, move);
        return;
    }
    // One file system may be mounted at two places, between which Linux renames nothing: the
    // file then goes as a copy, which runs as every copy does, watched and with its Cancel.
    filemoves::CopyWatch renaming;
    renaming.renameOnly = true;
    const std::error_code renamed = relocateWithSheet(source, target, renaming);
    // Any other result, success or error, ends the move here.
    if (renamed == std::errc::cross_device_link) {
        startCopyingMove(source, target, move);
        return;
    }
    endFileMove({source, target, renamed}, move);
}

void MenuSystem::startCopyingMove(const std::string& source, const std::string& target, const FileMoveData& move)
{
    // Only one copying move runs at a time; the source of the running one is logged.
    if (m_fileMover.busy()) {
        reportFileError("Another move is running", m_fileMover.source());
        return;
    }
    // The job captures source and target by value because it runs after this call has returned.
    const bool started = m_fileMover.start(source, target, [source, target](const filemoves::CopyWatch& watch) {
        return relocateWithSheet(source, target, watch);
    });
    if (!started) {
        showPopupMessage("Move failed");
        return;
    }
    // Saved for endFileMove, which needs the folders and type when the result arrives.
    m_fileMove = move;
    appendStateToMenuPath(MenuState(0, [this] { FileMoveDialog(); }, ""));
}

void MenuSystem::FileMoveDialog()
{
    // Once the mover is idle, the dialog leaves its level by itself.
    if (!m_fileMover.busy()) {
        goUpHierachy();
        return;
    }
    moveProgress();
}

void MenuSystem::moveProgress()
{
    MenuState& level = m_currentMenuPath.back();
    m_ui.ShowDialog("Move", fs::path(m_fileMover.source()).filename().string());
    m_ui.BeginList(&level.fIdx);
    m_ui.Spacer(15);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM_MONOSPACED);
    // The panel's fonts have no "%".
    m_ui.Label(std::to_string(m_fileMover.percent()) + " percent");
    m_ui.Spacer(15);
    m_ui.TextStyle(BDF::TEXTSTYLE::MENU_ITEM);
    if (m_ui.Action("Cancel")) {
        m_fileMover.cancel();
        goUpHierachy();
    } else if (m_ui.isNavigationEventTriggered(NavigationEvent::NavigationExit)) {
        // The frame's own handling then goes up.
        m_fileMover.cancel();
    }
    m_ui.EndList();
}

void MenuSystem::finishFileMove()
{
    // takeResult gives a result only once the move has ended, so this can be called every frame.
    if (const std::optional<FileMover::Result> result = m_fileMover.takeResult())
        endFileMove(*result, m_fileMove);
}

void MenuSystem::endFileMoveNow()
{
    m_fileMover.cancel();
    // After cancel, this waits for the move to end so its result is still handled.
    if (const std::optional<FileMover::Result> result = m_fileMover.waitForResult())
        endFileMove(*result, m_fileMove);
}

void MenuSystem::endFileMove(const FileMover::Result& result, const FileMoveData& move)
{
    MediaPool& pool = m_registry.mediaPool();
    // Both listings are forgotten even on error, since a failed copy may have left the folders
    // changed.
    pool.forgetListing(move.sourceFolder);
    pool.forgetListing(move.targetFolder);
    if (result.error) {
        const bool writing = result.error == filemoves::MoveError::SourceChanged ||
                             result.error == filemoves::MoveError::SourceInUse;
        // The first matching error picks the message: a cancel shows "Move cancelled",
        // SourceChanged or SourceInUse show "File still changing", and an error not listed shows
        // "Move failed".
        const std::string popup = result.error == std::errc::file_exists                 ? "File exists there"
                                  : result.error == std::errc::operation_canceled         ? "Move cancelled"
                                  : result.error == std::errc::no_space_on_device         ? "No room there"
                                  : writing                                               ? "File still changing"
                                  : result.error == filemoves::MoveError::LinkWouldBreak ? "Link would break"
                                  : result.error == filemoves::MoveError::NoLinksThere   ? "No links there"
                                                                                          : "Move failed";
        reportFileError(popup, result.source + ": " + result.error.message());
        return;
    }
    // The target is normalised ("a//b" becomes "a/b") before slots and the shown entry take it.
    // Slots are matched to result.source by exact string equality.
    const fs::path target = fs::path(result.target).lexically_normal();
    retargetSlots(move.fileType, result.source, target.string());
    // A file manager opened on the file while it was on its way goes on with it where it is now.
    DirectoryEntry& shown = m_fileManagerDialog.entry;
    if (shown.absolutePath == result.source) {
        shown.absolutePath = target.string();
        shown.directory = target.parent_path().string();
    }
}

void MenuSystem::deleteFile()
{
    const DirectoryEntry entry = m_fileManagerDialog.entry;
    const std::string& source = entry.absolutePath;
    std::printf("Deleting %s\n", source.c_str());
    goUpHierachy();
    std::error_code error;
    // remove returns false without an error when nothing was there; that case is reported only
    // after the sheet has been dealt with.
    const bool removed = fs::remove(source, error);
    m_registry.mediaPool().forgetListing(entry.directory);
    if (error) {
        reportFileError("Delete failed", source + ": " + error.message());
        return;
    }
    // A sheet whose file is already gone is hidden from the listings, and nothing else removes it.
    const std::optional<fs::path> sheet = sheetnames::sheetOf(source);
    if (sheet)
        fs::remove(*sheet, error);
    if (error)
        reportFileError("Preview not deleted", sheet->string() + ": " + error.message());
    else if (!removed)
        reportFileError("File already gone", source);
}

void MenuSystem::createFolder()
{
    const std::string& name = m_textInputDialog.text;
    // The folder is always made under the video root, in the current directory, whatever the file
    // type.
    const std::string path = m_registry.mediaPool().getVideoFilePath("") + currentDirectoryPath() + name;
    std::printf("Creating new Folder: %s\n", path.c_str());
    if (!isPlainFileName(name)) {
        reportFileError("Invalid name", name);
        return;
    }
    std::error_code error;
    if (isTaken(path, error) || error) {
        reportFileError(error ? "Could not create folder" : "Name already taken",
                        path + (error ? ": " + error.message() : ""));
        return;
    }
    fs::create_directory(path, error);
    if (error) {
        reportFileError("Could not create folder", path + ": " + error.message());
        return;
    }
    // Only the listing of the folder the new one was made in is forgotten.
    m_registry.mediaPool().forgetListing(m_registry.mediaPool().getVideoFilePath("") + currentDirectoryPath());
}
