// ctest-labels: threads
#include "MenuSystem.h"

#include "FileMoves.h"
#include "SheetNames.h"
#include "InputConfig.h"
#include "platform/UniqueFd.h"
#include "support/GoldenImage.h"
#include "support/LeaseProbe.h"
#include "support/MenuRig.h"
#include "support/OtherFileSystem.h"
#include "support/PrivateMounts.h"
#include "support/SourcePagesRig.h"
#include "support/TempDir.h"
#include "support/UrgentSignalHandler.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The flushes and removals asked for, in order, from any thread; they still take place.
class FileCalls {
public:
    // A function-local static, made on first use and shared by every thread; the fsync, unlink and
    // rename definitions below add to it.
    static FileCalls& instance()
    {
        static FileCalls calls;
        return calls;
    }
    // Guarded by the mutex because the flushes and renames of a move are made on worker threads.
    void add(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Tests clear it just before the action they check, so only that action's calls are compared.
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    // The calls that name a path holding one of the parts.
    std::vector<std::string> naming(const std::vector<std::string>& parts)
    {
        std::lock_guard lock(m_mutex);
        // Order is kept. A call is kept when any part is a substring of it: with the parts {other
        // folder, "../videos/"}, "rename ../videos/a.mp4 …" is kept and calls on unrelated paths
        // are dropped.
        std::vector<std::string> found;
        for (const std::string& call : m_calls)
            if (std::any_of(parts.begin(), parts.end(),
                            [&](const std::string& part) { return call.find(part) != std::string::npos; }))
                found.push_back(call);
        return found;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace

// A flush is recorded with the path of its descriptor and, for a file, the size it has then.
extern "C" int fsync(int fd)
{
    // readlink writes no terminating NUL and returns the length, so the buffer is sized to
    // PATH_MAX first and then cut to that length.
    std::string linked(PATH_MAX, '\0');
    // /proc/self/fd/N links to the path that descriptor N was opened on.
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), linked.data(), linked.size());
    // On failure readlink returns -1 and the path is left empty.
    linked.resize(length > 0 ? static_cast<size_t>(length) : 0);
    // Zeroed first: if fstat fails, st_mode is 0, S_ISREG is false and no size is added.
    struct stat status = {};
    ::fstat(fd, &status);
    std::string call = "fsync " + linked;
    // Only a regular file gets its size, so a folder's flush is recorded as "fsync <folder>"
    // alone, as the expected call lists spell it.
    if (S_ISREG(status.st_mode))
        call.append(" ").append(std::to_string(status.st_size));
    FileCalls::instance().add(std::move(call));
    // Made through syscall rather than by the name fsync, which this definition takes over and
    // would otherwise call again.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int unlink(const char* path)
{
    FileCalls::instance().add(std::string("unlink ") + path);
    // unlinkat with AT_FDCWD and flag 0 removes the file, as unlink does.
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    // The paths are recorded as they were passed, relative ones included, which is why the
    // expected calls read "../videos/…".
    FileCalls::instance().add(std::string("rename ") + from + " " + to);
    return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

extern "C" int rename(const char* from, const char* to)
{
    // Routed through renameat2, so a plain rename is recorded once, in the same form.
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}

namespace {

using N = NavigationEvent;

void stageVideo(MenuRig& rig, int slotId, const std::string& file)
{
    // Non-default plane, loop mode and in point, so a test can tell a slot edited in place from
    // one replaced by a fresh configuration.
    auto config = std::make_unique<VideoInputConfig>();
    config->fileName = file;
    config->planeId = 1;
    config->loopMode = VideoInputConfig::LM_ANY;
    config->inPoint = 2.5;
    rig.registry.inputMappings().stageInputConfig(slotId, std::move(config));
}

void stageShader(MenuRig& rig, int slotId, const std::string& file)
{
    auto config = std::make_unique<ShaderInputConfig>();
    config->fileName = file;
    rig.registry.inputMappings().stageInputConfig(slotId, std::move(config));
}

std::string videoOf(MenuRig& rig, int slotId)
{
    const VideoInputConfig* config = rig.registry.inputMappings().getVideoInputConfig(slotId, false);
    return config ? config->fileName : "<none>";
}

std::string shaderOf(MenuRig& rig, int slotId)
{
    const ShaderInputConfig* config = rig.registry.inputMappings().getShaderInputConfig(slotId, false);
    return config ? config->fileName : "<none>";
}

ino_t inodeOf(const fs::path& path)
{
    struct stat status = {};
    // 0 when the path cannot be read.
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The chooser (MEDIA or SHADER) from the SRC root, with the focus on row once the listing, which
// holds label, is in.
void openBrowser(MenuRig& rig, const std::string& chooser, const std::string& label, int row)
{
    // Edit button 0 opens the source menu. A second press is made only when the first left more
    // than one page open.
    rig.pressEdit(0);
    rig.pass();
    if (rig.depth() > 1) {
        rig.pressEdit(0);
        rig.pass();
    }
    // A failing ASSERT here ends only this helper; the caller then sees the failure.
    ASSERT_TRUE(focusOn(rig, chooser));
    press(rig, N::NavigationEnter);
    // The listing is read apart from the frame loop, so frames are passed until its label is
    // drawn.
    ASSERT_TRUE(passUntil(rig, [&] { return rig.drew(label); })) << "the listing arrives";
    // The focus may have moved to the slot's source when the listing arrived.
    rig.pass();
    // At most 64 single steps toward the row, so a row that never comes ends at the ASSERT below
    // and not in an endless loop.
    for (int step = 0; step < 64 && *rig.focusOfLast() != row; ++step)
        press(rig, *rig.focusOfLast() < row ? N::NavigationDown : N::NavigationUp);
    ASSERT_EQ(*rig.focusOfLast(), row);
}

void openFileManager(MenuRig& rig, const std::string& chooser, const std::string& label, int row)
{
    // Depth 3 means the root, the browser and the file manager stacked.
    openBrowser(rig, chooser, label, row);
    press(rig, N::NavigationEnter);
    rig.pass();
    ASSERT_EQ(rig.depth(), 3u);
    // Shader rows drop ".frag" but the title keeps it: row "s" opens a file manager titled
    // "s.frag".
    ASSERT_TRUE(rig.drew(label + (chooser == "SHADER" ? ".frag" : ""))) << "the file manager's title";
}

// Rows of the video root: "> New Folder", live, a.mp4, b.mp4.
constexpr int ROW_A = 2;
// The rows are counted from 0, "> New Folder" first.
constexpr int ROW_B = 3;

void rename(MenuRig& rig, const std::string& from, const std::string& to)
{
    ASSERT_TRUE(focusOn(rig, "Rename"));
    press(rig, N::NavigationEnter);
    rig.pass();
    ASSERT_TRUE(rig.drew(from));
    // Edits the dialog's text from the old name to the new one before OK is pressed.
    typeText(rig, from, to);
    rig.pass();
    ASSERT_TRUE(rig.drew(to));
    ASSERT_TRUE(focusOn(rig, "OK"));
    press(rig, N::NavigationEnter);
    rig.pass();
}

// Opens the Move dialog, chooses folderLabel, and confirms with OK.
void moveTo(MenuRig& rig, const std::string& folderLabel)
{
    ASSERT_TRUE(focusOn(rig, "Move"));
    press(rig, N::NavigationEnter);
    rig.pass();
    ASSERT_TRUE(focusOn(rig, folderLabel));
    // A turn of encoder 0 on the focused folder chooses it as the target.
    turn(rig, ValueChangeEvent::Up, 0);
    ASSERT_TRUE(focusOn(rig, "OK"));
    press(rig, N::NavigationEnter);
    rig.pass();
}

struct Tree {
    fs::path videos;
    fs::path shaders;
};

Tree treeOf(const MenuRig& rig)
{
    // The shader tree is one level deeper than the video tree, under shaders/generative.
    return {rig.work / ".." / "videos", rig.work / ".." / "shaders" / "generative"};
}

// Every path in the media trees beside the working folder, relative to the rig's root, sorted.
std::vector<std::string> mediaTree(const MenuRig& rig)
{
    std::vector<std::string> paths;
    const fs::path root = rig.root.path();
    // Paths come out relative to the root, e.g. "videos/a.mp4".
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        // The working folder itself is skipped and not entered, so only the media trees beside it
        // are listed.
        if (it.depth() == 0 && it->path().filename() == rig.work.filename()) {
            it.disable_recursion_pending();
            continue;
        }
        paths.push_back(fs::relative(it->path(), root).string());
    }
    // Sorted, so a comparison does not depend on the order the directory iterator yields.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Lets the copy of a move go on chunk by chunk as the test allows: chunk k is followed by a wait
// until k chunks are allowed. Every wait is bounded.
class ChunkGate {
public:
    std::function<void()> hook()
    {
        // Each call counts one chunk and wakes a waitForChunk caller, then holds its thread until
        // m_passed ≤ m_allowed. With m_allowed at 0, the first chunk already waits. allow(3) then
        // lets chunks 1 to 3 go and holds the fourth.
        return [this] {
            std::unique_lock lock(m_mutex);
            ++m_passed;
            m_changed.notify_all();
            // At most 10 s per chunk, so a gate that is never opened slows a copy down but cannot
            // hang it.
            m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_passed <= m_allowed; });
        };
    }
    void allow(int chunks)
    {
        std::lock_guard lock(m_mutex);
        // Setting a new limit wakes every held chunk to check it again.
        m_allowed = chunks;
        m_changed.notify_all();
    }
    void openAll() { allow(INT_MAX); }
    bool waitForChunk(int chunk)
    {
        std::unique_lock lock(m_mutex);
        // Up to 20 s; false if fewer than chunk chunks have started by then.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_passed >= chunk; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_allowed = 0;
    int m_passed = 0;
};

} // namespace

TEST(MenuDialogsTest, FileNamesThatLeaveTheirFolderOrHideAsSheetsAreNotPlain)
{
    struct Case {
        std::string name;
        bool plain;
    };
    // Not plain: empty, "." and "..", anything with '/' or a NUL byte, names ending in ".preview"
    // in any case, and the two hidden prefixes of sheets and move copies, matched
    // case-insensitively. A suffix after ".preview", as in "x.preview.part", or the prefix without
    // its leading dot, leaves the name plain.
    for (const Case& c : {Case{"c.mp4", true}, Case{"...", true}, Case{".hidden", true}, Case{"a.previews", true},
                          Case{"", false}, Case{".", false}, Case{"..", false}, Case{"a/b", false}, Case{"/", false},
                          Case{"x.preview", false}, Case{".preview", false}, Case{"x.preview.part", true},
                          Case{".preview.part", true}, Case{"a.preview.parts", true}, Case{"a.part", true},
                          Case{"x.PREVIEW", false}, Case{"x.mp4.Preview.Part", true},
                          Case{".tarsel-sheet-a8Kz3Q", false},
                          Case{"x.mp4.move.part", true}, Case{"x.mp4.MOVE.PART", true}, Case{"x.move", true},
                          Case{".tarsel-move-a8Kz3Q", false},
                          Case{".Tarsel-Move-notes", false}, Case{"tarsel-move-a8Kz3Q", true},
                          Case{std::string("a\0b", 3), false}})
        EXPECT_EQ(MenuSystem::isPlainFileName(c.name), c.plain) << "\"" << c.name << "\"";
}

TEST(MenuDialogsTest, RenameMovesTheFileAndItsSheetAndEverySlotOfItsKindThatNamesIt)
{
    // Two video slots name a.mp4, one names b.mp4, and a shader slot names the video's path, so
    // the rename is seen to touch only video slots naming a.mp4.
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    const Tree tree = treeOf(rig);
    stageVideo(rig, 0, "../videos/a.mp4");
    stageVideo(rig, 9, "../videos/a.mp4");
    stageVideo(rig, 11, "../videos/b.mp4");
    stageShader(rig, 12, "../videos/a.mp4");
    // The pointer is kept to show that slot 9 is edited in place and not replaced.
    const VideoInputConfig* slot9 = rig.registry.inputMappings().getVideoInputConfig(9, false);
    // The dialog is opened for slot 11, which holds b.mp4: the rename follows the file, not the
    // slot the dialog was opened for.
    rig.registry.inputMappings().setFocusedMediaSlot(11);
    openFileManager(rig, "MEDIA", "a.mp4", ROW_A);

    rename(rig, "a.mp4", "c.mp4");
    EXPECT_EQ(rig.depth(), 3u) << "back in the file manager";
    EXPECT_TRUE(rig.drew("c.mp4")) << "which shows the new name";
    EXPECT_EQ(readFile(tree.videos / "c.mp4"), "video a");
    EXPECT_TRUE(fs::exists(tree.videos / "c.mp4.preview"));
    EXPECT_FALSE(fs::exists(tree.videos / "a.mp4"));
    EXPECT_FALSE(fs::exists(tree.videos / "a.mp4.preview"));
    EXPECT_EQ(videoOf(rig, 0), "../videos/c.mp4");
    EXPECT_EQ(videoOf(rig, 9), "../videos/c.mp4");
    EXPECT_EQ(rig.registry.inputMappings().getVideoInputConfig(9, false), slot9) << "changed in place";
    // Not flagged as changed, and its in point stays 2.5: the rename alters only the file name.
    EXPECT_FALSE(slot9->changed) << "a playing slot is not restarted";
    EXPECT_EQ(slot9->inPoint, 2.5);
    EXPECT_EQ(videoOf(rig, 11), "../videos/b.mp4") << "the dialog's slot held another file";
    EXPECT_EQ(shaderOf(rig, 12), "../videos/a.mp4") << "a slot of the other kind";

    // On Exit from the file manager, the browser reads its folder again and lists the new name.
    press(rig, N::NavigationExit);
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("c.mp4") && !rig.drew("a.mp4"); }))
        << "the browser lists the folder again";
}

