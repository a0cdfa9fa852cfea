// ctest-labels: threads
// ctest-serial: MediaPoolTest.TheWatcherChecksTheShaderFilesItFindsBeforeTheyAreUsed:MediaPoolTest.TheScanQueuesTheShaderChecksAndMakesTheSheetsWithoutWaitingForThem
#include "MediaPool.h"

#include "FileMoves.h"
#include "SheetNames.h"
#include "TemporaryRecord.h"
#include "platform/Process.h"
#include "platform/RegularFile.h"
#include "support/CheckResidence.h"
#include "support/FifoRelease.h"
#include "support/HangingPreviewTool.h"
#include "support/KilledRun.h"
#include "support/MacroBombs.h"
#include "support/MediaShapes.h"
#include "support/Mp4Boxes.h"
#include "support/OtherFileSystem.h"
#include "support/PeakMemory.h"
#include "support/ProcessProbe.h"
#include "support/TempDir.h"
#include "support/TestClips.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr unsigned char BACKGROUND[3] = {250, 0, 250};

// A pool whose checks, and unless told otherwise its tool, end only at a hang's backstop: on a
// loaded machine a sheet or a verdict takes what it takes.
class PatientPool : public MediaPool {
public:
    explicit PatientPool(std::chrono::milliseconds toolLimit = HANG_BACKSTOP, Watcher watcher = Watcher::NotStarted,
                         const std::string& mediaChecker = MediaCheck::programBesideThisOne(),
                         const std::string& shaderChecker = ShaderCheck::programBesideThisOne())
        : MediaPool(watcher, toolLimit, shaderChecker, mediaChecker, MediaCheck::VERDICT_FILE,
                    MediaCheck::Limits{.backstop = HANG_BACKSTOP}, ShaderCheck::Limits{.backstop = HANG_BACKSTOP})
    {
    }
};

// One real HEVC clip with sound, 256x144 and one second long, made once for all tests.
class MediaPoolTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_clipDir = std::make_unique<TempDir>();
        const auto clip = (*s_clipDir / "clip.mp4").string();
        const auto result = platform::runProcess(
            {"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=256x144:rate=25:duration=1", "-f", "lavfi",
             "-i", "sine=frequency=440:duration=1", "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
             "log-level=error", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip},
            (*s_clipDir / "ffmpeg.txt").string());
        s_clip = result.exitStatus == 0 ? clip : "";
    }

    static void TearDownTestSuite() { s_clipDir.reset(); }

    void SetUp() override
    {
        ASSERT_FALSE(s_clip.empty()) << "the test clip could not be made";
        m_work = m_root.makeRuntimeTree();
        m_videos = m_root / "videos";
        const std::vector<unsigned char> pixels = background(160, 160);
        ASSERT_TRUE(stbi_write_png((m_work / "media" / "preview-bg.png").c_str(), 160, 160, 3, pixels.data(), 160 * 3));
        m_cwd = std::make_unique<ScopedWorkingDirectory>(m_work);
    }

    void TearDown() override { m_cwd.reset(); }

    static std::vector<unsigned char> background(int width, int height)
    {
        std::vector<unsigned char> pixels;
        for (int i = 0; i < width * height; ++i)
            pixels.insert(pixels.end(), BACKGROUND, BACKGROUND + 3);
        return pixels;
    }

    void addClip(const fs::path& relative)
    {
        fs::create_directories((m_videos / relative).parent_path());
        fs::copy_file(s_clip, m_videos / relative);
    }

    bool hasSheet(const fs::path& relative) const { return fs::exists(m_videos / (relative.string() + ".preview")); }
    // The sheets being written, or left over, in the video folder and below.
    std::vector<std::string> partialSheets() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(m_videos))
            if (sheetnames::isPartialSheet(entry.path().filename().string()))
                found.push_back(entry.path().string());
        return found;
    }

    std::string log() const { return readFile(m_work / "ffmpeg_log.txt"); }

    static std::unique_ptr<TempDir> s_clipDir;
    static std::string s_clip;
    TempDir m_root;
    fs::path m_work;
    fs::path m_videos;
    std::unique_ptr<ScopedWorkingDirectory> m_cwd;
};

std::unique_ptr<TempDir> MediaPoolTest::s_clipDir;
std::string MediaPoolTest::s_clip;

bool isBackground(const unsigned char* pixel)
{
    for (int c = 0; c < 3; ++c) {
        if (std::abs(pixel[c] - BACKGROUND[c]) > 8)
            return false;
    }
    return true;
}

} // namespace

TEST_F(MediaPoolTest, AVideoGetsA1600SquareRgbContactSheet)
{
    addClip("clip.mp4");
    addClip("live/nested.mp4");
    PatientPool pool;

    pool.updateVideoFilePreviews();

    ASSERT_TRUE(hasSheet("clip.mp4"));
    EXPECT_TRUE(hasSheet("live/nested.mp4"));
    EXPECT_FALSE(fs::exists(m_videos / "clip.mp4.png"));
    int width = 0;
    int height = 0;
    int channels = 0;
    const auto sheetPath = (m_videos / "clip.mp4.preview").string();
    ASSERT_TRUE(stbi_info(sheetPath.c_str(), &width, &height, &channels));
    EXPECT_EQ(width, 1600);
    EXPECT_EQ(height, 1600);
    EXPECT_EQ(channels, 3);

    // The 256x144 frame fits the 160x160 tile as 160x90, centred: background above and below it.
    ImageBuffer sheet(sheetPath);
    ASSERT_TRUE(sheet.isValid);
    const auto pixel = [&](int x, int y) { return sheet.data + (static_cast<size_t>(y) * sheet.width + x) * 3; };
    for (int tile : {0, 9, 24}) {
        const int x = (tile % 10) * 160 + 80;
        const int y = (tile / 10) * 160;
        EXPECT_TRUE(isBackground(pixel(x, y + 10))) << tile;
        EXPECT_FALSE(isBackground(pixel(x, y + 80))) << tile;
        EXPECT_TRUE(isBackground(pixel(x, y + 150))) << tile;
    }
    EXPECT_FALSE(isBackground(pixel(1520, 1530))) << "a one-second clip has no 100th frame";
}

TEST_F(MediaPoolTest, AVideoWithASheetIsLeftAlone)
{
    addClip("clip.mp4");
    writeFile(m_videos / "clip.mp4.preview", "kept");
    PatientPool pool;

    pool.updateVideoFilePreviews();

    EXPECT_EQ(readFile(m_videos / "clip.mp4.preview"), "kept");
    EXPECT_FALSE(fs::exists(m_work / "ffmpeg_log.txt"));
}

TEST_F(MediaPoolTest, DotFoldersAreNotEnteredButDotFilesAreHandled)
{
    addClip(".hidden/clip.mp4");
    addClip(".dotted.mp4");
    PatientPool pool;

    pool.updateVideoFilePreviews();

    EXPECT_FALSE(hasSheet(".hidden/clip.mp4"));
    EXPECT_TRUE(hasSheet(".dotted.mp4"));
}

TEST_F(MediaPoolTest, AnyFileNameGetsItsSheetAndRunsNothing)
{
    const std::vector<std::string> names = {"with blanks.mp4", "quote's \"double\".mp4", "$(touch PWNED).mp4",
                                            "semi;colon `touch PWNED`.mp4", "-leading dash.mp4", "frame%d.mp4",
                                            "a:b|c.mp4"};
    for (const auto& name : names)
        addClip(name);
    PatientPool pool;

    pool.updateVideoFilePreviews();

    for (const auto& name : names)
        EXPECT_TRUE(hasSheet(name)) << name;
    for (const auto& dir : {m_work, m_videos, m_root.path()})
        EXPECT_FALSE(fs::exists(dir / "PWNED")) << dir;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_videos))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), names.size() * 2) << "only the videos and their sheets";
}

TEST_F(MediaPoolTest, TheToolWritesToATemporaryNameWhoseLeftoversTheNextScanRemoves)
{
    addClip("clip.mp4");
    addClip("live/nested.mp4");
    // Left behind by a run that crashed: one beside its video, one whose video is gone.
    writeFile(m_videos / ".tarsel-sheet-c11pAa", "left over from an interrupted run");
    writeFile(m_videos / "live" / ".tarsel-sheet-g0neBb", "left over as well");
    leaveRecordOfKilledRun(m_work / sheetnames::RECORD_FOLDER, {m_videos / ".tarsel-sheet-c11pAa"});
    leaveRecordOfKilledRun(m_work / sheetnames::RECORD_FOLDER, {m_videos / "live" / ".tarsel-sheet-g0neBb"});
    PatientPool pool;

    testing::internal::CaptureStdout();
    pool.updateVideoFilePreviews();
    const std::string output = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(hasSheet("clip.mp4"));
    EXPECT_EQ(ImageBuffer((m_videos / "clip.mp4.preview").string()).width, 1600);
    EXPECT_TRUE(hasSheet("live/nested.mp4"));
    EXPECT_NE(output.find(" file:../videos/.tarsel-sheet-"), std::string::npos) << output;
    EXPECT_EQ(output.find("Generating preview png for: ../videos/.tarsel-sheet-"), std::string::npos)
        << "a leftover is not taken for a video";
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(m_videos))
        left.push_back(fs::relative(entry.path(), m_videos).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"clip.mp4", "clip.mp4.preview", "live", "live/nested.mp4",
                                              "live/nested.mp4.preview"}));
    EXPECT_TRUE(fs::is_empty(m_work / sheetnames::RECORD_FOLDER)) << "each sheet's record goes with it";
}

TEST_F(MediaPoolTest, OnlyTheToolsOwnLeftoversAreRemovedNeverAFolderOrALinkOfThatNameOrAUsersFile)
{
    fs::create_directories(m_videos / ".tarsel-sheet-d1r000");
    fs::create_directories(m_videos / ".tarsel-move-d1r000");
    fs::create_directories(m_videos / ".kept");
    writeFile(m_videos / ".kept" / "user.mp4", "the user's file");
    fs::create_symlink(".kept/user.mp4", m_videos / ".tarsel-sheet-l1nk00");
    fs::create_symlink(".kept/user.mp4", m_videos / ".tarsel-move-l1nk00");
    // Left over from interrupted runs, with their records: of the tool, and of moves, a copy and a
    // source put aside.
    const char* const leftovers[] = {".tarsel-sheet-a8Kz3Q", ".tarsel-move-a8Kz3Q", ".tarsel-moved-a8Kz3Q"};
    for (const char* leftover : leftovers) {
        writeFile(m_videos / leftover, "left over from an interrupted run");
        leaveRecordOfKilledRun(m_work / sheetnames::RECORD_FOLDER, {m_videos / leftover});
    }
    // The user's own, whatever they look like: some end as temporaries once did, some are hidden
    // under a name of ours in another case, which a medium that folds case may show, and some
    // have the very names the library makes, here and below, which nothing recorded.
    const char* const users[] = {"holiday.mp4.move.part", "Notes.MOVE.PART",       "y.mp4.preview.part",
                                 ".tarsel-move-notes",    ".TARSEL-MOVE-A8KZ3Q",   ".Tarsel-Sheet-a8Kz3Q",
                                 ".tarsel-moved-a.mp4",   ".TARSEL-MOVED-A8KZ3Q",  ".tarsel-moved-abc123",
                                 ".tarsel-sheet-Holi12",  ".tarsel-move-abc123",   "live/.tarsel-moved-abc123",
                                 "live/.tarsel-sheet-Holi12", "live/.tarsel-move-abc123"};
    const char* const exact[] = {".tarsel-moved-abc123",      ".tarsel-sheet-Holi12",     ".tarsel-move-abc123",
                                 "live/.tarsel-moved-abc123", "live/.tarsel-sheet-Holi12", "live/.tarsel-move-abc123"};
    fs::create_directories(m_videos / "live");
    for (const char* name : users)
        writeFile(m_videos / name, "the user's file");
    PatientPool pool;

    testing::internal::CaptureStdout();
    pool.updateVideoFilePreviews();
    pool.updateVideoFilePreviews();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(fs::is_directory(m_videos / ".tarsel-sheet-d1r000"));
    EXPECT_TRUE(fs::is_directory(m_videos / ".tarsel-move-d1r000"));
    EXPECT_TRUE(fs::is_symlink(m_videos / ".tarsel-sheet-l1nk00"));
    EXPECT_TRUE(fs::is_symlink(m_videos / ".tarsel-move-l1nk00"));
    EXPECT_EQ(readFile(m_videos / ".kept" / "user.mp4"), "the user's file");
    for (const char* leftover : leftovers)
        EXPECT_FALSE(fs::exists(m_videos / leftover)) << leftover;
    for (const char* name : users)
        EXPECT_EQ(readFile(m_videos / name), "the user's file") << name;
    for (const char* name : exact) {
        const std::string line = "Left as it is: ../videos/" + std::string(name) + ",";
        const size_t first = output.find(line);
        EXPECT_NE(first, std::string::npos) << name << " is not logged: " << output;
        EXPECT_EQ(output.find(line, first + 1), std::string::npos) << name << " is logged at every scan: " << output;
    }
    EXPECT_EQ(output.find("Generating preview png for: ../videos/.tarsel-"), std::string::npos)
        << "a leftover is no video: " << output;
    EXPECT_TRUE(fs::is_empty(m_work / sheetnames::RECORD_FOLDER));
}

// The tool would write its sheet through what stands at the name it is given: a link or a FIFO
// where sheets were once written is the user's, and is neither written through nor in the way.
TEST_F(MediaPoolTest, ALinkOrAFifoBesideAVideoKeepsTheToolFromWritingThroughIt)
{
    fs::create_directories(m_videos / ".kept");
    writeFile(m_videos / ".kept" / "user.mp4", "the user's file");
    addClip("linked.mp4");
    fs::create_symlink(".kept/user.mp4", m_videos / "linked.mp4.preview.part");
    addClip("piped.mp4");
    ASSERT_EQ(mkfifo((m_videos / "piped.mp4.preview.part").c_str(), 0600), 0);
    PatientPool pool;

    pool.updateVideoFilePreviews();

    EXPECT_TRUE(readFile(m_videos / ".kept" / "user.mp4") == "the user's file") << "the sheet was written through the link";
    EXPECT_TRUE(fs::is_symlink(m_videos / "linked.mp4.preview.part"));
    EXPECT_EQ(fs::symlink_status(m_videos / "piped.mp4.preview.part").type(), fs::file_type::fifo);
    EXPECT_TRUE(hasSheet("linked.mp4"));
    EXPECT_TRUE(hasSheet("piped.mp4"));
    EXPECT_TRUE(partialSheets().empty());
}

// A sheet named in another case, as a medium that folds case shows it, is still a sheet.
TEST_F(MediaPoolTest, ASheetInAnyCaseIsNoVideo)
{
    addClip("clip.mp4");
    fs::copy_file(s_clip, m_videos / "clip.mp4.PREVIEW");
    PatientPool pool;

    testing::internal::CaptureStdout();
    pool.updateVideoFilePreviews();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(output.find("Generating preview png for: ../videos/clip.mp4.PREVIEW"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(m_videos / "clip.mp4.PREVIEW.preview"));
}

// A kill in the middle of a move leaves the copy under its temporary name only: no listing shows
// it, no sheet is made of it, and the next scan removes it. A kill once the copy has its final name
// leaves the clip in both places, and the next scan removes the copy: the slots name the source.
TEST_F(MediaPoolTest, AMoveKilledMidWayIsSettledByTheNextScanToTheSourceAlone)
{
    const struct Case {
        const char* name;
        bool copyHasItsName;
    } cases[] = {{"during the copy", false}, {"once the copy has its final name", true}};
    const std::string content(16 << 16, 'v');
    const OtherFileSystem loops(m_videos / "loops");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_videos / "big.mp4", content);
        const bool killed = killAtStop([&](const std::function<void()>& stopHere) {
            filemoves::CopyWatch watch;
            watch.copyAlways = loops.copyAlways();
            watch.records = sheetnames::RECORD_FOLDER;
            int chunks = 0;
            watch.afterChunk = [&] {
                if (!c.copyHasItsName && ++chunks == 3)
                    stopHere();
            };
            watch.afterRename = [&](const fs::path&) { stopHere(); };
            filemoves::relocate(m_videos / "big.mp4", loops.path() / "big.mp4", watch);
        });
        ASSERT_TRUE(killed) << "the move did not get under way";

        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(loops.path()))
            left.push_back(entry.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0] == loops.path() / "big.mp4", c.copyHasItsName) << left[0];
        EXPECT_EQ(sheetnames::isMoveCopy(left[0].filename().string()), !c.copyHasItsName) << left[0];
        EXPECT_TRUE(fs::is_regular_file(left[0]));
        EXPECT_EQ(readFile(m_videos / "big.mp4"), content);
        PatientPool pool;
        if (!c.copyHasItsName) {
            std::shared_ptr<DirectoryNode> listing;
            ASSERT_TRUE(waitUntil([&] { return (listing = pool.getVideoDirectoryEntries("loops/")) != nullptr; }));
            EXPECT_TRUE(listing->entries.empty());
        }

        testing::internal::CaptureStdout();
        pool.updateVideoFilePreviews();
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(output.find("Generating preview png for: ../videos/loops/"), std::string::npos) << output;
        EXPECT_TRUE(fs::is_empty(loops.path()));
        EXPECT_EQ(readFile(m_videos / "big.mp4"), content);
        EXPECT_TRUE(fs::is_empty(m_work / sheetnames::RECORD_FOLDER));
        std::error_code ignored;
        fs::remove(m_videos / "big.mp4.preview", ignored);
    }
}