// A refused rename leaves every file where it was, also after the media library's next scan, which
// removes what it takes for its own leftovers.
TEST(MenuDialogsTest, RenameRefusesTakenReservedAndImproperNamesAndAMissingSourceAndChangesNothing)
{
    struct Case {
        const char* name;
        std::string to;
        std::string popup;
        std::function<void(const Tree&)> before;
    };
    // The long name is 246 + 4 = 250 bytes; its sheet would be 250 + 8 bytes of ".preview" = 258,
    // past the 255-byte limit that the longest-name test below stays within.
    const std::vector<Case> cases = {
        {"onto another file", "b.mp4", "Name already taken", {}},
        {"onto a folder", "live", "Name already taken", {}},
        {"the folder itself", ".", "Invalid name", {}},
        {"the folder above", "..", "Invalid name", {}},
        {"a sheet name", "testcard.preview", "Invalid name", {}},
        {"a name a sheet is written under", ".tarsel-sheet-a8kz3q", "Invalid name", {}},
        {"a name a copy is written under", ".tarsel-move-a8kz3q", "Invalid name", {}},
        {"a name its sheet cannot follow, 250 bytes", std::string(246, 'a') + ".mp4", "Name too long for preview", {}},
        {"onto a sheet left behind", "c.mp4", "Name already taken",
         [](const Tree& t) { writeFile(t.videos / "c.mp4.preview", "old sheet"); }},
        {"a source that is gone", "c.mp4", "File not found", [](const Tree& t) { fs::remove(t.videos / "a.mp4"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRig rig(Logo::Rgb, layOutMediaTree);
        const Tree tree = treeOf(rig);
        stageVideo(rig, 0, "../videos/a.mp4");
        rig.registry.inputMappings().setFocusedMediaSlot(0);
        openFileManager(rig, "MEDIA", "a.mp4", ROW_A);
        // Applied after the file manager is open, so the menu has not seen the change beforehand.
        if (c.before)
            c.before(tree);
        // A snapshot taken after the case's own change, so only the rename's effect is compared.
        const std::vector<std::string> files = mediaTree(rig);
        const std::string sheet = readFile(tree.videos / "a.mp4.preview");

        rename(rig, "a.mp4", c.to);
        rig.pass();
        EXPECT_TRUE(rig.drew(c.popup));
        EXPECT_TRUE(rig.drew("a.mp4")) << "the file manager keeps the old name";
        EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
        testing::internal::CaptureStdout();
        // The library's scan is run at once, and its output is dropped. The tree must still match
        // the snapshot afterwards.
        rig.registry.mediaPool().updateVideoFilePreviews();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(mediaTree(rig), files);
        // In the missing-source case, a.mp4 is absent by design.
        if (fs::exists(tree.videos / "a.mp4")) {
            EXPECT_EQ(readFile(tree.videos / "a.mp4"), "video a");
        }
        EXPECT_EQ(readFile(tree.videos / "a.mp4.preview"), sheet) << "the sheet stays with its file";
        EXPECT_EQ(readFile(tree.videos / "b.mp4"), "video b");
    }
}

TEST(MenuDialogsTest, MoveRenamesIntoAnotherFolderOfTheSameFileSystemWithItsSheetAndSlots)
{
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    const Tree tree = treeOf(rig);
    stageVideo(rig, 0, "../videos/a.mp4");
    rig.registry.inputMappings().setFocusedMediaSlot(0);
    // The inode is read before the move; an equal inode afterwards shows a rename and not a copy.
    const ino_t inode = inodeOf(tree.videos / "a.mp4");
    openFileManager(rig, "MEDIA", "a.mp4", ROW_A);
    ASSERT_TRUE(focusOn(rig, "Move"));
    press(rig, N::NavigationEnter);
    rig.pass();
    // The dialog lists its title, the file, then the folders, the video root "/" first.
    const std::vector<std::string> texts = rig.textList();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Move");
    EXPECT_EQ(texts[1], "a.mp4");
    EXPECT_EQ(texts[2], "/") << "the video root first, and chosen";
    EXPECT_TRUE(rig.drew("/live"));
    // The dialog is left here, so moveTo reopens it from the file manager.
    press(rig, N::NavigationExit);
    rig.pass();

    moveTo(rig, "/live");
    EXPECT_EQ(rig.depth(), 2u) << "back in the browser";
    EXPECT_EQ(readFile(tree.videos / "live" / "a.mp4"), "video a");
    EXPECT_EQ(inodeOf(tree.videos / "live" / "a.mp4"), inode) << "renamed, not copied";
    EXPECT_TRUE(fs::exists(tree.videos / "live" / "a.mp4.preview"));
    EXPECT_FALSE(fs::exists(tree.videos / "a.mp4"));
    EXPECT_FALSE(fs::exists(tree.videos / "a.mp4.preview"));
    EXPECT_EQ(videoOf(rig, 0), "../videos/live/a.mp4");
    EXPECT_FALSE(rig.registry.inputMappings().getVideoInputConfig(0, false)->changed);
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("b.mp4") && !rig.drew("a.mp4"); }))
        << "a moved file is not offered again";
}