namespace {

// Every file of the tree and what it holds (a link's text), but what is the library's own: its
// temporaries in the video folder, its records, the tool's log and the verdicts.
std::map<fs::path, std::string> filesOf(const fs::path& root, const fs::path& videos, const fs::path& work)
{
    std::map<fs::path, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        const bool temporary =
            sheetnames::isLibraryTemporary(name) && !fs::relative(path, videos).string().starts_with("..");
        const bool record = path.parent_path() == work / sheetnames::RECORD_FOLDER &&
                            (TemporaryRecord::isRecordName(name) || TemporaryRecord::isNewRecordName(name));
        if (temporary || record || path == work / "ffmpeg_log.txt" || path == work / MediaCheck::VERDICT_FILE)
            continue;
        if (it->is_symlink())
            files[path] = "link to " + fs::read_symlink(path).string();
        else if (it->is_regular_file())
            files[path] = readFile(path);
    }
    return files;
}

// Runs work on a thread of its own in a mount namespace of its own, with a working directory of
// its own: what it mounts no other thread sees, and goes with the thread. What work returns, or
// the reason the kernel refuses the namespace, is why the test cannot run here (empty when it ran).
std::string inPrivateMounts(const std::function<std::string()>& work)
{
    if (std::getenv("TARSEL_TEST_NO_MOUNT"))
        return "TARSEL_TEST_NO_MOUNT is set";
    std::string refused;
    std::thread([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            refused = std::string("the kernel gives no mount namespace of its own: ") + std::strerror(errno);
        else
            refused = work();
    }).join();
    return refused;
}

// Fills the file system of folder: the next block written there gives ENOSPC.
void fill(const fs::path& folder)
{
    const platform::UniqueFd filler(::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string block(1 << 16, 'f');
    while (filler.valid() && ::write(filler.get(), block.data(), block.size()) > 0) {
    }
    const std::string byte(1, 'f');
    while (filler.valid() && ::write(filler.get(), byte.data(), 1) > 0) {
    }
}

} // namespace

// A working directory that takes no writes (a card mounted read-only, a full one), while the video
// folder does: the sheets come all the same, only without their records, and why is told once.
TEST_F(MediaPoolTest, SheetsComeWhereTheWorkingDirectoryTakesNoWritesAndWhyIsToldOnce)
{
    const struct Case {
        const char* name;
        bool full;
        const char* reason;
        // Whether the tool's log can still be opened, as an existing file or an empty new one can.
        bool logKept;
    } cases[] = {{"read-only", false, "Read-only file system", false}, {"full", true, "No space left on device", true}};
    const std::string background = readFile(m_work / "media" / "preview-bg.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = c.name;
        addClip(folder / "first.mp4");
        addClip(folder / "second.mp4");
        const std::string refused = inPrivateMounts([&]() -> std::string {
            if (c.full) {
                if (::mount("tmpfs", m_work.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
                    return std::string("no tmpfs: ") + std::strerror(errno);
                fs::create_directories(m_work / "media");
                writeFile(m_work / "media" / "preview-bg.png", background);
                fill(m_work);
            } else if (::mount(m_work.c_str(), m_work.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                       ::mount(nullptr, m_work.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                return std::string("no read-only bind mount: ") + std::strerror(errno);
            }
            // The mount is seen from its own path only.
            fs::current_path(m_work);
            PatientPool pool;
            testing::internal::CaptureStderr();
            pool.updateVideoFilePreviews();
            addClip(folder / "third.mp4");
            pool.updateVideoFilePreviews();
            const std::string errors = testing::internal::GetCapturedStderr();

            for (const char* clip : {"first.mp4", "second.mp4", "third.mp4"})
                EXPECT_TRUE(hasSheet(folder / clip)) << clip << ": " << errors;
            EXPECT_TRUE(partialSheets().empty());
            const std::string told = std::string("Previews are made without their records in ") +
                                     sheetnames::RECORD_FOLDER + ": " + c.reason + ";";
            EXPECT_NE(errors.find(told), std::string::npos) << errors;
            EXPECT_EQ(errors.find(told), errors.rfind(told)) << "told more than once: " << errors;
            EXPECT_EQ(errors.find("No preview for"), std::string::npos) << errors;
            const std::string logLost = "The preview tool's output is not kept: ffmpeg_log.txt: Read-only file system";
            EXPECT_EQ(errors.find(logLost) != std::string::npos, !c.logKept) << errors;
            EXPECT_EQ(errors.find(logLost), errors.rfind(logLost)) << "told more than once: " << errors;
            return {};
        });
        if (!refused.empty())
            GTEST_SKIP() << refused;
    }
}

// Anyone who can write the working directory can leave records there: of files anywhere, of moves
// that never ran, notes, or a link in place of the folder. None of them moves or removes a file
// that is not one of the library's temporaries in the media folders, and none stops the sheets.
TEST_F(MediaPoolTest, NoRecordLinkOrStrayFileInTheWorkingDirectoryMovesOrRemovesAFile)
{
    using Role = TemporaryRecord::Role;
    const fs::path records = m_work / sheetnames::RECORD_FOLDER;
    const fs::path outside = m_root / "outside";
    fs::create_directories(outside);
    fs::create_directories(m_videos / "live");
    addClip("a.mp4");
    writeFile(m_videos / "b.mp4", "another clip, which a made-up move has for its copy");
    writeFile(m_videos / "c.mp4", "a third clip");
    writeFile(m_videos / "setlist.txt", "a.mp4, b.mp4, c.mp4");
    writeFile(m_work / "tarsel-registry.json", "{}");
    writeFile(outside / "notes.txt", "far outside the media");
    writeFile(outside / ".tarsel-move-0ut000", "under a name of ours, outside the media");
    writeFile(outside / ".tarsel-sheet-l1nk00", "under a name of ours, behind a link");
    fs::create_directory_symlink("../outside", m_videos / "out");
    writeFile(m_videos / ".tarsel-moved-us3r00", "the user's, under a name of ours");
    // Of files outside the media, by their paths, by "..", and through a link.
    leaveRecordOfKilledRun(records, {outside / "notes.txt", m_work / "tarsel-registry.json"});
    leaveRecordOfKilledRun(records, {m_videos / "live" / ".." / ".." / "outside" / ".tarsel-move-0ut000"});
    leaveRecordOfKilledRun(records, {m_videos / "out" / ".tarsel-sheet-l1nk00"});
    // Of the media's own clips as temporaries, and of moves that never ran: one whose copy is a
    // clip of other bytes, one whose source stood aside as a user's file of other bytes, one whose
    // source stood aside as a clip.
    leaveRecordOfKilledRun(records, {m_videos / "a.mp4", m_videos / "setlist.txt"});
    leaveRecordOfKilledRun(records, std::vector<TemporaryRecord::Entry>{
                                        recordedEntry(Role::Source, m_videos / "a.mp4"),
                                        recordedEntry(Role::Target, m_videos / "b.mp4"),
                                        {Role::Temporary, m_videos / ".tarsel-move-f4ke00", 1, 2}});
    TemporaryRecord::Entry gone = recordedEntry(Role::Source, m_videos / ".tarsel-moved-us3r00");
    gone.path = m_videos / "gone.mp4";
    leaveRecordOfKilledRun(records, std::vector<TemporaryRecord::Entry>{
                                        gone, recordedEntry(Role::Target, m_videos / "c.mp4"),
                                        {Role::Temporary, m_videos / ".tarsel-moved-us3r00", 1, 3}});
    TemporaryRecord::Entry goneToo = recordedEntry(Role::Source, m_videos / "c.mp4");
    goneToo.path = m_videos / "gone-too.mp4";
    leaveRecordOfKilledRun(records, std::vector<TemporaryRecord::Entry>{
                                        goneToo, recordedEntry(Role::Target, m_videos / "a.mp4"),
                                        recordedEntry(Role::Temporary, m_videos / "c.mp4")});
    // Notes and the like.
    writeFile(records / "notes.txt", "pick up the cables");
    writeFile(records / "record-n0te00", "not a record");
    const std::map<fs::path, std::string> before = filesOf(m_root.path(), m_videos, m_work);

    {
        PatientPool pool;
        testing::internal::CaptureStdout();
        pool.updateVideoFilePreviews();
        pool.updateVideoFilePreviews();
        const std::string output = testing::internal::GetCapturedStdout();

        const std::map<fs::path, std::string> after = filesOf(m_root.path(), m_videos, m_work);
        for (const auto& [path, content] : before)
            EXPECT_TRUE(after.contains(path) && after.at(path) == content) << path << " is not where it was: " << output;
        EXPECT_EQ(readFile(m_videos / ".tarsel-moved-us3r00"), "the user's, under a name of ours");
        EXPECT_FALSE(fs::exists(m_videos / "gone.mp4"));
        EXPECT_FALSE(fs::exists(m_videos / "gone-too.mp4"));
        EXPECT_TRUE(hasSheet("a.mp4"));
        EXPECT_EQ(output.find("Removed"), std::string::npos) << output;
        // The records of moves in the media are settled and go; the others, and the notes, stay.
        EXPECT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator()), 7) << output;
        for (const auto& record : fs::directory_iterator(records)) {
            const std::string line =
                "Left as it is: " + (sheetnames::RECORD_FOLDER / record.path().filename()).string() + ",";
            const size_t first = output.find(line);
            EXPECT_NE(first, std::string::npos) << line << " is not logged: " << output;
            EXPECT_EQ(output.find(line, first + 1), std::string::npos) << line << " is logged at every scan";
        }
    }

    // The folder of records as a link to the video folder: nothing there is taken for a record,
    // nor does a record go there.
    fs::remove_all(records);
    fs::create_directory_symlink("../videos", records);
    fs::remove(m_videos / "a.mp4.preview");
    addClip("d.mp4");
    const std::map<fs::path, std::string> linked = filesOf(m_root.path(), m_videos, m_work);
    PatientPool pool;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pool.updateVideoFilePreviews();
    pool.updateVideoFilePreviews();
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    const std::map<fs::path, std::string> after = filesOf(m_root.path(), m_videos, m_work);
    for (const auto& [path, content] : linked)
        EXPECT_TRUE(after.contains(path) && after.at(path) == content) << path << " is not where it was: " << output;
    EXPECT_TRUE(hasSheet("a.mp4")) << errors;
    EXPECT_TRUE(hasSheet("d.mp4")) << errors;
    for (const auto& entry : fs::directory_iterator(m_videos))
        EXPECT_FALSE(TemporaryRecord::isRecordName(entry.path().filename().string())) << entry.path();
    const std::string unrecorded = "Previews are made without their records in tarsel-records: Not a directory";
    EXPECT_NE(errors.find(unrecorded), std::string::npos) << errors;
    EXPECT_EQ(errors.find(unrecorded), errors.rfind(unrecorded)) << "told at every sheet: " << errors;
    const std::string told = "Left as it is: tarsel-records, no folder of records";
    EXPECT_NE(output.find(told), std::string::npos) << output;
    EXPECT_EQ(output.find(told), output.rfind(told)) << "told at every scan: " << output;
}

TEST_F(MediaPoolTest, AVideoWhoseSheetNameCannotExistIsNotGivenToTheTool)
{
    // The longest name whose sheet and temporary sheet still fit the folder's limit of 255 bytes.
    const std::string fits = std::string(238, 'f') + ".mp4";
    const std::vector<std::string> tooLong = {std::string(244, 'l') + ".mp4", std::string(251, 'm') + ".mp4"};
    addClip(fits);
    for (const auto& name : tooLong)
        addClip(name);
    PatientPool pool;

    testing::internal::CaptureStdout();
    pool.updateVideoFilePreviews();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(hasSheet(fits));
    for (const auto& name : tooLong) {
        EXPECT_EQ(output.find(name), std::string::npos) << name.size() << " bytes";
        EXPECT_EQ(readFile(m_videos / name), readFile(s_clip)) << name.size() << " bytes";
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_videos))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), 4u) << "the three videos and one sheet";
}

TEST_F(MediaPoolTest, AClipInEveryContainerThePlayerPlaysGetsItsSheet)
{
    const std::vector<std::string> names = {"clip.mkv", "clip.mov", "clip.ts", "clip.avi"};
    for (const auto& name : names)
        ASSERT_TRUE(makeTimedClip(m_videos / name, 1.0)) << name;
    PatientPool pool;

    pool.updateVideoFilePreviews();

    for (const auto& name : names)
        EXPECT_TRUE(hasSheet(name)) << name;
}

TEST_F(MediaPoolTest, ClipsWithUncompressedSoundInTheirTablesGetTheirSheets)
{
    // FFmpeg's MOV writer, under the name of an MP4 file too, and sound that starts half a second late.
    ASSERT_TRUE(makePcmClip(m_root / "pcm.mov", 120, {}));
    fs::rename(m_root / "pcm.mov", m_videos / "pcm.mp4");
    ASSERT_TRUE(makePcmClip(m_videos / "late.mov", 30, {"pcm_s16le", 48000, 2, 1, 0.5}));
    PatientPool pool;

    pool.updateVideoFilePreviews();

    EXPECT_TRUE(hasSheet("pcm.mp4"));
    EXPECT_TRUE(hasSheet("late.mov"));
}

TEST_F(MediaPoolTest, LongRecordingsWithManySoundTracksAndCompressedHeadersGetTheirSheets)
{
    // Six tracks of sound before the picture, as a recorder of several sources writes them, each
    // claiming two and a half hours of AAC at 48 kHz, a byte a sample, indexed whole.
    const fs::path sixSound = m_root / "six-sound.mp4";
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-y", "-i", s_clip};
    for (int track = 0; track < 6; ++track)
        command.insert(command.end(), {"-map", "0:a"});
    command.insert(command.end(), {"-map", "0:v", "-c", "copy", sixSound.string()});
    ASSERT_EQ(platform::runProcess(command, (m_root / "remux.txt").string()).exitStatus, 0);
    constexpr uint32_t SOUND = 421'875;
    writeFile(m_videos / "recording.mp4",
              withoutEditLists(withTrackSamples(readFile(sixSound) + freeBox(6 * SOUND + 16),
                                                std::vector<uint32_t>(6, SOUND), 1, std::vector<uint32_t>(6, 1024))));
    const std::string compressed = withCompressedMovie(readFile(s_clip));
    ASSERT_FALSE(compressed.empty());
    writeFile(m_videos / "compressed.mov", compressed);
    PatientPool pool;

    pool.updateVideoFilePreviews();

    EXPECT_TRUE(hasSheet("recording.mp4"));
    EXPECT_TRUE(hasSheet("compressed.mov"));
}