TEST(MenuDialogsTest, MoveOffersNoFolderThatTheBrowserHides)
{
    MenuRig rig(Logo::Rgb, [](const fs::path& work) {
        layOutMediaTree(work);
        const fs::path videos = work / ".." / "videos";
        // A folder inside a hidden folder, or a hidden folder under live, is offered no more than
        // a hidden folder at the root.
        for (const char* folder : {"x.preview/sub", ".tarsel-sheet-y00000", ".tarsel-move-y00000", "live/z.preview"})
            fs::create_directories(videos / folder);
    });
    openFileManager(rig, "MEDIA", "a.mp4", ROW_A);
    ASSERT_TRUE(focusOn(rig, "Move"));
    press(rig, N::NavigationEnter);
    rig.pass();
    // The whole list: only the root and live, with the buttons.
    EXPECT_EQ(rig.textList(), (std::vector<std::string>{"Move", "a.mp4", "/", "/live", "OK", "Cancel"}));
}

TEST(MenuDialogsTest, MoveIntoItsOwnFolderOrOntoAFileChangesNothing)
{
    struct Case {
        const char* name;
        std::string folder;
        std::string popup;
    };
    // Moving into its own folder shows no popup and changes nothing; onto a file of the same name
    // shows "File exists there".
    for (const Case& c : {Case{"its own folder, the one chosen first", "/", ""},
                          Case{"onto a file of the same name", "/live", "File exists there"}}) {
        SCOPED_TRACE(c.name);
        MenuRig rig(Logo::Rgb, layOutMediaTree);
        const Tree tree = treeOf(rig);
        // A file of the same name already in live: the move must not replace it.
        writeFile(tree.videos / "live" / "a.mp4", "other a");
        stageVideo(rig, 0, "../videos/a.mp4");
        openFileManager(rig, "MEDIA", "a.mp4", ROW_A);
        const std::string sheet = readFile(tree.videos / "a.mp4.preview");

        moveTo(rig, c.folder);
        rig.pass();
        if (!c.popup.empty()) {
            EXPECT_TRUE(rig.drew(c.popup));
        }
        EXPECT_EQ(readFile(tree.videos / "a.mp4"), "video a");
        EXPECT_EQ(readFile(tree.videos / "a.mp4.preview"), sheet);
        EXPECT_EQ(readFile(tree.videos / "live" / "a.mp4"), "other a");
        EXPECT_FALSE(fs::exists(tree.videos / "live" / "a.mp4.preview"));
        EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
    }
}

class MenuDialogsCrossDeviceMove : public ::testing::Test {
protected:
    // The media tree with a.mp4 holding content and videos/ext on a file system of its own of the
    // given size, or, where none can be mounted, a plain folder that moves copy into.
    MenuRig& makeRig(const std::string& content, std::uint64_t extSize = 64ull << 20)
    {
        // The other file system goes first, before the tree it is mounted in, the same order the
        // member declarations give on destruction.
        m_ext.reset();
        m_rig.reset();
        // The rig's setup writes the given content into a.mp4 in place of the tree's usual text.
        m_rig = std::make_unique<MenuRig>(Logo::Rgb, [&](const fs::path& work) {
            layOutMediaTree(work);
            writeFile(work / ".." / "videos" / "a.mp4", content);
        });
        // Mounted at the resolved videos/ext, 64 MiB unless a size is given.
        m_ext = std::make_unique<OtherFileSystem>(fs::canonical(treeOf(*m_rig).videos) / "ext", extSize);
        // Where nothing could be mounted, ext is a plain folder and the menu is told to copy moves
        // anyway, so the copy path is still exercised.
        m_rig->menu.setMovesCopy(m_ext->copyAlways());
        m_other = m_ext->path();
        return *m_rig;
    }

    // Rows: "> New Folder", ext, live, a.mp4, b.mp4.
    static constexpr int ROW_LINKED_A = 3;
    // One row below a.mp4, since ext adds a row ahead of it.
    static constexpr int ROW_LINKED_B = 4;
    // The move of a.mp4 to /ext, its copy held after the first chunk.
    static void startHeldMove(MenuRig& rig, ChunkGate& gate)
    {
        // The hook is set before the move starts, so the first chunk already waits on the gate.
        rig.menu.setMoveChunkHook(gate.hook());
        stageVideo(rig, 0, "../videos/a.mp4");
        openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
        moveTo(rig, "/ext");
        // The move's copy is under way and held after its first chunk.
        ASSERT_TRUE(gate.waitForChunk(1));
    }

    // Files in the other file system's folder, sorted.
    std::vector<std::string> onTheOtherFileSystem() const { return namesIn(m_other); }

    // Four of the steps the copy flushes in.
    const std::string m_fourSteps = std::string(4 * filemoves::FLUSH_STEP, 'v');
    // Destroyed in this order: the file system before the tree it is mounted in.
    std::unique_ptr<MenuRig> m_rig;
    std::unique_ptr<OtherFileSystem> m_ext;
    fs::path m_other;
};

TEST_F(MenuDialogsCrossDeviceMove, TheCopyIsFlushedUnderItsTemporaryNameBeforeItTakesItsOwnAndTheSourceGoes)
{
    // 7 + 100,000 bytes, the size the first expected flush must report.
    const std::string content = "video a" + std::string(100000, 'x');
    MenuRig& rig = makeRig(content);
    const fs::path other = m_other;
    const Tree tree = treeOf(rig);
    const auto sheetSize = fs::file_size(tree.videos / "a.mp4.preview");
    stageVideo(rig, 0, "../videos/a.mp4");
    openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
    // Cleared just before the move, so the recorded calls are this move's own.
    FileCalls::instance().clear();
    moveTo(rig, "/ext");
    // Slots follow only a complete move, so this wait ends once both files are done.
    ASSERT_TRUE(passUntil(rig, [&] { return videoOf(rig, 0) == "../videos/ext/a.mp4"; }));
    EXPECT_EQ(readFile(other / "a.mp4"), content);
    EXPECT_TRUE(fs::exists(other / "a.mp4.preview"));
    EXPECT_FALSE(fs::exists(tree.videos / "a.mp4"));
    EXPECT_FALSE(fs::exists(tree.videos / "a.mp4.preview"));
    EXPECT_EQ(onTheOtherFileSystem(), (std::vector<std::string>{"a.mp4", "a.mp4.preview"}));
    // Where the folder is on a file system of its own, the rename is tried first, and refused.
    std::vector<std::string> expected;
    // For each of the video and its sheet: a refused rename when ext is mounted, a flush of the
    // copy at its full size, the rename to its name, a flush of the folder, then the source
    // renamed aside and removed.
    for (const auto& [name, size] : {std::pair{std::string("a.mp4"), content.size()}, {"a.mp4.preview", sheetSize}}) {
        if (m_ext->mounted())
            expected.push_back("rename ../videos/" + name + " ../videos/ext/" + name);
        expected.push_back("fsync " + (other / "<copy>").string() + " " + std::to_string(size));
        expected.push_back("rename ../videos/ext/<copy> ../videos/ext/" + name);
        expected.push_back("fsync " + other.string());
        expected.push_back("rename ../videos/" + name + " ../videos/<aside>");
        expected.push_back("unlink ../videos/<aside>");
    }
    // Only calls on the other folder or the media tree; other files the program touches are left
    // out.
    std::vector<std::string> calls = FileCalls::instance().naming({other.string(), "../videos/"});
    // The random six characters of the copy's and the aside name's differ from run to run, so both
    // are replaced by fixed markers before comparing.
    const std::regex copyName(R"(\.tarsel-move-[A-Za-z0-9]{6})");
    const std::regex asideName(R"(\.tarsel-moved-[A-Za-z0-9]{6})");
    for (std::string& call : calls)
        call = std::regex_replace(std::regex_replace(call, copyName, "<copy>"), asideName, "<aside>");
    EXPECT_EQ(calls, expected)
        << "each copy flushed whole under its temporary name, then named and its folder flushed, and only then "
           "its source put aside under a name of the library's own and removed from there";
}