TEST_F(MediaPoolTest, TheScanEntersFoldersToABoundedDepth)
{
    // A tree as deep as a path can name would hold a descriptor a level and take seconds a scan.
    fs::path folder;
    for (int depth = 0; depth < 40; ++depth)
        folder /= "a";
    fs::create_directories(m_videos / folder);
    fs::path within;
    for (int depth = 0; depth < 32; ++depth)
        within /= "a";
    addClip(within / "within.mp4");
    addClip(within / "a" / "below.mp4");
    PatientPool pool;

    pool.updateVideoFilePreviews();

    EXPECT_TRUE(hasSheet(within / "within.mp4"));
    EXPECT_FALSE(hasSheet(within / "a" / "below.mp4"));
}

TEST_F(MediaPoolTest, APictureThePlayerRefusesGetsNoSheetAndTablesThatClaimTooMuchCostTheToolLittle)
{
    // More pixels than the player's largest picture, and the largest.
    ASSERT_TRUE(makeHevcClip(m_videos / "large.mp4", 4096, 4096, 0.04));
    ASSERT_TRUE(makeHevcClip(m_videos / "largest.mp4", 2048, 2048, 0.04));
    // Its video and its sound each claim 80 million samples: gigabytes of index.
    writeFile(m_videos / "bomb.mp4", withClaimedSamples(readFile(s_clip), 80'000'000, 100));
    PatientPool pool;

    pool.updateVideoFilePreviews();

    EXPECT_FALSE(hasSheet("large.mp4"));
    ASSERT_TRUE(hasSheet("largest.mp4"));
    // The tool's sheet, colour chunks and all, is one the menus load.
    const ImageBuffer sheet = ImageBuffer::loadPng((m_videos / "largest.mp4.preview").string(), PreviewCache::LARGEST_SHEET);
    EXPECT_TRUE(sheet.isValid);
    EXPECT_EQ(sheet.width, 1600);
    EXPECT_EQ(sheet.channels, 3);
    // The clips were made by children too, with less than this.
    EXPECT_LT(childrenPeakResidentBytes(), size_t{1} << 30) << "the tool built what the tables claim";
}

TEST_F(MediaPoolTest, TablesThatClaimMoreThanThePlayerTakesInAllKeepTheToolFromTheFile)
{
    // Each track stays under FFmpeg's block cap; their samples, 100 bytes each, do not fit the file.
    const fs::path sixTracks = m_root / "six-tracks.mp4";
    std::vector<std::string> command = {"ffmpeg", "-nostdin", "-y", "-i", s_clip};
    for (int track = 0; track < 6; ++track)
        command.insert(command.end(), {"-map", "0:v"});
    command.insert(command.end(), {"-c", "copy", sixTracks.string()});
    ASSERT_EQ(platform::runProcess(command, (m_root / "remux.txt").string()).exitStatus, 0);
    writeFile(m_videos / "tracks.mp4", withClaimedSamples(readFile(sixTracks), 600'000, 100));
    addClip("clip.mp4");
    PatientPool pool;

    pool.updateVideoFilePreviews();
    pool.updateVideoFilePreviews();

    EXPECT_FALSE(hasSheet("tracks.mp4"));
    EXPECT_TRUE(hasSheet("clip.mp4"));
    EXPECT_EQ(log().find("tracks.mp4"), std::string::npos) << "the tool was run for it";
}

TEST_F(MediaPoolTest, AFileThatNamesOtherFilesGetsNoSheetAndTheToolOpensNoneOfThem)
{
    // No regular file, so the scan passes it by; lists name their files relative to themselves.
    const fs::path fifo = m_videos / "pipe.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path elsewhere = m_root / "elsewhere.mp4";
    fs::copy_file(s_clip, elsewhere);
    addClip("clip.mp4");
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"playlist-of-fifo.mp4", hlsPlaylist(fifo.string())},
        {"playlist-of-clip.mp4", hlsPlaylist(elsewhere.string())},
        {"list-of-fifo.mp4", concatList("pipe.ts")},
        {"list-of-neighbour.mov", concatList("clip.mp4")},
    };
    for (const Case& c : cases)
        writeFile(m_videos / c.name, c.content);
    PatientPool pool;

    EXPECT_TRUE(returnsWithoutWriter([&] { pool.updateVideoFilePreviews(); }, {fifo})) << "the tool waited on the FIFO";

    for (const Case& c : cases)
        EXPECT_FALSE(hasSheet(c.name)) << c.name;
    EXPECT_TRUE(hasSheet("clip.mp4"));
}

TEST_F(MediaPoolTest, AFailedRenameIsReportedAndNotCalledASuccess)
{
    addClip("clip.mp4");
    // A folder that is not empty where the sheet should go: the rename cannot replace it.
    fs::create_directories(m_videos / "clip.mp4.preview" / "sub");
    PatientPool pool;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool made = pool.generateVideoFilePreview("../videos/clip.mp4");
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(made);
    EXPECT_EQ(output.find("ffmpeg successful"), std::string::npos);
    EXPECT_NE(errors.find("Failed to rename ../videos/.tarsel-sheet-"), std::string::npos) << errors;
    EXPECT_NE(errors.find(" to ../videos/clip.mp4.preview: "), std::string::npos) << errors;
    EXPECT_TRUE(partialSheets().empty());
}

TEST_F(MediaPoolTest, AFileTheCheckRefusesIsLoggedOnceAndCheckedAgainOnlyOnceItChanges)
{
    writeFile(m_videos / "README", "not a video at all");
    writeFile(m_videos / ".DS_Store", std::string("\0\0\0\1Bud1\0\0\x10\0", 12));
    PatientPool pool;
    const auto scan = [&] {
        testing::internal::CaptureStderr();
        pool.updateVideoFilePreviews();
        return testing::internal::GetCapturedStderr();
    };
    const auto refusals = [](const std::string& errors, const std::string& name) {
        const std::string line = "No preview for ../videos/" + name + ": ";
        size_t count = 0;
        for (size_t at = errors.find(line); at != std::string::npos; at = errors.find(line, at + 1))
            ++count;
        return count;
    };

    std::string errors = scan();
    EXPECT_EQ(refusals(errors, "README"), 1u) << errors;
    EXPECT_EQ(refusals(errors, ".DS_Store"), 1u) << errors;
    EXPECT_FALSE(fs::exists(m_work / "ffmpeg_log.txt")) << "the tool was run for a file the check refused";
    EXPECT_TRUE(partialSheets().empty());

    errors = scan();
    EXPECT_EQ(refusals(errors, "README") + refusals(errors, ".DS_Store"), 0u) << errors;

    // A new size, as while a video is still being copied in.
    writeFile(m_videos / "README", "not a video at all, and longer");
    errors = scan();
    EXPECT_EQ(refusals(errors, "README"), 1u) << errors;
    EXPECT_EQ(refusals(errors, ".DS_Store"), 0u) << errors;

    // The same size with a new time.
    const auto path = m_videos / ".DS_Store";
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    errors = scan();
    EXPECT_EQ(refusals(errors, "README"), 0u) << errors;
    EXPECT_EQ(refusals(errors, ".DS_Store"), 1u) << errors;

    // Replaced by a real clip under the same name: it gets its sheet.
    fs::remove(m_videos / "README");
    fs::copy_file(s_clip, m_videos / "README");
    scan();
    EXPECT_TRUE(hasSheet("README"));
}

TEST_F(MediaPoolTest, AVideoTheCheckCouldNotJudgeIsCheckedAtTheNextScan)
{
    addClip("clip.mp4");
    // The checker is not installed yet.
    const fs::path checker = m_root / "checker";
    PatientPool pool(HANG_BACKSTOP, MediaPool::Watcher::NotStarted, checker.string());

    testing::internal::CaptureStderr();
    pool.updateVideoFilePreviews();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(hasSheet("clip.mp4"));
    EXPECT_EQ(errors.find("No preview for"), std::string::npos) << "no check says nothing of the file";
    EXPECT_FALSE(fs::exists(m_work / "ffmpeg_log.txt"));

    fs::create_symlink(MediaCheck::programBesideThisOne(), checker);
    pool.updateVideoFilePreviews();
    EXPECT_TRUE(hasSheet("clip.mp4"));
}