TEST_F(MenuDialogsCrossDeviceMove, TheMenuGoesOnWhileTheCopyRunsAndSlotsFollowOnlyACompleteMove)
{
    const std::string& content = m_fourSteps;
    ChunkGate gate;
    MenuRig& rig = makeRig(content);
    const fs::path other = m_other;
    const Tree tree = treeOf(rig);
    ASSERT_NO_FATAL_FAILURE(startHeldMove(rig, gate));
    // With only the first chunk allowed, five frames in a row each show the page at 0 percent.
    for (int pass = 0; pass < 5; ++pass) {
        rig.pass();
        EXPECT_TRUE(rig.drew("0 percent")) << "one chunk written, nothing on the medium yet";
    }
    EXPECT_EQ(rig.depth(), 3u) << "the move's page over the browser";
    EXPECT_TRUE(rig.drew("a.mp4"));
    EXPECT_EQ(readFile(tree.videos / "a.mp4"), content) << "the source stays until the copy is complete";
    EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4") << "slots follow only a complete move";
    EXPECT_FALSE(fs::exists(other / "a.mp4")) << "nothing under the final name before the copy is whole";
    // Three steps written, of which the first two are on the medium.
    gate.allow(static_cast<int>(3 * filemoves::FLUSH_STEP / (1 << 16)));
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("50 percent"); }));

    // Away from the move's page without calling it off, back to the file on its way.
    openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
    // The file manager of a file that is being moved shows the move's progress and no Rename.
    EXPECT_TRUE(rig.drew("50 percent")) << "the file manager of the file shows the move";
    EXPECT_FALSE(rig.drew("Rename"));
    // b.mp4 is one row below a.mp4.
    openFileManager(rig, "MEDIA", "b.mp4", ROW_LINKED_B);
    moveTo(rig, "/ext");
    rig.pass();
    // A second move is refused while the first runs, and b.mp4 stays as it was.
    EXPECT_TRUE(rig.drew("Another move is running"));
    EXPECT_EQ(readFile(tree.videos / "b.mp4"), "video b");

    // Every held chunk goes, and the first move runs to its end.
    gate.openAll();
    ASSERT_TRUE(passUntil(rig, [&] { return videoOf(rig, 0) == "../videos/ext/a.mp4"; }));
    EXPECT_EQ(readFile(other / "a.mp4"), content);
    EXPECT_TRUE(fs::exists(other / "a.mp4.preview"));
    EXPECT_FALSE(fs::exists(tree.videos / "a.mp4"));
    EXPECT_FALSE(fs::exists(other / "b.mp4"));
}

// The scan enters every folder every 10 s; a copy it finds on its way is neither a video to make a
// sheet of nor a leftover to remove.
TEST_F(MenuDialogsCrossDeviceMove, AScanDuringTheCopyLeavesItAloneAndTheMoveThenCompletesWithItsOwnSheet)
{
    ChunkGate gate;
    MenuRig& rig = makeRig(m_fourSteps);
    const fs::path other = m_other;
    const Tree tree = treeOf(rig);
    const std::string sheet = readFile(tree.videos / "a.mp4.preview");
    ASSERT_NO_FATAL_FAILURE(startHeldMove(rig, gate));
    // The scan's output is captured so that it can be searched.
    testing::internal::CaptureStdout();
    rig.registry.mediaPool().updateVideoFilePreviews();
    const std::string scanned = testing::internal::GetCapturedStdout();
    // The scan does not name the copy as a video of ext.
    EXPECT_EQ(scanned.find("ext/a.mp4"), std::string::npos) << scanned;
    const std::vector<std::string> during = onTheOtherFileSystem();
    // The one file on the other file system is the temporary copy.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(sheetnames::isMoveCopy(during[0])) << during[0];
    std::shared_ptr<DirectoryNode> listing;
    // Polled until the listing of ext/ has been read.
    ASSERT_TRUE(waitUntil([&] { return (listing = rig.registry.mediaPool().getVideoDirectoryEntries("ext/")) != nullptr; }));
    EXPECT_TRUE(listing->entries.empty()) << "the copy is not listed, so it cannot be assigned";

    gate.openAll();
    ASSERT_TRUE(passUntil(rig, [&] { return videoOf(rig, 0) == "../videos/ext/a.mp4"; }));
    EXPECT_EQ(readFile(other / "a.mp4"), m_fourSteps);
    EXPECT_EQ(readFile(other / "a.mp4.preview"), sheet);
    EXPECT_EQ(onTheOtherFileSystem(), (std::vector<std::string>{"a.mp4", "a.mp4.preview"}));
}

TEST_F(MenuDialogsCrossDeviceMove, ExitOnTheMovesPageCancelsItAndKeepsTheSource)
{
    const std::string& content = m_fourSteps;
    ChunkGate gate;
    MenuRig& rig = makeRig(content);
    const Tree tree = treeOf(rig);
    const std::string sheet = readFile(tree.videos / "a.mp4.preview");
    ASSERT_NO_FATAL_FAILURE(startHeldMove(rig, gate));
    rig.pass();
    ASSERT_TRUE(rig.drew("0 percent"));
    // Exit on the move's page cancels the move and returns to the browser at once.
    press(rig, N::NavigationExit);
    EXPECT_EQ(rig.depth(), 2u) << "back in the browser";
    // Opening the gate lets the held worker run on, see the cancel and remove its copy.
    gate.openAll();
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("Move cancelled"); }));
    EXPECT_EQ(readFile(tree.videos / "a.mp4"), content);
    EXPECT_EQ(readFile(tree.videos / "a.mp4.preview"), sheet);
    // Nothing is left on the other file system.
    EXPECT_TRUE(onTheOtherFileSystem().empty()) << "the partial copy is removed";
    EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
}

// Each wait for the medium takes a second, as 4 MB do on a slow stick: a cancel in any way still
// ends the move within about that, where the rest of the copy would take seconds more.
TEST_F(MenuDialogsCrossDeviceMove, OnASlowMediumCancelExitAndTheEndOfTheRunTakeEffectWithinASecond)
{
    struct Case {
        const char* name;
        std::function<void(MenuRig&)> act;
        bool popup;
    };
    // Cancel and Exit both show "Move cancelled"; ending the run shows no popup.
    const Case cases[] = {
        {"Cancel on the move's page",
         [](MenuRig& rig) {
             ASSERT_TRUE(focusOn(rig, "Cancel"));
             press(rig, N::NavigationEnter);
         },
         true},
        {"Exit", [](MenuRig& rig) { press(rig, N::NavigationExit); }, true},
        {"the end of the run", [](MenuRig& rig) { rig.menu.endFileMoveNow(); }, false},
    };
    // Eight flush steps, so the whole copy would take about eight one-second waits.
    const std::string content(8 * filemoves::FLUSH_STEP, 'v');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRig& rig = makeRig(content);
        const Tree tree = treeOf(rig);
        const std::string sheet = readFile(tree.videos / "a.mp4.preview");
        std::atomic<int> waits{0};
        // Called on the move's worker, hence the atomic counter.
        rig.menu.setMoveFlushHook([&](const filemoves::FlushWait&) {
            ++waits;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        stageVideo(rig, 0, "../videos/a.mp4");
        openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
        moveTo(rig, "/ext");
        // The copy has reached its first wait for the medium.
        ASSERT_TRUE(waitUntil([&] { return waits >= 1; }));
        rig.pass();
        ASSERT_TRUE(rig.drew("Cancel"));

        // Counted in the medium's waits, which a loaded machine does not stretch: the copy stops
        // at the end of the wait under way, or of the next when the act came between two.
        const int waitsAtTheAct = waits;
        // waitsAtTheAct is read before the act, so one further wait is allowed for an act made
        // between two waits.
        c.act(rig);
        if (c.popup) {
            EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("Move cancelled"); }));
        }
        ASSERT_TRUE(passUntil(rig, [&] { return onTheOtherFileSystem().empty(); }));
        // At most one wait after the act: the copy stopped instead of running through its
        // remaining steps.
        EXPECT_LE(waits, waitsAtTheAct + 1) << "the copy went on";
        EXPECT_EQ(readFile(tree.videos / "a.mp4"), content);
        EXPECT_EQ(readFile(tree.videos / "a.mp4.preview"), sheet);
        EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
    }
}

TEST_F(MenuDialogsCrossDeviceMove, AFailedCopyRemovesItsPartialTargetAndKeepsTheSource)
{
    const std::string content = "video a" + std::string(100000, 'x');
    MenuRig& rig = makeRig(content);
    const Tree tree = treeOf(rig);
    stageVideo(rig, 0, "../videos/a.mp4");
    openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
    ASSERT_TRUE(focusOn(rig, "Move"));
    press(rig, N::NavigationEnter);
    rig.pass();
    ASSERT_TRUE(focusOn(rig, "/ext"));
    turn(rig, ValueChangeEvent::Up, 0);
    ASSERT_TRUE(focusOn(rig, "OK"));

    // The copy can write only part of the file, as on a medium that fills up.
    rlimit saved = {};
    // The current limits are saved, to be restored after the move.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG and the process is not
    // killed.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Files may grow to 4096 bytes only, so the copy of the 100,007-byte video fails partway.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    press(rig, N::NavigationEnter);
    // Kept in a variable, so the limits below are restored before the result is asserted.
    const bool failed = passUntil(rig, [&] { return rig.drew("Move failed"); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The signal's previous handling is restored as well.
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(failed);
    EXPECT_EQ(readFile(tree.videos / "a.mp4"), content);
    EXPECT_TRUE(fs::exists(tree.videos / "a.mp4.preview"));
    EXPECT_TRUE(onTheOtherFileSystem().empty()) << "the partial copy is removed";
    EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
}

// A clip still arriving over the network as it is moved: the writer's bytes stay with the source.
// No lease tells of the writer here, as on a file system that grants none (with one, the writer's
// open from the copy's own hook would wait for the copy): its writes show in the source's stamp.
TEST_F(MenuDialogsCrossDeviceMove, AMoveOfAFileStillBeingWrittenFailsAndKeepsTheSourceWithItsSlots)
{
    // Held for the whole test.
    const UrgentSignalHandler noLeases;
    // 7 + 3 × 65,536 bytes, so the copy takes more than one chunk.
    const std::string content = "video a" + std::string(3 << 16, 'x');
    MenuRig& rig = makeRig(content);
    const Tree tree = treeOf(rig);
    const fs::path source = tree.videos / "a.mp4";
    // After each chunk the source grows by "more", so its stamp changes while it is being copied.
    rig.menu.setMoveChunkHook([&] { std::ofstream(source, std::ios::binary | std::ios::app) << "more"; });
    stageVideo(rig, 0, "../videos/a.mp4");
    openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
    moveTo(rig, "/ext");
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("File still changing"); }));
    // The hook is cleared before the source is read, so no more bytes are appended.
    rig.menu.setMoveChunkHook({});
    const std::string written = readFile(source);
    EXPECT_EQ(written.substr(0, content.size()), content);
    EXPECT_GT(written.size(), content.size()) << "the source has every byte its writer gave it";
    EXPECT_TRUE(fs::exists(tree.videos / "a.mp4.preview"));
    EXPECT_TRUE(onTheOtherFileSystem().empty()) << "the copy is removed";
    EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
}

// A download that stalls with the file open: the move is refused before anything is copied, and
// what the writer writes later is in the file.
TEST_F(MenuDialogsCrossDeviceMove, AMoveOfAFileAWriterHoldsOpenFailsAtOnceAndKeepsTheSourceWithItsSlots)
{
    const std::string content = "video a" + std::string(3 << 16, 'x');
    MenuRig& rig = makeRig(content);
    const Tree tree = treeOf(rig);
    const fs::path source = tree.videos / "a.mp4";
    // Skipped on a file system that grants no leases, since the refusal this test checks rests on
    // one.
    if (!grantsLeases(source))
        GTEST_SKIP() << "the media tree's file system grants no leases";
    // Held open for writing across the move, as a stalled download would be.
    const platform::UniqueFd writer(::open(source.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    std::atomic<int> chunks{0};
    rig.menu.setMoveChunkHook([&] { ++chunks; });
    stageVideo(rig, 0, "../videos/a.mp4");
    openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
    moveTo(rig, "/ext");
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("File still changing"); }));
    rig.menu.setMoveChunkHook({});
    // No chunk copied: the move was refused before the copy began.
    EXPECT_EQ(chunks, 0) << "nothing copied";
    EXPECT_EQ(readFile(source), content);
    EXPECT_TRUE(fs::exists(tree.videos / "a.mp4.preview"));
    EXPECT_TRUE(onTheOtherFileSystem().empty());
    EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
    // The writer still writes after the refusal, and its bytes end up in the source.
    ASSERT_EQ(::write(writer.get(), "more", 4), 4);
    EXPECT_EQ(readFile(source), content + "more") << "the writer's bytes are in the file";
}

TEST_F(MenuDialogsCrossDeviceMove, AMediumWithoutRoomForTheVideoRefusesTheMoveAndCopiesNothing)
{
    // 2 MiB of video against a 1 MiB file system.
    const std::string content(2 << 20, 'v');
    MenuRig& rig = makeRig(content, 1 << 20);
    // A plain folder has no size of its own to run out of, so the case needs a real mount.
    if (!m_ext->mounted())
        GTEST_SKIP() << "no file system of a chosen size could be mounted";
    const Tree tree = treeOf(rig);
    int chunks = 0;
    rig.menu.setMoveChunkHook([&] { ++chunks; });
    stageVideo(rig, 0, "../videos/a.mp4");
    openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
    moveTo(rig, "/ext");
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("No room there"); }));
    // Refused before copying: no chunk ran.
    EXPECT_EQ(chunks, 0);
    EXPECT_TRUE(onTheOtherFileSystem().empty());
    EXPECT_EQ(readFile(tree.videos / "a.mp4"), content);
    EXPECT_TRUE(fs::exists(tree.videos / "a.mp4.preview"));
    EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
}