TEST_F(MediaPoolTest, SmallFilesThatMakeTheReaderHoldAGigabyteGetNoSheetAndCostTheCheckItsLimitAtMost)
{
    const std::string& mov = Mp4Clips::shared().clip("clip.mov");
    ASSERT_FALSE(mov.empty());
    writeFile(m_videos / "tracks.mov", withCompressedMovieOf(mov, repeated(bareVideoTrack(SAMPLES_WITHIN_FFMPEG_CAP), 60)));
    writeFile(m_videos / "sound.mov",
              withMovieBoxes(mov, repeated(twoDescriptionSoundTrack(SAMPLES_WITHIN_FFMPEG_CAP), 60)));
    addClip("clip.mp4");
    PatientPool pool;
    const std::string refusal = ": needs more than " + std::to_string(pool.mediaCheck().limits().memory >> 20) +
                                " MB to open\n";

    testing::internal::CaptureStderr();
    pool.updateVideoFilePreviews();
    pool.updateVideoFilePreviews();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(hasSheet("tracks.mov"));
    EXPECT_FALSE(hasSheet("sound.mov"));
    EXPECT_TRUE(hasSheet("clip.mp4"));
    for (const std::string name : {"tracks.mov", "sound.mov"}) {
        const std::string line = "No preview for ../videos/" + name + refusal;
        EXPECT_NE(errors.find(line), std::string::npos) << errors;
        EXPECT_EQ(errors.find(line), errors.rfind(line)) << "logged at every scan";
        EXPECT_EQ(log().find(name), std::string::npos) << "the tool was run for it";
    }
    EXPECT_LT(childrenPeakResidentBytes(), mostResidentOfACheck(pool.mediaCheck().limits()));
}

TEST_F(MediaPoolTest, ARecordingOfHoursWithSixSoundTracksGetsItsSheet)
{
    // Two hours forty at 60 pictures a second, as a recorder of several sources writes it.
    ASSERT_TRUE(makeLongRecording(m_videos / "recording.mp4", {9600, 60, 6, 48000}));
    // The tool's time limit is a wall clock, which a busy machine must not run out here.
    PatientPool pool;

    testing::internal::CaptureStderr();
    pool.updateVideoFilePreviews();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(hasSheet("recording.mp4")) << errors;
}

TEST_F(MediaPoolTest, TheToolRunsUnderTheChecksLimits)
{
    addClip("hungry.mp4");
    addClip("clip.mp4");
    HangingPreviewTool tool;
    PatientPool pool;

    pool.updateVideoFilePreviews();

    EXPECT_FALSE(hasSheet("hungry.mp4")) << "the tool held a gigabyte";
    EXPECT_TRUE(hasSheet("clip.mp4"));
    EXPECT_LT(childrenPeakResidentBytes(), size_t{1} << 30);
}

TEST_F(MediaPoolTest, WithoutTheToolEveryVideoIsTriedAgainAtTheNextScan)
{
    addClip("clip.mp4");
    const char* savedPath = std::getenv("PATH");
    const std::string previousPath = savedPath ? savedPath : "";
    setenv("PATH", (m_root / "empty").c_str(), 1);
    PatientPool pool;
    pool.updateVideoFilePreviews();
    setenv("PATH", previousPath.c_str(), 1);
    EXPECT_FALSE(hasSheet("clip.mp4"));

    pool.updateVideoFilePreviews();
    EXPECT_TRUE(hasSheet("clip.mp4")) << "a tool that did not start says nothing about the file";
}