// The sheet is made from the video: it never holds the video's move back, and the scan makes a
// new one where it could not follow.
TEST_F(MenuDialogsCrossDeviceMove, WhenTheSheetCannotFollowTheVideosMoveStandsAndTheSourcesSheetGoes)
{
    struct Case {
        const char* name;
        // The size of the other file system: room for the video and what more.
        bool roomForTheSheet;
        std::function<void(const fs::path& other)> before;
        // What is at the target's sheet name afterwards: the moved sheet, or the test's own.
        std::function<void(const fs::path& sheet, const std::string& moved)> check;
    };
    // 1 MiB, that is 256 pages of 4096 bytes.
    const std::string content(1 << 20, 'v');
    const Case cases[] = {
        {"no room for the sheet", false, {},
         [](const fs::path& sheet, const std::string&) { EXPECT_FALSE(fs::exists(sheet)); }},
        {"an orphan sheet at the target", true,
         [](const fs::path& other) { writeFile(other / "a.mp4.preview", "the sheet of a video gone"); },
         [](const fs::path& sheet, const std::string& moved) { EXPECT_EQ(readFile(sheet), moved); }},
        {"a folder of the sheet's name", true, [](const fs::path& other) { fs::create_directory(other / "a.mp4.preview"); },
         [](const fs::path& sheet, const std::string&) { EXPECT_TRUE(fs::is_directory(sheet)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // tmpfs counts pages: the video's, and one more, which the sheet does not fit.
        const std::uint64_t videoPages = (content.size() + 4095) / 4096;
        // With no room, 256 + 1 pages; with room, 256 + 1024 pages = 1280 × 4096 bytes.
        MenuRig& rig = makeRig(content, (videoPages + (c.roomForTheSheet ? 1024 : 1)) * 4096);
        // Only the no-room case depends on the file system's size; the other cases also run on a
        // plain folder.
        if (!c.roomForTheSheet && !m_ext->mounted())
            continue;
        const Tree tree = treeOf(rig);
        const std::string sheet = readFile(tree.videos / "a.mp4.preview");
        // More than two pages, so the sheet cannot fit into the single spare page.
        ASSERT_GT(sheet.size(), 8192u);
        if (c.before)
            c.before(m_other);
        stageVideo(rig, 0, "../videos/a.mp4");
        openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
        testing::internal::CaptureStdout();
        moveTo(rig, "/ext");
        // The output is read before the ASSERT, so a failure message can show it.
        const bool moved = passUntil(rig, [&] { return videoOf(rig, 0) == "../videos/ext/a.mp4"; });
        const std::string output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(moved) << output;
        EXPECT_FALSE(rig.drew("Move failed"));
        EXPECT_EQ(readFile(m_other / "a.mp4"), content);
        EXPECT_FALSE(fs::exists(tree.videos / "a.mp4")) << "never copied back";
        EXPECT_FALSE(fs::exists(tree.videos / "a.mp4.preview")) << "no sheet without its video";
        // Each case checks what is at the target's sheet name in its own way.
        c.check(m_other / "a.mp4.preview", sheet);
        // No temporary copy is left on the other file system.
        for (const std::string& name : onTheOtherFileSystem())
            EXPECT_FALSE(sheetnames::isMoveCopy(name)) << "a temporary is left: " << name;
    }
}

// The files of a listing, as the browser shows them, once the listing is read again.
std::vector<std::string> listedFiles(MenuRig& rig, const std::string& folder)
{
    std::shared_ptr<DirectoryNode> listing;
    // "<no listing>" when the listing is not read in time, so the mismatch shows in the
    // comparison.
    if (!waitUntil([&] { return (listing = rig.registry.mediaPool().getVideoDirectoryEntries(folder)) != nullptr; }))
        return {"<no listing>"};
    std::vector<std::string> names;
    // Folders are skipped; only file names are kept, in listing order.
    for (const DirectoryEntry& entry : listing->entries)
        if (!entry.isDir)
            names.push_back(entry.name);
    return names;
}

// A clip a link puts in the library, moved to another medium: the link moves itself, and the
// listings show it once, where it went; or it stays, where its text would lead elsewhere from
// there, and the log says why. The file the link leads to stays where it is.
TEST_F(MenuDialogsCrossDeviceMove, ALinkMovesItselfOrStaysAndTheListingsAndTheLogSayWhich)
{
    struct Case {
        const char* name;
        bool byWholePath;
    };
    const Case cases[] = {{"a link by the clip's whole path", true}, {"a link by a name beside it", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRig& rig = makeRig("video a");
        const Tree tree = treeOf(rig);
        // An absolute, resolved path outside the media trees.
        const fs::path clip = fs::canonical(rig.root.path()) / "elsewhere" / "clip.mp4";
        fs::create_directories(clip.parent_path());
        writeFile(clip, "the clip");
        // a.mp4 is replaced by a link whose text is either the clip's whole path or the name
        // "b.mp4".
        fs::remove(tree.videos / "a.mp4");
        // "b.mp4" is read relative to the link's folder, so from ext it would lead to ext/b.mp4, a
        // different file.
        const fs::path text = c.byWholePath ? clip : fs::path("b.mp4");
        fs::create_symlink(text, tree.videos / "a.mp4");
        stageVideo(rig, 0, "../videos/a.mp4");
        openFileManager(rig, "MEDIA", "a.mp4", ROW_LINKED_A);
        testing::internal::CaptureStdout();
        moveTo(rig, "/ext");
        // The moved link ends when the slot follows it; the refused link ends when its popup is
        // drawn.
        const bool ended = passUntil(rig, [&] {
            return c.byWholePath ? videoOf(rig, 0) == "../videos/ext/a.mp4" : rig.drew("Link would break");
        });
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended) << log;
        EXPECT_EQ(readFile(clip), "the clip");
        if (c.byWholePath) {
            // The link itself is moved, with its text unchanged, while the clip stays where it is.
            ASSERT_TRUE(fs::is_symlink(m_other / "a.mp4"));
            EXPECT_EQ(fs::read_symlink(m_other / "a.mp4"), clip);
            EXPECT_FALSE(fs::exists(fs::symlink_status(tree.videos / "a.mp4")));
            EXPECT_EQ(onTheOtherFileSystem(), (std::vector<std::string>{"a.mp4", "a.mp4.preview"}));
            // Each listing shows the link once: it is gone from the root and appears under ext.
            EXPECT_EQ(listedFiles(rig, ""), std::vector<std::string>{"b.mp4"});
            EXPECT_EQ(listedFiles(rig, "ext/"), std::vector<std::string>{"a.mp4"});
            EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        } else {
            EXPECT_EQ(fs::read_symlink(tree.videos / "a.mp4"), text);
            EXPECT_TRUE(fs::exists(tree.videos / "a.mp4.preview"));
            EXPECT_TRUE(onTheOtherFileSystem().empty());
            // The link stays at the root and nothing reaches ext.
            EXPECT_EQ(listedFiles(rig, ""), (std::vector<std::string>{"a.mp4", "b.mp4"}));
            EXPECT_EQ(listedFiles(rig, "ext/"), std::vector<std::string>{});
            // The log gives the reason for the refusal along with the link's path.
            EXPECT_NE(log.find("Link would break: ../videos/a.mp4: the link would not lead to its file from there"),
                      std::string::npos)
                << log;
            EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
        }
    }
}

// videos/ext as the same file system mounted a second time (a bind mount, in a mount namespace of
// the test's own): one device number on both sides, and Linux refuses to rename from one to the
// other. Where the kernel lets no namespace or mount be made, the tests say so and skip.
class MenuDialogsMoveAcrossMounts : public ::testing::Test {
protected:
    // The media tree with a.mp4 holding four of the copy's steps, and videos/ext showing elsewhere/,
    // a folder beside the tree.
    void SetUp() override
    {
        // m_mounts.refusal() gives the kernel's reason.
        if (!makeRig())
            GTEST_SKIP() << "no second mount of the media tree's file system: " << m_mounts.refusal();
    }

    // False, with the kernel's refusal in m_mounts, when the folder cannot be bound.
    bool makeRig()
    {
        // No mount namespace of the test's own, so nothing can be bound.
        if (!m_mounts.entered())
            return false;
        m_rig = std::make_unique<MenuRig>(Logo::Rgb, [&](const fs::path& work) {
            layOutMediaTree(work);
            writeFile(work / ".." / "videos" / "a.mp4", m_content);
        });
        // Resolved paths, so the bind and the checks name the same folders.
        m_videos = fs::canonical(treeOf(*m_rig).videos);
        m_elsewhere = m_videos.parent_path() / "elsewhere";
        fs::create_directory(m_elsewhere);
        // elsewhere/ is shown at videos/ext, so a file moved into ext lands in elsewhere/.
        return m_mounts.bind(m_elsewhere, m_videos / "ext");
    }

    // The move of a.mp4 to /ext, its copy held after the first chunk on a worker.
    void startHeldMove(ChunkGate& gate)
    {
        MenuRig& rig = *m_rig;
        std::error_code error;
        // Both sides report one device number, so that number alone does not show that the rename
        // would fail.
        ASSERT_TRUE(filemoves::onOneFileSystem(m_videos, m_videos / "ext", error)) << "one device number";
        writeFile(m_videos / "probe", "");
        // Linux refuses a rename across two mount points with EXDEV, even when they show the same
        // file system.
        ASSERT_NE(::rename((m_videos / "probe").c_str(), (m_videos / "ext" / "probe").c_str()), 0);
        EXPECT_EQ(errno, EXDEV) << "a rename between the two mounts is refused";
        fs::remove(m_videos / "probe");
        // The sheet is read before the move, for the comparisons after it.
        m_sheet = readFile(m_videos / "a.mp4.preview");
        rig.menu.setMoveChunkHook(gate.hook());
        stageVideo(rig, 0, "../videos/a.mp4");
        // Rows: "> New Folder", ext, live, a.mp4, b.mp4.
        openFileManager(rig, "MEDIA", "a.mp4", 3);
        moveTo(rig, "/ext");
        // The gate's hook is reached only if the move's worker runs the copy.
        ASSERT_TRUE(gate.waitForChunk(1)) << "the copy is not run by the move's worker";
        // Three frames pass while the first chunk is held, each showing the progress and a Cancel
        // button.
        for (int pass = 0; pass < 3; ++pass) {
            rig.pass();
            EXPECT_TRUE(rig.drew("0 percent")) << "the move's progress, while the menu goes on";
            EXPECT_TRUE(rig.drew("Cancel"));
        }
        EXPECT_EQ(rig.depth(), 3u) << "the move's page over the browser";
        EXPECT_EQ(readFile(m_videos / "a.mp4"), m_content) << "the source stays until the copy is whole";
        EXPECT_FALSE(fs::exists(m_elsewhere / "a.mp4"));
        EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
    }

    std::vector<std::string> elsewhere() const { return namesIn(m_elsewhere); }

    const std::string m_content = std::string(4 * filemoves::FLUSH_STEP, 'v');
    // Made once the namespace is entered, so that the rig's threads share it; declared before
    // the mounts, so that they are unmounted before the rig's tree goes.
    std::unique_ptr<MenuRig> m_rig;
    PrivateMounts m_mounts;
    fs::path m_videos;
    fs::path m_elsewhere;
    std::string m_sheet;
};

TEST_F(MenuDialogsMoveAcrossMounts, TheCopyRunsAsAMoveWithItsProgressAndItsCancelKeepsTheSource)
{
    ChunkGate gate;
    // The move is held after its first chunk.
    ASSERT_NO_FATAL_FAILURE(startHeldMove(gate));
    MenuRig& rig = *m_rig;
    ASSERT_TRUE(focusOn(rig, "Cancel"));
    press(rig, N::NavigationEnter);
    // Opened after Cancel, so the held copy resumes only to be stopped.
    gate.openAll();
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("Move cancelled"); }));
    EXPECT_EQ(rig.depth(), 2u) << "back in the browser";
    EXPECT_EQ(readFile(m_videos / "a.mp4"), m_content);
    EXPECT_EQ(readFile(m_videos / "a.mp4.preview"), m_sheet);
    EXPECT_TRUE(elsewhere().empty()) << "the partial copy is removed";
    EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4");
}

TEST_F(MenuDialogsMoveAcrossMounts, TheCopyRunsAsAMoveWithItsProgressToItsEndAndTheSlotsFollow)
{
    ChunkGate gate;
    ASSERT_NO_FATAL_FAILURE(startHeldMove(gate));
    MenuRig& rig = *m_rig;
    // With nothing held, the copy runs through to the end.
    gate.openAll();
    ASSERT_TRUE(passUntil(rig, [&] { return videoOf(rig, 0) == "../videos/ext/a.mp4"; }));
    EXPECT_EQ(readFile(m_elsewhere / "a.mp4"), m_content);
    EXPECT_EQ(readFile(m_elsewhere / "a.mp4.preview"), m_sheet);
    EXPECT_EQ(elsewhere(), (std::vector<std::string>{"a.mp4", "a.mp4.preview"}));
    EXPECT_FALSE(fs::exists(m_videos / "a.mp4"));
    EXPECT_FALSE(fs::exists(m_videos / "a.mp4.preview"));
}

TEST(MenuDialogsTest, AShaderFileMovesWithinTheShaderTree)
{
    MenuRig rig(Logo::Rgb, [](const fs::path& work) {
        layOutMediaTree(work);
        fs::create_directories(work / ".." / "shaders" / "generative" / "sub");
    });
    const Tree tree = treeOf(rig);
    stageShader(rig, 0, "../shaders/generative/s.frag");
    // Rows: sub, s.
    openFileManager(rig, "SHADER", "s", 1);
    // Row 1 is "s"; the folder "sub" is row 0.
    ASSERT_TRUE(focusOn(rig, "Move"));
    press(rig, N::NavigationEnter);
    rig.pass();
    EXPECT_TRUE(rig.drew("/"));
    EXPECT_TRUE(rig.drew("/sub"));
    // Only folders of the shader tree are offered.
    EXPECT_FALSE(rig.drew("/live")) << "the video tree is not offered for a shader";
    // The dialog is left here, so moveTo reopens it from the file manager.
    press(rig, N::NavigationExit);
    rig.pass();

    moveTo(rig, "/sub");
    EXPECT_EQ(readFile(tree.shaders / "sub" / "s.frag"), "shader s");
    EXPECT_FALSE(fs::exists(tree.shaders / "s.frag"));
    EXPECT_EQ(shaderOf(rig, 0), "../shaders/generative/sub/s.frag");
    EXPECT_EQ(readFile(tree.videos / "a.mp4"), "video a");
}