TEST_F(MediaPoolTest, AnUnreadableFolderSkipsOnlyItsOwnTree)
{
    // A chain of folders whose path outgrows PATH_MAX cannot be opened, not even by root.
    const std::string longName(250, 'd');
    fs::create_directories(m_videos / "deep");
    {
        ScopedWorkingDirectory deep(m_videos / "deep");
        for (int level = 0; level < 20; ++level) {
            fs::create_directory(longName);
            fs::current_path(longName);
        }
        writeFile("unreachable.mp4", "x");
    }
    constexpr int SIBLINGS = 12;
    const auto sibling = [](int i) { return std::to_string(i) + "-sibling"; };
    for (int i = 0; i < SIBLINGS; ++i) {
        fs::create_directories(m_videos / sibling(i));
        writeFile(m_videos / sibling(i) / "v.mp4", "not a video");
    }
    PatientPool pool;

    testing::internal::CaptureStderr();
    pool.updateVideoFilePreviews();
    const std::string errors = testing::internal::GetCapturedStderr();

    for (int i = 0; i < SIBLINGS; ++i) {
        const std::string line = "No preview for ../videos/" + sibling(i) + "/v.mp4: ";
        EXPECT_NE(errors.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(errors.find("unreachable.mp4"), std::string::npos);
}

TEST_F(MediaPoolTest, TheWatcherMakesSheetsAndStopsAtOnceDuringItsPause)
{
    addClip("clip.mp4");
    auto pool = std::make_unique<PatientPool>(HANG_BACKSTOP, MediaPool::Watcher::Started);
    ASSERT_TRUE(waitUntil([&] { return hasSheet("clip.mp4"); }));

    const auto start = std::chrono::steady_clock::now();
    pool.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the stop waited out the 10-second pause";
}

TEST_F(MediaPoolTest, TheWatcherChecksTheShaderFilesItFindsBeforeTheyAreUsed)
{
    fs::copy(fs::path(TARSEL_SOURCE_DIR) / "shaders", m_work / "shaders",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path generative = m_root / "shaders" / "generative";
    const fs::path effects = m_root / "shaders" / "effect";
    writeFile(generative / "plain.frag", "#version 300 es\nprecision highp float;\nout vec4 c;\n"
                                         "void main() { c = vec4(1.0); }\n");
    fs::create_directories(generative / "set");
    writeFile(generative / "set" / "bomb.frag", generativeMacroBomb(MacroGrowth::Chained, 18));
    writeFile(effects / "bomb.glsl", effectMacroBomb(MacroGrowth::Doubling, 22));
    const auto plain = ShaderSources::read(ShaderFiles::generative("../shaders/generative/plain.frag")).value();
    const auto bomb = ShaderSources::read(ShaderFiles::generative("../shaders/generative/set/bomb.frag")).value();
    const auto effect = ShaderSources::read(ShaderFiles::planeEffect("../shaders/effect/bomb.glsl")).value();

    testing::internal::CaptureStderr();
    PatientPool pool(HANG_BACKSTOP, MediaPool::Watcher::Started);
    ShaderCheck& check = pool.shaderCheck();
    // A bound for a fault only: the checks take what a busy machine gives them. Under the suite's
    // time a test, so that a fault shows what the checks logged.
    const bool checked = waitUntil(
        [&] {
            return check.known(plain) == ShaderVerdicts::Verdict::Safe &&
                   check.known(bomb) == ShaderVerdicts::Verdict::Unsafe &&
                   check.known(effect) == ShaderVerdicts::Verdict::Unsafe;
        },
        240s);
    pool.stopDirectoryWatcher();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(checked) << log;
}

TEST_F(MediaPoolTest, TheScanQueuesTheShaderChecksAndMakesTheSheetsWithoutWaitingForThem)
{
    fs::copy(fs::path(TARSEL_SOURCE_DIR) / "shaders", m_work / "shaders",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::path generative = m_root / "shaders" / "generative";
    const std::string source = "#version 300 es\nprecision highp float;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    writeFile(generative / "plain.frag", source);
    // Hidden: an editor's temporary, and what a hidden folder holds.
    writeFile(generative / ".plain.frag.swp", source + "// being edited\n");
    fs::create_directories(generative / ".trash");
    writeFile(generative / ".trash" / "old.frag", source + "// thrown away\n");
    addClip("clip.mp4");
    // The checks hold until the test lets them go (or a minute has passed).
    const fs::path release = m_root / "release";
    const fs::path checker = m_root / "held-checker.sh";
    writeFile(checker, "#!/bin/sh\necho $$ >> " + (m_root / "checks").string() + "\nfor i in $(seq 6000); do [ -e " +
                           release.string() + " ] && exec " + ShaderCheck::programBesideThisOne() +
                           " \"$@\"; sleep 0.01; done\nexit 12\n");
    fs::permissions(checker, fs::perms::owner_all);
    PatientPool pool(HANG_BACKSTOP, MediaPool::Watcher::NotStarted, MediaCheck::programBesideThisOne(),
                     checker.string());
    ShaderCheck& check = pool.shaderCheck();
    const auto sourcesOf = [](const std::string& file) {
        return ShaderSources::read(ShaderFiles::generative("../shaders/generative/" + file)).value();
    };

    pool.checkShaderFiles();
    EXPECT_EQ(check.known(sourcesOf("plain.frag")), ShaderVerdicts::Verdict::Pending);
    EXPECT_EQ(check.known(sourcesOf(".plain.frag.swp")), ShaderVerdicts::Verdict::Unknown);
    EXPECT_EQ(check.known(sourcesOf(".trash/old.frag")), ShaderVerdicts::Verdict::Unknown);
    pool.updateVideoFilePreviews();
    EXPECT_TRUE(hasSheet("clip.mp4"));
    EXPECT_EQ(check.known(sourcesOf("plain.frag")), ShaderVerdicts::Verdict::Pending)
        << "the sheet was made while the check was held";

    writeFile(release, "");
    EXPECT_TRUE(waitUntil([&] { return check.known(sourcesOf("plain.frag")) == ShaderVerdicts::Verdict::Safe; }, 240s));
    EXPECT_EQ(readPids(m_root / "checks").size(), 1u) << "only the file the performer can choose was checked";
}

TEST_F(MediaPoolTest, AToolThatHangsIsEndedAtItsLimitWithItsChildAndTheOtherVideosGetTheirSheets)
{
    addClip("first.mp4");
    addClip("hang.mp4");
    addClip("last.mp4");
    HangingPreviewTool tool;
    // A limit that came before the hung tool had started its child and written both ids, or before
    // another video's tool had given its sheet, tells nothing: the scan is made again, by a new
    // pool with twice the limit, so that a loaded machine only makes the test take longer.
    static constexpr int TRIES = 5;
    const auto told = [&] { return tool.hungPids().size() == 2 && hasSheet("first.mp4") && hasSheet("last.mp4"); };
    std::chrono::milliseconds limit = 1s;
    std::unique_ptr<PatientPool> pool;
    std::string errors;
    for (int tries = 0; tries < TRIES && !told(); ++tries) {
        limit *= 2;
        tool.forgetHungPids();
        for (const char* clip : {"first.mp4", "last.mp4"})
            fs::remove(m_videos / (std::string(clip) + sheetnames::SHEET_SUFFIX));
        pool = std::make_unique<PatientPool>(limit);
        testing::internal::CaptureStderr();
        pool->updateVideoFilePreviews();
        errors = testing::internal::GetCapturedStderr();
    }

    const auto pids = tool.hungPids();
    ASSERT_EQ(pids.size(), 2u);
    const std::string ended =
        "Preview tool ended after " + std::to_string(limit.count()) + " ms: ../videos/hang.mp4\n";
    EXPECT_NE(errors.find(ended), std::string::npos) << errors;
    EXPECT_TRUE(hasSheet("first.mp4"));
    EXPECT_TRUE(hasSheet("last.mp4"));
    EXPECT_FALSE(hasSheet("hang.mp4"));
    EXPECT_TRUE(partialSheets().empty());
    for (const int pid : pids)
        EXPECT_TRUE(waitUntilEnded(pid)) << pid;
    EXPECT_FALSE(tool.aHungProcessOutlivedItsWait()) << "the scan waited for the hung tool, or left its child";

    testing::internal::CaptureStdout();
    pool->updateVideoFilePreviews();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the file is not tried again until it changes";
}

TEST_F(MediaPoolTest, ClosingThePoolEndsARunningToolWithItsChild)
{
    addClip("hang.mp4");
    HangingPreviewTool tool;
    // The tool's limit outlasts its wait, so that only the stop can end it in time.
    auto pool = std::make_unique<PatientPool>(HANG_BACKSTOP, MediaPool::Watcher::Started);
    ASSERT_TRUE(waitUntil([&] { return tool.hungPids().size() == 2; }));

    pool.reset();
    for (const int pid : tool.hungPids())
        EXPECT_TRUE(waitUntilEnded(pid)) << pid;
    EXPECT_FALSE(tool.aHungProcessOutlivedItsWait()) << "the stop waited for the tool";
}

TEST_F(MediaPoolTest, ListingsAndPreviewsComeFromTheCaches)
{
    addClip("clip.mp4");
    fs::create_directories(m_videos / "live");
    writeFile(m_root / "shaders" / "generative" / "plasma.frag", "");
    PatientPool pool;
    pool.updateVideoFilePreviews();

    std::shared_ptr<DirectoryNode> videos;
    ASSERT_TRUE(waitUntil([&] { return (videos = pool.getVideoDirectoryEntries("")) != nullptr; }));
    ASSERT_EQ(videos->entries.size(), 2u);
    EXPECT_EQ(videos->entries[0].absolutePath, "../videos/live");
    EXPECT_EQ(videos->entries[1].absolutePath, "../videos/clip.mp4");

    std::shared_ptr<DirectoryNode> shaders;
    ASSERT_TRUE(waitUntil([&] { return (shaders = pool.getGenerativeShaderFiles("")) != nullptr; }));
    ASSERT_EQ(shaders->entries.size(), 1u);
    EXPECT_EQ(shaders->entries[0].absolutePath, "../shaders/generative/plasma.frag");

    // The menus hand over the sheet's path as the listing gives it, video folder included.
    std::shared_ptr<PreviewNode> preview;
    const std::string previewPath = videos->entries[1].absolutePath + ".preview";
    ASSERT_TRUE(waitUntil([&] { return (preview = pool.getPreview(previewPath)) != nullptr; }));
    EXPECT_EQ(preview->image->width, 1600);
}

TEST_F(MediaPoolTest, AForgottenFolderIsListedAgainWhateverItsFinalSlashes)
{
    fs::create_directories(m_videos / "live");
    PatientPool pool;
    struct Case {
        std::string folder;
        std::string forgotten;
    };
    for (const Case& c : {Case{"", "../videos"}, Case{"", "../videos//"}, Case{"live/", "../videos/live"},
                          Case{"live/", "../videos/live/"}}) {
        SCOPED_TRACE(c.forgotten);
        ASSERT_TRUE(waitUntil([&] { return pool.getVideoDirectoryEntries(c.folder) != nullptr; }));
        pool.forgetListing(c.forgotten);
        EXPECT_EQ(pool.getVideoDirectoryEntries(c.folder), nullptr);
    }
}

TEST_F(MediaPoolTest, FolderPathsAreThePlainConcatenation)
{
    PatientPool pool;
    EXPECT_EQ(pool.getVideoFilePath("live/a.mp4"), "../videos/live/a.mp4");
    EXPECT_EQ(pool.getGenerativeShaderFilePath("b.frag"), "../shaders/generative/b.frag");
    EXPECT_EQ(pool.getEffectShaderFilePath(""), "../shaders/effect/");
}

TEST_F(MediaPoolTest, ImagesLoadWithQrCodesAsRgbAndMissingOnesStayEmpty)
{
    const std::vector<unsigned char> rgba(20 * 10 * 4, 200);
    ASSERT_TRUE(stbi_write_png("media/wifi_qr.png", 20, 10, 4, rgba.data(), 20 * 4));
    ASSERT_TRUE(stbi_write_png("media/splash-screen.png", 20, 10, 4, rgba.data(), 20 * 4));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PatientPool pool;
    const std::string output = testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(output, "Loaded PNG: media/wifi_qr.png\nSize: 20 x 10\nChannels: 4\n");
    EXPECT_EQ(errors, "Failed to load PNG: media/qr-tinyfilemgr.png\n");
    EXPECT_TRUE(pool.getQrCodeImageBuffer().isValid);
    EXPECT_EQ(pool.getQrCodeImageBuffer().channels, 3);
    EXPECT_EQ(pool.getQrCodeImageBuffer().width, 20);
    EXPECT_FALSE(pool.getQrCodeTFMImageBuffer().isValid);
    EXPECT_TRUE(pool.getLogo().isValid);
    EXPECT_EQ(pool.getLogo().channels, 4);
}

// A sheet for every video FFmpeg reads within the limits, whatever the player shows: a phone's
// H.264 clip, and pictures of a line, which keep a line of one pixel in their tiles.
TEST_F(MediaPoolTest, ClipsThePlayerDoesNotShowAndPicturesOfALineGetTheirSheets)
{
    struct Case {
        const char* name;
        const char* size;
        // The pixels of the first tile the picture covers, at least and at most.
        int least;
        int most;
    };
    const Case cases[] = {
        {"phone.mp4", "256x144", 150 * 80, 160 * 100},
        {"wide line.mp4", "2048x2", 150, 160 * 3},
        {"tall line.mp4", "2x2048", 150, 160 * 3},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("testsrc=s=") + c.size + ":r=25:d=0.4";
        ASSERT_TRUE(makeClip(m_videos / c.name, {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-pix_fmt", "yuv420p"}))
            << c.name;
    }
    PatientPool pool;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pool.updateVideoFilePreviews();
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(errors.find("No preview for"), std::string::npos) << errors;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hasSheet(c.name));
        ImageBuffer sheet((m_videos / (std::string(c.name) + ".preview")).string());
        ASSERT_TRUE(sheet.isValid);
        int covered = 0;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x)
                covered += isBackground(sheet.data + (static_cast<size_t>(y) * sheet.width + x) * 3) ? 0 : 1;
        EXPECT_GE(covered, c.least);
        EXPECT_LE(covered, c.most);
    }
}

TEST_F(MediaPoolTest, TilesShowPicturesOfPixelsThatAreNotSquareByTheirShapeOnDisplay)
{
    struct Case {
        const char* name;
        const char* size;
        const char* sar;
        // The picture's extent in its tile, as the player shows it.
        int width;
        int height;
    };
    const Case cases[] = {
        {"hdv.mp4", "1440x1080", "4/3", 160, 90},
        {"pal-wide.mkv", "720x576", "64/45", 160, 90},
        {"pal.mkv", "720x576", "16/15", 160, 120},
        {"pal-square.mkv", "720x576", "1", 160, 128},
    };
    for (const Case& c : cases) {
        const std::string source = std::string("color=c=white:s=") + c.size + ":r=25:d=0.04";
        ASSERT_TRUE(makeClip(m_videos / c.name, {"-f", "lavfi", "-i", source, "-vf", std::string("setsar=") + c.sar,
                                                 "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                 "log-level=error", "-pix_fmt", "yuv420p"}))
            << c.name;
    }
    PatientPool pool;
    testing::internal::CaptureStdout();
    pool.updateVideoFilePreviews();
    testing::internal::GetCapturedStdout();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hasSheet(c.name));
        ImageBuffer sheet((m_videos / (std::string(c.name) + ".preview")).string());
        ASSERT_TRUE(sheet.isValid);
        int left = 160, right = -1, top = 160, bottom = -1;
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 160; ++x)
                if (!isBackground(sheet.data + (static_cast<size_t>(y) * sheet.width + x) * 3)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        EXPECT_NEAR(right - left + 1, c.width, 1);
        EXPECT_NEAR(bottom - top + 1, c.height, 1);
    }
}

// A restart, a new checker or other limits leave the videos with their sheets but without
// verdicts: the scan gives them theirs, so that a first use finds it.
TEST_F(MediaPoolTest, AVideoThatHasItsSheetGetsItsVerdictFromTheScan)
{
    addClip("clip.mp4");
    writeFile(m_videos / "clip.mp4.preview", "kept");
    {
        PatientPool pool;
        const platform::UniqueFd file = platform::openRegularFile((m_videos / "clip.mp4").string());
        EXPECT_FALSE(pool.mediaCheck().known(file.get()).has_value());
        pool.updateVideoFilePreviews();
        ASSERT_TRUE(pool.mediaCheck().known(file.get()).has_value());
        EXPECT_EQ(pool.mediaCheck().known(file.get())->verdict, MediaCheck::Verdict::Opens);
    }
    EXPECT_EQ(readFile(m_videos / "clip.mp4.preview"), "kept");
    EXPECT_FALSE(fs::exists(m_work / "ffmpeg_log.txt")) << "no sheet was made";

    // The next start knows it from the verdicts kept beside the settings.
    ASSERT_TRUE(fs::is_regular_file(m_work / MediaCheck::VERDICT_FILE));
    PatientPool restarted;
    const platform::UniqueFd file = platform::openRegularFile((m_videos / "clip.mp4").string());
    EXPECT_TRUE(restarted.mediaCheck().known(file.get()).has_value());
}

// A medium that answers each read late (a network share, a failing card) stands in here as a
// checker that hangs on the files marked slow. Its checks are counted as the kernel starts the
// checker, which it has done once its start returns, however long the checker then takes to run.
TEST_F(MediaPoolTest, AFileSlowToCheckHoldsNeitherTheOtherSheetsNorTheScanAtEveryScan)
{
    const fs::path pids = m_root / "pids";
    const fs::path checker = m_root / "slow-check";
    const fs::path script = m_root / "slow-check.sh";
    // The kernel runs the script as its interpreter's argument: the shell never opens the checker.
    writeFile(checker, "#!/bin/sh " + script.string() + "\n");
    writeFile(script, "shift\nif [ \"$(head -c 4 /proc/self/fd/0)\" = slow ]; then echo $$ >> '" + pids.string() +
                          "'; exec sleep 300; fi\nexec '" + MediaCheck::programBesideThisOne() + "' \"$@\"\n");
    fs::permissions(checker, fs::perms::owner_all);
    writeFile(m_videos / "a-slow.mp4", "slow medium");
    addClip("b-clip.mp4");
    addClip("c-clip.mp4");
    {
        PatientPool pool(HANG_BACKSTOP, MediaPool::Watcher::NotStarted, checker.string());
        testing::internal::CaptureStdout();
        std::thread scan([&] { pool.updateVideoFilePreviews(); });
        const bool others = waitUntil([&] { return hasSheet("b-clip.mp4") && hasSheet("c-clip.mp4"); });
        // Dropped in while the scan is still held by the slow file.
        addClip("d-new.mp4");
        const bool newcomer = waitUntil([&] { return hasSheet("d-new.mp4"); });
        const bool slowStarted = waitUntil([&] { return !readPids(pids).empty(); });
        const std::vector<int> slow = readPids(pids);
        const bool stillChecked = slow.size() == 1 && processIsRunning(slow[0]);
        if (!slow.empty())
            ::kill(slow[0], SIGKILL);
        scan.join();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(others);
        EXPECT_TRUE(newcomer);
        EXPECT_TRUE(slowStarted);
        EXPECT_TRUE(stillChecked) << "the other sheets came only once the slow check had ended";
    }

    // The slow file alone, so that every start of the checker is a check of it.
    for (const char* clip : {"b-clip.mp4", "c-clip.mp4", "d-new.mp4"}) {
        fs::remove(m_videos / clip);
        fs::remove(m_videos / (std::string(clip) + sheetnames::SHEET_SUFFIX));
    }
    const platform::UniqueFd starts(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(starts.valid());
    ASSERT_GE(::inotify_add_watch(starts.get(), checker.c_str(), IN_OPEN), 0);
    size_t checks = 0;
    const auto checksSoFar = [&] {
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(starts.get(), events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got; ++checks)
                at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(events + at)->len);
        return checks;
    };
    MediaPool pool(MediaPool::Watcher::NotStarted, MediaPool::PREVIEW_TIME_LIMIT, ShaderCheck::programBesideThisOne(),
                   checker.string(), MediaCheck::VERDICT_FILE, {.backstop = std::chrono::milliseconds(200)});
    const std::string told = "No preview for ../videos/a-slow.mp4 yet: the check had no verdict after 200 ms";
    const auto scan = [&] {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        pool.updateVideoFilePreviews();
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    };
    const std::string first = scan();
    EXPECT_NE(first.find(told), std::string::npos) << first;
    EXPECT_EQ(checksSoFar(), 1u);
    const std::string second = scan();
    EXPECT_EQ(checksSoFar(), 1u) << "checked again at full cost by the next scan";
    const std::string third = scan();
    EXPECT_EQ(checksSoFar(), 2u) << "never checked again";
    EXPECT_EQ((second + third).find("a-slow.mp4"), std::string::npos) << "told more than once: " << second + third;
}