TEST(MenuDialogsTest, DeleteRemovesTheFileWithItsSheetAndNothingElseAndCancelKeepsIt)
{
    struct Case {
        const char* name;
        std::string chooser;
        std::string label;
        int row;
        std::string answer;
        std::vector<std::string> gone;
        size_t depthAfter;
        std::function<void(const Tree&)> whileOpen;
        std::string popup;
    };
    // OK returns to the browser at depth 2, while Cancel stays in the file manager at depth 3.
    // When the video is already gone, only its sheet is removed and "File already gone" is shown.
    const std::vector<Case> cases = {
        {"a video with its sheet", "MEDIA", "a.mp4", ROW_A, "OK", {"videos/a.mp4", "videos/a.mp4.preview"}, 2, {}, ""},
        {"a video without a sheet", "MEDIA", "b.mp4", ROW_B, "OK", {"videos/b.mp4"}, 2, {}, ""},
        {"a shader file", "SHADER", "s", 0, "OK", {"shaders/generative/s.frag"}, 2, {}, ""},
        {"cancelled", "MEDIA", "a.mp4", ROW_A, "Cancel", {}, 3, {}, ""},
        {"a video removed behind the menu's back", "MEDIA", "a.mp4", ROW_A, "OK", {"videos/a.mp4.preview"}, 2,
         [](const Tree& t) { fs::remove(t.videos / "a.mp4"); }, "File already gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRig rig(Logo::Rgb, layOutMediaTree);
        stageVideo(rig, 0, "../videos/a.mp4");
        openFileManager(rig, c.chooser, c.label, c.row);
        ASSERT_TRUE(focusOn(rig, "Delete"));
        press(rig, N::NavigationEnter);
        rig.pass();
        EXPECT_TRUE(rig.drew("Are you sure?"));
        // Run while the confirmation is open, behind the menu's back.
        if (c.whileOpen)
            c.whileOpen(treeOf(rig));
        // The expected tree is the tree as it is now, minus the paths the case expects to be
        // removed.
        std::vector<std::string> left = mediaTree(rig);
        std::erase_if(left, [&](const std::string& path) { return std::ranges::count(c.gone, path) > 0; });
        ASSERT_TRUE(focusOn(rig, c.answer));
        press(rig, N::NavigationEnter);
        rig.pass();
        EXPECT_EQ(rig.depth(), c.depthAfter);
        EXPECT_EQ(mediaTree(rig), left) << "what is gone, and nothing else";
        if (!c.popup.empty()) {
            EXPECT_TRUE(rig.drew(c.popup));
        }
        // No case shows either failure popup.
        for (const char* failure : {"Delete failed", "Preview not deleted"})
            EXPECT_FALSE(rig.drew(failure)) << failure;
        // Deleting a file leaves the slots that name it as they are.
        EXPECT_EQ(videoOf(rig, 0), "../videos/a.mp4") << "slots keep their configuration";
    }
}

TEST(MenuDialogsTest, AssignGoesToTheSlotTheFileManagerWasOpenedFor)
{
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    InputMappings& mappings = rig.registry.inputMappings();
    stageVideo(rig, 3, "../videos/a.mp4");
    // The file manager is opened while slot 3 is focused.
    mappings.setFocusedMediaSlot(3);
    openFileManager(rig, "MEDIA", "b.mp4", ROW_B);
    // The focus moves after the file manager is open; the assignment still goes to slot 3, which
    // the page titles "A4".
    mappings.setFocusedMediaSlot(8);
    rig.pass();
    EXPECT_TRUE(rig.drew("Assign to A4")) << "the slot the assignment goes to";
    ASSERT_TRUE(focusOn(rig, "Assign to A4"));
    press(rig, N::NavigationEnter);
    const VideoInputConfig* assigned = mappings.getVideoInputConfig(3, false);
    ASSERT_NE(assigned, nullptr);
    EXPECT_EQ(assigned->fileName, "../videos/b.mp4");
    // The plane is kept, but the loop mode returns to the default, and changed is set: a new
    // configuration replaces the staged one.
    EXPECT_EQ(assigned->planeId, 1) << "the slot keeps its plane";
    EXPECT_EQ(assigned->loopMode, VideoInputConfig().loopMode);
    EXPECT_TRUE(assigned->changed);
    // The newly focused slot gets nothing.
    EXPECT_EQ(mappings.getInputConfig(8, false), nullptr);
    EXPECT_EQ(rig.depth(), 2u);
}

namespace {

// "> New Folder" of the video root, with the dialog's text edited into name (unless empty).
void newFolder(MenuRig& rig, const std::string& name)
{
    // Row 0 is "> New Folder"; the wait for "  > live" shows that the listing is in.
    openBrowser(rig, "MEDIA", "  > live", 0);
    press(rig, N::NavigationEnter);
    rig.pass();
    ASSERT_TRUE(rig.drew("New Folder"));
    // The dialog's text starts as "noname".
    ASSERT_TRUE(rig.drew("noname"));
    if (!name.empty())
        typeText(rig, "noname", name);
    ASSERT_TRUE(focusOn(rig, "OK"));
    press(rig, N::NavigationEnter);
    rig.pass();
}

} // namespace

TEST(MenuDialogsTest, NewFolderIsMadeAtTheVideoRootAndListedAtOnce)
{
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    // With the text left as it was, the folder is made as "noname".
    newFolder(rig, "");
    EXPECT_TRUE(fs::is_directory(treeOf(rig).videos / "noname"));
    EXPECT_EQ(rig.depth(), 2u);
    // The new folder is listed without the browser being left.
    EXPECT_TRUE(passUntil(rig, [&] { return rig.drew("  > noname"); }));
}

TEST(MenuDialogsTest, NewFolderRefusesTakenAndImproperNamesAndAMissingRootWithAPopup)
{
    struct Case {
        const char* name;
        std::string folder;
        std::string popup;
        std::function<void(const Tree&)> before;
    };
    // Each case ends with a popup and a tree unchanged from the snapshot taken just before OK.
    const std::vector<Case> cases = {
        {"a folder of that name", "live", "Name already taken", {}},
        {"a file of that name", "b.mp4", "Name already taken", {}},
        {"the root itself", ".", "Invalid name", {}},
        {"the folder above", "..", "Invalid name", {}},
        {"a sheet name", "x.preview", "Invalid name", {}},
        {"a name a sheet is written under", ".tarsel-sheet-a8kz3q", "Invalid name", {}},
        {"a name of the copies' prefix", ".tarsel-move-notes", "Invalid name", {}},
        {"the video folder gone", "", "Could not create folder",
         [](const Tree& t) { fs::rename(t.videos, t.videos.parent_path() / "videos-away"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRig rig(Logo::Rgb, layOutMediaTree);
        const Tree tree = treeOf(rig);
        openBrowser(rig, "MEDIA", "  > live", 0);
        press(rig, N::NavigationEnter);
        rig.pass();
        // When the video folder is renamed away, creating the folder fails with "Could not create
        // folder".
        if (c.before)
            c.before(tree);
        const std::vector<std::string> files = mediaTree(rig);
        if (!c.folder.empty())
            typeText(rig, "noname", c.folder);
        ASSERT_TRUE(focusOn(rig, "OK"));
        press(rig, N::NavigationEnter);
        rig.pass();
        EXPECT_TRUE(rig.drew(c.popup));
        EXPECT_EQ(mediaTree(rig), files);
        // b.mp4 is read from wherever the video folder is now.
        EXPECT_EQ(readFile(rig.root.path() / (c.before ? "videos-away" : "videos") / "b.mp4"), "video b");
    }
}

TEST(MenuDialogsTest, TheTextEditorTakesTheEncodersOnlyOnItsOwnRow)
{
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    const Tree tree = treeOf(rig);
    openBrowser(rig, "MEDIA", "  > live", 0);
    press(rig, N::NavigationEnter);
    rig.pass();
    // Encoder 1 on the editor's row steps the letter under the cursor: "noname" becomes "ooname".
    turn(rig, ValueChangeEvent::Up, 1);
    rig.pass();
    EXPECT_TRUE(rig.drew("ooname")) << "on its row the editor changes the text";
    EXPECT_EQ(rig.depth(), 3u) << "and OK does not fire";
    ASSERT_TRUE(focusOn(rig, "OK"));
    // On the OK row, encoder 1 changes no text; encoder 0 fires OK.
    turn(rig, ValueChangeEvent::Up, 1);
    turn(rig, ValueChangeEvent::Up, 0);
    EXPECT_EQ(rig.depth(), 2u) << "the encoder fires OK";
    // The folder is made as "ooname"; the second turn of encoder 1 did not reach the text.
    EXPECT_TRUE(fs::is_directory(tree.videos / "ooname")) << "and the editor keeps the text away from its row";
    EXPECT_FALSE(fs::exists(tree.videos / "poname"));
}

TEST(MenuDialogsTest, AListLongerThanItsDialogScrollsInsideTheBox)
{
    MenuRig rig(Logo::Rgb, [](const fs::path& work) {
        layOutMediaTree(work);
        // Sixteen folders, live/aaa to live/ppp, make the list longer than the box.
        for (char name = 'a'; name <= 'p'; ++name)
            fs::create_directories(work / ".." / "videos" / "live" / std::string(3, name));
    });
    openFileManager(rig, "MEDIA", "a.mp4", ROW_A);
    ASSERT_TRUE(focusOn(rig, "Move"));
    press(rig, N::NavigationEnter);
    rig.pass();
    // The last folder, then the buttons below it, each focused in turn.
    for (const std::string& last : {std::string("/live/ppp"), std::string("OK"), std::string("Cancel")}) {
        SCOPED_TRACE(last);
        ASSERT_TRUE(focusOn(rig, last));
        const DrawnText& focused = *std::find_if(rig.texts.begin(), rig.texts.end(),
                                                 [&](const DrawnText& t) { return t.text == last; });
        // The box ends at y = 220, and no row may reach past it.
        EXPECT_LE(focused.pos.y + focused.style.lineHeight, 220) << "the focused entry is inside the box";
        for (const DrawnText& text : rig.texts) {
            EXPECT_LE(text.pos.y + text.style.lineHeight, 220) << text.text;
            if (text.text != "Move" && text.text != "a.mp4") {
                // Rows scrolled up stay below y = 75, clear of the title and the subtitle.
                EXPECT_GE(text.pos.y, 75) << text.text << ": entries scrolled up leave the title and subtitle clear";
            }
        }
    }
}

TEST(MenuDialogsTest, ADialogStartsEachFrameFromThePageBelowWithoutWhatWasDrawnOverIt)
{
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    openBrowser(rig, "MEDIA", "a.mp4", ROW_A);
    // The bank change draws a strip at y 221 to 239 over the browser.
    rig.bus.publish(BankChangeEvent(2));
    rig.pass();
    press(rig, N::NavigationEnter);
    // The strip's area holds black, but is not all black, while the strip is shown.
    EXPECT_GT(rig.count({0, 221}, {320, 19}, COLOR::BLACK), 0);
    EXPECT_LT(rig.count({0, 221}, {320, 19}, COLOR::BLACK), 320 * 19) << "the bank strip was drawn over the browser";
    rig.pass();
    ASSERT_EQ(rig.depth(), 3u);
    // The clock is set to one second, and two frames follow, before the strip's area is checked.
    rig.clock.set(std::chrono::seconds(1));
    rig.pass();
    rig.pass();
    EXPECT_TRUE(rig.drew("Rename")) << "the file manager";
    // All 320 × 19 pixels are black again: the dialog redrew the page below without the strip.
    EXPECT_EQ(rig.count({0, 221}, {320, 19}, COLOR::BLACK), 320 * 19) << "no leftover of the bank strip";
    // The browser's white titles still show under the dialog.
    EXPECT_GT(rig.count({0, 0}, {320, 20}, COLOR::WHITE), 0) << "the browser's titles are still there";
}

TEST(MenuDialogsTest, PagesOfTheSourceMenuMatchTheirGoldenPictures)
{
    MenuRig rig(Logo::Rgb, layOutMediaTree);
    stageVideo(rig, 0, "../videos/a.mp4");
    // Slot 17 shares a.mp4 with slot 0, and slot 3 holds b.mp4.
    stageVideo(rig, 17, "../videos/a.mp4");
    stageVideo(rig, 3, "../videos/b.mp4");
    rig.registry.inputMappings().setFocusedMediaSlot(0);
    // Two presses of edit 0, then a further frame, before the source page is compared.
    rig.pressEdit(0);
    rig.pass();
    rig.pressEdit(0);
    rig.pass();
    rig.pass();
    EXPECT_TRUE(matchesGolden(rig.renderer, "menu-source"));

    rig.pressEdit(0);
    rig.pass();
    const glm::ivec2 centre(240, 120);
    // Passes until the focus is on a.mp4 and the pixel at (240, 120) shows the sheet's first tile.
    ASSERT_TRUE(passUntil(rig, [&] {
        return *rig.focusOfLast() == ROW_A && rig.pixel(centre) == contactSheetTileColor(0, 100);
    })) << "the focus on a.mp4 and its preview";
    // The preview plays on from its first tile: the frames are counted from the one that showed it.
    for (int frame = 0; frame < 5; ++frame)
        rig.pass();
    EXPECT_TRUE(matchesGolden(rig.renderer, "menu-video-browser"));

    press(rig, N::NavigationEnter);
    rig.pass();
    EXPECT_TRUE(matchesGolden(rig.renderer, "menu-file-manager"));

    ASSERT_TRUE(focusOn(rig, "Rename"));
    press(rig, N::NavigationEnter);
    rig.pass();
    EXPECT_TRUE(matchesGolden(rig.renderer, "menu-rename-dialog"));
}

// A file whose name leaves no room for a sheet has none: its actions work on the file alone.
TEST(MenuDialogsTest, AFileWithTheLongestNameIsRenamedMovedAndDeletedAlone)
{
    // 251 + 4 = 255 bytes. The renamed name has the same length and differs only in its first
    // character.
    const std::string longest = std::string(251, 'c') + ".mp4";
    std::string renamed = longest;
    renamed.front() = 'd';
    // The label the browser shows for it: the first 10 characters, "..", then the last 6 'c' and
    // ".mp4".
    const std::string label = std::string(10, 'c') + ".." + std::string(6, 'c') + ".mp4";
    // Rows of the video root: "> New Folder", live, a.mp4, b.mp4, the long name.
    constexpr int ROW_LONGEST = 4;
    struct Case {
        const char* name;
        std::function<void(MenuRig&)> act;
        std::string failure;
        std::vector<std::string> after;
    };
    // Each case checks that its failure popup is not shown, and that the file alone, with no
    // sheet, ends up where expected or is gone.
    const std::vector<Case> cases = {
        {"renamed to another name of 255 bytes", [&](MenuRig& rig) { rename(rig, longest, renamed); }, "Rename failed",
         {"videos/" + renamed}},
        {"moved", [](MenuRig& rig) { moveTo(rig, "/live"); }, "Move failed", {"videos/live/" + longest}},
        {"deleted",
         [](MenuRig& rig) {
             ASSERT_TRUE(focusOn(rig, "Delete"));
             press(rig, N::NavigationEnter);
             rig.pass();
             ASSERT_TRUE(focusOn(rig, "OK"));
             press(rig, N::NavigationEnter);
         },
         "Preview not deleted", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The longest name is written in the rig's setup, beside the usual media tree.
        MenuRig rig(Logo::Rgb, [&](const fs::path& work) {
            layOutMediaTree(work);
            writeFile(work / ".." / "videos" / longest, "video c");
        });
        const Tree tree = treeOf(rig);
        // The expected tree is the tree now, without the long file and with the case's result
        // paths, sorted to match mediaTree().
        std::vector<std::string> expected = mediaTree(rig);
        std::erase(expected, "videos/" + longest);
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        std::sort(expected.begin(), expected.end());
        // The long file is row 4, after "> New Folder", live, a.mp4 and b.mp4.
        openBrowser(rig, "MEDIA", label, ROW_LONGEST);
        press(rig, N::NavigationEnter);
        rig.pass();
        ASSERT_EQ(rig.depth(), 3u);

        c.act(rig);
        rig.pass();
        EXPECT_FALSE(rig.drew(c.failure));
        EXPECT_EQ(mediaTree(rig), expected);
        // Each moved or renamed file keeps its content.
        for (const std::string& path : c.after)
            EXPECT_EQ(readFile(rig.root.path() / path), "video c") << path;
    }
}

TEST(MenuDialogsTest, ALongFileNameIsShortenedToTheDialogBoxKeepingBothEnds)
{
    // A 60-byte name, too long for the dialog box.
    const std::string name = "festival-opening-night-main-stage-camera-two-final-cut-4.mp4";
    ASSERT_EQ(name.size(), 60u);
    MenuRig rig(Logo::Rgb, [&](const fs::path& work) {
        layOutMediaTree(work);
        writeFile(work / ".." / "videos" / name, "video f");
    });
    // Rows of the video root: "> New Folder", live, a.mp4, b.mp4, the long name.
    openBrowser(rig, "MEDIA", "festival-o..-cut-4.mp4", 4);
    // Enter on the row opens the file manager at depth 3.
    press(rig, N::NavigationEnter);
    rig.pass();
    ASSERT_EQ(rig.depth(), 3u);
    // Left-aligned from x = 30 and ending 10 pixels inside the box's right border at x = 300.
    const auto expectShortenedInBox = [&](const DrawnText& drawn) {
        // The label is cut with "..": the browser shows "festival-o..-cut-4.mp4", 10 characters on
        // each side.
        const size_t dots = drawn.text.find("..");
        ASSERT_NE(dots, std::string::npos) << drawn.text;
        EXPECT_EQ(drawn.pos.x, 30);
        EXPECT_LE(drawn.pos.x + rig.renderer.getTextWidth(drawn.text, drawn.style), 290) << drawn.text;
        // At least 8 characters are kept from the start of the name.
        EXPECT_GE(dots, 8u) << drawn.text << ": the start stays recognisable";
        EXPECT_EQ(name.substr(0, dots), drawn.text.substr(0, dots));
        const std::string end = drawn.text.substr(dots + 2);
        // The end is kept as long as the start, and both are copied verbatim from the name.
        EXPECT_EQ(end.size(), dots) << "as much of the end as of the start";
        EXPECT_EQ(name.substr(name.size() - end.size()), end);
    };
    // The file manager's title is its first text.
    expectShortenedInBox(rig.texts.at(0));

    ASSERT_TRUE(focusOn(rig, "Delete"));
    press(rig, N::NavigationEnter);
    rig.pass();
    ASSERT_EQ(rig.textList().at(0), "Delete");
    // In the delete dialog, the name follows the "Delete" title.
    expectShortenedInBox(rig.texts.at(1));
    EXPECT_TRUE(matchesGolden(rig.renderer, "menu-delete-long-name"));
}
