#include "FileMoves.h"

#include "Leftovers.h"
#include "SheetNames.h"
#include "platform/ReadLease.h"
#include "platform/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/KilledRun.h"
#include "support/LeaseProbe.h"
#include "support/OtherFileSystem.h"
#include "support/TempDir.h"
#include "support/UrgentSignalHandler.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Content in which a byte out of place shows.
std::string ramp(std::uint64_t size)
{
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 131 + i / 4093);
    return bytes;
}

// The copies' temporaries in folder, by the names the library makes.
std::vector<fs::path> temporariesIn(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (sheetnames::isMoveCopy(entry.path().filename().string()))
            found.push_back(entry.path());
    return found;
}

ino_t inodeOf(const fs::path& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// What another writer may have put at the target between the file manager's look and its move.
struct Occupant {
    const char* name;
    std::function<void(const fs::path&)> place;
    std::function<bool(const fs::path&)> isIntact;
};

const std::vector<Occupant>& occupants()
{
    static const std::vector<Occupant> all = {
        {"a file", [](const fs::path& p) { writeFile(p, "theirs"); },
         [](const fs::path& p) { return readFile(p) == "theirs"; }},
        {"a link that points nowhere", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "nowhere"; }},
        {"an empty folder", [](const fs::path& p) { fs::create_directory(p); },
         [](const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }},
    };
    return all;
}

} // namespace

TEST(FileMoves, ARenameNeverReplacesWhatIsAtTheTarget)
{
    for (const Occupant& occupant : occupants()) {
        TempDir dir;
        writeFile(dir / "a.mp4", "mine");
        occupant.place(dir / "b.mp4");
        EXPECT_EQ(filemoves::relocate(dir / "a.mp4", dir / "b.mp4"), std::errc::file_exists) << occupant.name;
        EXPECT_TRUE(occupant.isIntact(dir / "b.mp4")) << occupant.name;
        EXPECT_EQ(readFile(dir / "a.mp4"), "mine") << occupant.name;
    }
}

TEST(FileMoves, AFreeTargetTakesTheFileItself)
{
    TempDir dir;
    writeFile(dir / "a.mp4", "mine");
    const ino_t inode = inodeOf(dir / "a.mp4");
    EXPECT_FALSE(filemoves::relocate(dir / "a.mp4", dir / "b.mp4"));
    EXPECT_FALSE(fs::exists(dir / "a.mp4"));
    EXPECT_EQ(inodeOf(dir / "b.mp4"), inode) << "renamed, not copied";
    EXPECT_EQ(filemoves::relocate(dir / "a.mp4", dir / "c.mp4"), std::errc::no_such_file_or_directory);
}

TEST(FileMoves, IsTakenSeesDanglingLinksAndNotMissingNames)
{
    TempDir dir;
    fs::create_symlink("nowhere", dir / "link");
    std::error_code error;
    EXPECT_TRUE(filemoves::isTaken(dir / "link", error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(filemoves::isTaken(dir / "missing", error));
    EXPECT_FALSE(error);
}

TEST(FileMoves, ALinkOnOneFileSystemIsRenamedItself)
{
    TempDir dir;
    writeFile(dir / "clip.mp4", "the clip");
    fs::create_directory(dir / "sub");
    fs::create_symlink("../clip.mp4", dir / "a.mp4");
    EXPECT_FALSE(filemoves::relocate(dir / "a.mp4", dir / "sub" / "a.mp4"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a.mp4")));
    ASSERT_TRUE(fs::is_symlink(dir / "sub" / "a.mp4"));
    EXPECT_EQ(fs::read_symlink(dir / "sub" / "a.mp4"), "../clip.mp4") << "its text as it was";
    EXPECT_EQ(readFile(dir / "clip.mp4"), "the clip");
}

class FileMovesAcrossFileSystems : public ::testing::Test {
protected:
    // What the copies are told: to copy where no second file system could be mounted.
    filemoves::CopyWatch watch() const
    {
        filemoves::CopyWatch watch;
        watch.copyAlways = m_there.copyAlways();
        watch.records = m_records.path();
        return watch;
    }

    // Moves a.mp4 here, of the content given, to the other file system in a child process killed
    // where the steps the watch is armed with call their stop; false when it did not get there.
    bool moveKilled(const std::string& content,
                    const std::function<void(filemoves::CopyWatch&, const std::function<void()>&)>& arm)
    {
        writeFile(m_here / "a.mp4", content);
        return killAtStop([&](const std::function<void()>& stopHere) {
            filemoves::CopyWatch steps = watch();
            arm(steps, stopHere);
            filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", steps);
        });
    }

    // What the next run finds of a move: settled as a scan settles it.
    void settle() { Leftovers(m_records.path(), {m_here.path()}).settle(); }
    bool noRecordLeft() const { return fs::is_empty(m_records.path()); }

    TempDir m_records;
    TempDir m_here;
    OtherFileSystem m_there{m_here / "other"};
    const fs::path m_other = m_there.path();
};

TEST_F(FileMovesAcrossFileSystems, TheCopyNeverReplacesWhatIsAtTheTarget)
{
    for (const Occupant& occupant : occupants()) {
        const fs::path target = m_other / "b.mp4";
        std::error_code ignored;
        fs::remove_all(target, ignored);
        writeFile(m_here / "a.mp4", "mine");
        occupant.place(target);
        EXPECT_EQ(filemoves::relocate(m_here / "a.mp4", target, watch()), std::errc::file_exists) << occupant.name;
        EXPECT_TRUE(occupant.isIntact(target)) << occupant.name;
        EXPECT_EQ(readFile(m_here / "a.mp4"), "mine") << occupant.name;
        EXPECT_TRUE(temporariesIn(m_other).empty()) << occupant.name;
    }
}

TEST_F(FileMovesAcrossFileSystems, AFreeTargetGetsACopyAndTheSourceGoes)
{
    const std::string content = std::string("mine").append(100000, 'x');
    writeFile(m_here / "a.mp4", content);
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> copied{0};
    filemoves::CopyWatch counted = watch();
    counted.total = &total;
    counted.copied = &copied;
    EXPECT_FALSE(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", counted));
    EXPECT_EQ(readFile(m_other / "a.mp4"), content);
    EXPECT_FALSE(fs::exists(m_here / "a.mp4"));
    EXPECT_EQ(total, content.size());
    EXPECT_EQ(copied, content.size());
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(m_other), fs::directory_iterator()),
              std::vector<fs::path>{m_other / "a.mp4"})
        << "no temporary left";
}

TEST_F(FileMovesAcrossFileSystems, ACancelledCopyLeavesTheSourceWholeAndNothingAtTheTarget)
{
    const std::string content(10 << 16, 'v');
    writeFile(m_here / "a.mp4", content);
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> copied{0};
    int chunks = 0;
    filemoves::CopyWatch cancelled = watch();
    cancelled.cancel = &cancel;
    cancelled.copied = &copied;
    cancelled.afterChunk = [&] { cancel = ++chunks == 3; };
    EXPECT_EQ(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", cancelled), std::errc::operation_canceled);
    EXPECT_EQ(chunks, 3) << "stopped at the next chunk";
    EXPECT_LT(copied, content.size());
    EXPECT_EQ(readFile(m_here / "a.mp4"), content);
    EXPECT_TRUE(fs::is_empty(m_other)) << "neither the copy nor its temporary";
}

// The final name is the copy's only once it is whole on the medium: until then the copy is under
// its temporary name, which the listings hide and the scan makes no sheet of.
TEST_F(FileMovesAcrossFileSystems, TheFinalNameIsAbsentUntilTheCopyIsWholeAndFlushed)
{
    const std::string content = ramp(2 * filemoves::FLUSH_STEP + 12345);
    writeFile(m_here / "a.mp4", content);
    const fs::path target = m_other / "a.mp4";
    int chunks = 0;
    int visible = 0;
    int flushes = 0;
    fs::path temporary;
    filemoves::CopyWatch seen = watch();
    seen.afterChunk = [&] {
        ++chunks;
        const std::vector<fs::path> temporaries = temporariesIn(m_other);
        visible += fs::exists(target) || temporaries.size() != 1 || (!temporary.empty() && temporaries[0] != temporary);
        if (temporaries.size() == 1)
            temporary = temporaries[0];
    };
    seen.beforeFlush = [&](const filemoves::FlushWait&) {
        ++flushes;
        visible += fs::exists(target) ? 1 : 0;
    };
    EXPECT_FALSE(filemoves::relocate(m_here / "a.mp4", target, seen));
    EXPECT_GT(chunks, 64);
    EXPECT_GE(flushes, 2);
    EXPECT_EQ(visible, 0) << "the target appeared, or the one temporary was missing, while the copy was written";
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(temporary.empty());
    EXPECT_FALSE(fs::exists(temporary));
}

// Progress counts bytes on the medium, and little is ever written and not yet flushed, so a
// cancel and the final flush never wait for long on slow media.
TEST_F(FileMovesAcrossFileSystems, TheCopyIsFlushedAsItGoesAndProgressCountsOnlyFlushedBytes)
{
    const std::uint64_t size = 5 * filemoves::FLUSH_STEP + filemoves::FLUSH_STEP / 2;
    writeFile(m_here / "a.mp4", ramp(size));
    std::atomic<std::uint64_t> copied{0};
    std::vector<filemoves::FlushWait> waits;
    std::vector<std::uint64_t> copiedAtWait;
    filemoves::CopyWatch flushed = watch();
    flushed.copied = &copied;
    flushed.beforeFlush = [&](const filemoves::FlushWait& wait) {
        waits.push_back(wait);
        copiedAtWait.push_back(copied);
    };
    EXPECT_FALSE(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", flushed));
    EXPECT_EQ(copied, size);
    ASSERT_GE(waits.size(), 5u);
    std::uint64_t before = 0;
    for (size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE("wait " + std::to_string(i));
        EXPECT_EQ(waits[i].flushed, before) << "each wait goes on from the one before";
        EXPECT_GT(waits[i].flushedAfter, waits[i].flushed);
        EXPECT_LE(waits[i].written - waits[i].flushed, 2 * filemoves::FLUSH_STEP) << "bytes in flight";
        EXPECT_EQ(copiedAtWait[i], waits[i].flushed) << "the progress is what reached the medium";
        before = waits[i].flushedAfter;
    }
    EXPECT_EQ(waits.back().flushedAfter, size) << "the last wait is the final flush";
    EXPECT_LE(waits.back().flushedAfter - waits.back().flushed, 2 * filemoves::FLUSH_STEP) << "and it is short";
}

TEST_F(FileMovesAcrossFileSystems, ACancelDuringTheFinalFlushStillCallsTheMoveOff)
{
    const std::string content = ramp(filemoves::FLUSH_STEP + 1000);
    writeFile(m_here / "a.mp4", content);
    std::atomic<bool> cancel{false};
    filemoves::CopyWatch cancelled = watch();
    cancelled.cancel = &cancel;
    cancelled.beforeFlush = [&](const filemoves::FlushWait& wait) { cancel = wait.flushedAfter == wait.written; };
    EXPECT_EQ(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", cancelled), std::errc::operation_canceled);
    EXPECT_EQ(readFile(m_here / "a.mp4"), content);
    EXPECT_TRUE(fs::is_empty(m_other));
}

TEST_F(FileMovesAcrossFileSystems, TheCopyKeepsTheSourcesModeAndTimes)
{
    writeFile(m_here / "a.mp4", "mine");
    ASSERT_EQ(::chmod((m_here / "a.mp4").c_str(), 0640), 0);
    const struct timespec times[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_here / "a.mp4").c_str(), times, 0), 0);
    EXPECT_FALSE(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", watch()));
    struct stat moved = {};
    ASSERT_EQ(::stat((m_other / "a.mp4").c_str(), &moved), 0);
    EXPECT_EQ(moved.st_mode & 07777, 0640u);
    EXPECT_EQ(moved.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(moved.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(moved.st_atim.tv_sec, 1500000000);
}

// Removed over the network, or by another tool, once the copy had started: the copy is the file.
TEST_F(FileMovesAcrossFileSystems, ASourceRemovedFromOutsideDuringTheCopyEndsAsAFinishedMove)
{
    const std::string content = ramp(20 << 16);
    writeFile(m_here / "a.mp4", content);
    int chunks = 0;
    filemoves::CopyWatch removing = watch();
    removing.afterChunk = [&] {
        if (++chunks == 2)
            fs::remove(m_here / "a.mp4");
    };
    EXPECT_FALSE(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", removing));
    EXPECT_EQ(readFile(m_other / "a.mp4"), content);
    EXPECT_FALSE(fs::exists(m_here / "a.mp4"));
}

// A user's file under a temporary name of the library's, in any case, is no leftover and stays; so
// do a copy being written and a source standing aside, which a record still held names. Only what
// the record of a run that is gone names goes.
TEST_F(FileMovesAcrossFileSystems, OnlyWhatTheRecordOfARunThatIsGoneNamesIsRemovedNeverAMoveUnderWayOrAUsersFile)
{
    const char* const users[] = {".tarsel-move-a8Kz3Q", ".tarsel-moved-a8Kz3Q", ".tarsel-sheet-a8Kz3Q",
                                 "a.mp4.move.part",     ".tarsel-move-notes.txt", ".TARSEL-MOVE-A8KZ3Q"};
    for (const fs::path& folder : {m_here.path(), m_other}) {
        for (const char* name : users)
            writeFile(folder / name, "the user's");
    }
    // A copy and a source put aside, left by a run that was killed, with the record it held.
    writeFile(m_other / ".tarsel-move-k1LLed", "left by a kill");
    writeFile(m_here / ".tarsel-moved-k1LLed", "");
    leaveRecordOfKilledRun(m_records.path(), {m_other / ".tarsel-move-k1LLed", m_here / ".tarsel-moved-k1LLed"});
    ASSERT_FALSE(noRecordLeft());
    settle();
    EXPECT_FALSE(fs::exists(m_other / ".tarsel-move-k1LLed"));
    EXPECT_FALSE(fs::exists(m_here / ".tarsel-moved-k1LLed"));
    EXPECT_TRUE(noRecordLeft());
    for (const fs::path& folder : {m_here.path(), m_other}) {
        for (const char* name : users)
            EXPECT_EQ(readFile(folder / name), "the user's") << folder / name;
    }

    // A move of b.mp4, settled at every step: nothing of it goes while it runs.
    writeFile(m_here / "b.mp4", ramp(4 << 16));
    int settled = 0;
    filemoves::CopyWatch settling = watch();
    settling.afterChunk = [&, tried = false]() mutable {
        if (!std::exchange(tried, true))
            settle(), ++settled;
    };
    settling.beforeRename = [&](const fs::path& temporary) {
        settle();
        settled += fs::exists(temporary);
    };
    settling.afterRename = [&](const fs::path&) { settle(), ++settled; };
    settling.beforeRemoval = [&](const fs::path& aside) {
        settle();
        settled += fs::exists(aside);
    };
    EXPECT_FALSE(filemoves::relocate(m_here / "b.mp4", m_other / "b.mp4", settling));
    EXPECT_EQ(settled, 4) << "a temporary of the move went while it ran";
    EXPECT_EQ(readFile(m_other / "b.mp4"), ramp(4 << 16));
    EXPECT_FALSE(fs::exists(m_here / "b.mp4"));
    EXPECT_TRUE(noRecordLeft());
}

// From the moment the copy has its final name to the source's removal, the source stands aside
// under a name of the library's own, which the move made before the copy began and recorded.
TEST_F(FileMovesAcrossFileSystems, TheSourceStandsAsideUnderANameItsRecordHoldsAndGoesFromThere)
{
    const std::string content = ramp(3 << 16);
    writeFile(m_here / "a.mp4", content);
    std::vector<std::string> namesDuringCopy;
    fs::path standing;
    std::string recorded;
    filemoves::CopyWatch watched = watch();
    watched.afterChunk = [&] {
        if (namesDuringCopy.empty())
            namesDuringCopy = namesIn(m_here.path());
    };
    watched.beforeRemoval = [&](const fs::path& aside) {
        standing = aside;
        for (const auto& record : fs::directory_iterator(m_records.path()))
            recorded += readFile(record.path());
    };
    EXPECT_FALSE(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", watched));
    EXPECT_TRUE(sheetnames::isMovedSource(standing.filename().string())) << standing;
    ASSERT_EQ(namesDuringCopy.size(), 3u);
    EXPECT_TRUE(std::find(namesDuringCopy.begin(), namesDuringCopy.end(), standing.filename().string()) !=
                namesDuringCopy.end())
        << "the name the source stands under is made before the copy";
    EXPECT_NE(recorded.find(standing.string()), std::string::npos) << recorded;
    EXPECT_NE(recorded.find((m_other / "a.mp4").string()), std::string::npos) << recorded;
    EXPECT_EQ(readFile(m_other / "a.mp4"), content);
    EXPECT_EQ(namesIn(m_here.path()), std::vector<std::string>{"other"}) << "the source is gone from where it stood";
    EXPECT_TRUE(noRecordLeft());
}

// Until the copy has its final name nobody else can take its lock.
TEST_F(FileMovesAcrossFileSystems, TheCopyIsLockedUntilItHasItsFinalName)
{
    const std::string content = ramp(3 << 16);
    writeFile(m_here / "a.mp4", content);
    int lockTaken = -1;
    filemoves::CopyWatch watched = watch();
    watched.beforeRename = [&](const fs::path& temporary) {
        const int other = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        lockTaken = other >= 0 ? ::flock(other, LOCK_EX | LOCK_NB) == 0 : -1;
        if (other >= 0)
            ::close(other);
    };
    EXPECT_FALSE(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", watched));
    EXPECT_EQ(lockTaken, 0) << "another descriptor took the lock (1), or the temporary was gone (-1)";
    EXPECT_EQ(readFile(m_other / "a.mp4"), content);
    EXPECT_TRUE(temporariesIn(m_other).empty());
}

// A clip still arriving over the network: whatever its writer does to it during the copy, the copy
// is not the file. The move fails, the source stays as the writer left it, and nothing is left at
// the target. Here no lease tells of the writer, as on a file system that grants none (with one,
// the writer's open from the copy's own hook would wait for the copy): its writes show in the
// source's stamp, up to the last look before the source is removed from where it stands aside.
TEST_F(FileMovesAcrossFileSystems, ASourceThatChangesDuringTheCopyFailsTheMoveAndStays)
{
    const UrgentSignalHandler noLeases;
    enum Hook { AfterChunk, BeforeRename, BeforeRemoval };
    struct Case {
        const char* name;
        // Runs on the copying thread with the source's name at that moment; true once it has
        // changed the source.
        std::function<bool(const fs::path& source, int chunk)> write;
        Hook hook;
        std::string left;
    };
    const std::string content = ramp(6 << 16);
    const std::string appended = content + std::string(1 << 16, 'n');
    std::string rewritten = content;
    rewritten.replace(10, 9, "rewritten");
    const auto append = [](const fs::path& source) {
        std::ofstream(source, std::ios::binary | std::ios::app) << std::string(1 << 16, 'n');
    };
    const std::vector<Case> cases = {
        {"appended to between chunks",
         [&](const fs::path& source, int chunk) { return chunk == 2 && (append(source), true); }, AfterChunk, appended},
        {"appended to once copied", [&](const fs::path& source, int) { return append(source), true; }, BeforeRename,
         appended},
        {"appended to as it is removed", [&](const fs::path& source, int) { return append(source), true; },
         BeforeRemoval, appended},
        {"rewritten in place",
         [](const fs::path& source, int chunk) {
             if (chunk != 2)
                 return false;
             std::fstream file(source, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(10);
             file << "rewritten";
             return true;
         },
         AfterChunk, rewritten},
        {"cut short",
         [](const fs::path& source, int chunk) { return chunk == 1 && (fs::resize_file(source, 1000), true); },
         AfterChunk, content.substr(0, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_here / "a.mp4";
        writeFile(source, content);
        // Long ago, so that a write now shows in the stamp however coarse the clock of the file system.
        const struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
        bool written = false;
        int chunks = 0;
        filemoves::CopyWatch writing = watch();
        if (c.hook == BeforeRename)
            writing.beforeRename = [&](const fs::path&) { written = written || c.write(source, 0); };
        else if (c.hook == BeforeRemoval)
            writing.beforeRemoval = [&](const fs::path& aside) { written = written || c.write(aside, 0); };
        else
            writing.afterChunk = [&] { written = written || c.write(source, ++chunks); };
        EXPECT_EQ(filemoves::relocate(source, m_other / "a.mp4", writing), filemoves::MoveError::SourceChanged);
        ASSERT_TRUE(written);
        ASSERT_TRUE(fs::exists(source)) << "the source is kept";
        EXPECT_EQ(readFile(source), c.left) << "as the writer left it";
        EXPECT_TRUE(fs::is_empty(m_other)) << "neither the copy nor its temporary";
        EXPECT_EQ(namesIn(m_here.path()), (std::vector<std::string>{"a.mp4", "other"})) << "nothing left aside";
        fs::remove(source);
    }
}

// An editor's atomic save or a sync tool's rename puts a newer file under the source's name while
// the copy reads the one it opened: the copy is of a file the name no longer holds. A sync tool
// keeps the size and time of change of what it replaces, so only the identity tells. The move is
// called off at any step up to the source standing aside; the newer file stays, the copy goes.
TEST_F(FileMovesAcrossFileSystems, ASourceRenamedOverDuringTheMoveCallsItOffAndKeepsTheNewerFile)
{
    enum Hook { AfterChunk, BeforeRename, AfterRename };
    const struct Case {
        const char* name;
        Hook hook;
        bool sameSizeAndTime;
    } cases[] = {
        {"an editor's save during the copy", AfterChunk, false},
        {"a sync tool's rename during the copy", AfterChunk, true},
        {"an editor's save just before the copy takes its final name", BeforeRename, false},
        {"a sync tool's rename just before the copy takes its final name", BeforeRename, true},
        {"a sync tool's rename once the copy has its final name", AfterRename, true},
    };
    const std::string content = ramp(6 << 16);
    std::string newer = content;
    newer.replace(100, 5, "newer");
    const struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_here / "a.mp4";
        const fs::path target = m_other / "a.mp4";
        writeFile(source, content);
        ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old, 0), 0);
        bool saved = false;
        const auto save = [&] {
            if (std::exchange(saved, true))
                return;
            const fs::path written = m_here / "a.mp4.sync";
            writeFile(written, c.sameSizeAndTime ? newer : newer + " and more");
            if (c.sameSizeAndTime)
                ::utimensat(AT_FDCWD, written.c_str(), old, 0);
            fs::rename(written, source);
        };
        int chunks = 0;
        int named = 0;
        filemoves::CopyWatch saving = watch();
        saving.afterChunk = [&] {
            if (c.hook == AfterChunk && ++chunks == 2)
                save();
        };
        saving.beforeRename = [&](const fs::path&) {
            if (c.hook == BeforeRename)
                save();
        };
        saving.afterRename = [&](const fs::path&) {
            ++named;
            if (c.hook == AfterRename)
                save();
        };
        EXPECT_EQ(filemoves::relocate(source, target, saving), filemoves::MoveError::SourceChanged);
        ASSERT_TRUE(saved);
        EXPECT_EQ(named, c.hook == AfterRename ? 1 : 0) << "the copy of a file its name no longer holds took the name";
        EXPECT_EQ(readFile(source), c.sameSizeAndTime ? newer : newer + " and more") << "the newer file stays";
        EXPECT_FALSE(fs::exists(target)) << "the stale copy is gone";
        EXPECT_TRUE(fs::is_empty(m_other)) << "neither the copy nor its temporary";
        EXPECT_EQ(namesIn(m_here.path()), (std::vector<std::string>{"a.mp4", "other"})) << "nothing left aside";
        EXPECT_TRUE(noRecordLeft());
        fs::remove(source);
    }
}

// The mixer killed at any step of a move, in a real child process: what the next run finds is
// settled to one whole file under a final name, the source's as long as it is whole, since the
// slots still name it; nothing of the library's own is left.
TEST_F(FileMovesAcrossFileSystems, AMoveKilledAtAnyStepIsSettledToOneWholeFileByTheNextRun)
{
    enum Step { DuringTheCopy, BeforeTheFinalName, WithTheFinalName, StandingAside, SourceRemoved };
    const struct Case {
        const char* name;
        Step step;
        bool bothWholeWhenKilled;
        bool sourceStays;
    } cases[] = {
        {"during the copy", DuringTheCopy, false, true},
        {"once the copy is whole, before its final name", BeforeTheFinalName, false, true},
        {"once the copy has its final name, before the source stands aside", WithTheFinalName, true, true},
        {"while the source stands aside", StandingAside, false, true},
        {"once the source is gone, before its record", SourceRemoved, false, false},
    };
    const std::string content = ramp(6 << 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_here / "a.mp4";
        const fs::path target = m_other / "a.mp4";
        int chunks = 0;
        const bool killed = moveKilled(content, [&](filemoves::CopyWatch& steps, const std::function<void()>& stopHere) {
            // The steps run after this returns: they keep their own stop.
            const auto at = [&](Step step) {
                return [&c, stopHere, step](const fs::path&) {
                    if (c.step == step)
                        stopHere();
                };
            };
            steps.afterChunk = [&c, &chunks, stopHere] {
                if (c.step == DuringTheCopy && ++chunks == 3)
                    stopHere();
            };
            steps.beforeRename = at(BeforeTheFinalName);
            steps.afterRename = at(WithTheFinalName);
            steps.beforeRemoval = at(StandingAside);
            steps.afterRemoval = at(SourceRemoved);
        });
        ASSERT_TRUE(killed) << "the move did not reach the step";
        const bool bothWhole = fs::exists(source) && fs::exists(target) && readFile(source) == content &&
                               readFile(target) == content;
        EXPECT_EQ(bothWhole, c.bothWholeWhenKilled) << "what the kill left";

        settle();
        if (c.sourceStays) {
            EXPECT_EQ(readFile(source), content);
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_FALSE(fs::exists(source));
            EXPECT_EQ(readFile(target), content);
        }
        EXPECT_EQ(namesIn(m_here.path()), (c.sourceStays ? std::vector<std::string>{"a.mp4", "other"}
                                                         : std::vector<std::string>{"other"}));
        EXPECT_EQ(namesIn(m_other), (c.sourceStays ? std::vector<std::string>{} : std::vector<std::string>{"a.mp4"}));
        EXPECT_TRUE(noRecordLeft());
        std::error_code ignored;
        fs::remove(source, ignored);
        fs::remove(target, ignored);
    }
}

// A copy goes only as the same bytes as its source: one whose source was written to after the
// kill (where it stands, or aside) is no longer the file, and both stay, the source under its name.
TEST_F(FileMovesAcrossFileSystems, ACopyWhoseSourceChangedAfterTheKillStaysBesideIt)
{
    const struct Case {
        const char* name;
        bool aside;
    } cases[] = {{"the source at its name", false}, {"the source standing aside", true}};
    const std::string content = ramp(6 << 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_here / "a.mp4";
        const fs::path target = m_other / "a.mp4";
        const bool killed = moveKilled(content, [&](filemoves::CopyWatch& steps, const std::function<void()>& stopHere) {
            steps.afterRename = [&, stopHere](const fs::path&) {
                if (!c.aside)
                    stopHere();
            };
            steps.beforeRemoval = [stopHere](const fs::path&) { stopHere(); };
        });
        ASSERT_TRUE(killed) << "the move did not reach the step";
        fs::path standing = source;
        for (const std::string& name : namesIn(m_here.path()))
            if (sheetnames::isMovedSource(name) && fs::file_size(m_here / name) > 0)
                standing = m_here / name;
        ASSERT_EQ(standing != source, c.aside) << standing;
        // Its writer opens it in place, as an editor that saves in place does.
        std::ofstream(standing, std::ios::binary | std::ios::in | std::ios::ate) << "edited";

        testing::internal::CaptureStdout();
        settle();
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(readFile(standing), content + "edited");
        EXPECT_EQ(readFile(target), content);
        EXPECT_NE(output.find("Left " + target.string() + " beside " + standing.string()), std::string::npos) << output;
        EXPECT_TRUE(noRecordLeft());
        for (const std::string& name : namesIn(m_here.path()))
            if (name != m_other.filename())
                fs::remove(m_here / name);
        fs::remove(target);
    }
}

TEST_F(FileMovesAcrossFileSystems, AMediumWithoutRoomForTheFileIsRefusedBeforeAnythingIsWritten)
{
    TempDir small;
    OtherFileSystem stick(small / "stick", 1 << 20);
    if (!stick.mounted())
        GTEST_SKIP() << "no file system of a chosen size could be mounted";
    const std::string content = ramp(2 << 20);
    writeFile(m_here / "a.mp4", content);
    int chunks = 0;
    filemoves::CopyWatch counted;
    counted.afterChunk = [&] { ++chunks; };
    EXPECT_EQ(filemoves::relocate(m_here / "a.mp4", stick.path() / "a.mp4", counted), std::errc::no_space_on_device);
    EXPECT_EQ(chunks, 0) << "nothing copied";
    EXPECT_TRUE(fs::is_empty(stick.path()));
    EXPECT_EQ(readFile(m_here / "a.mp4"), content);
}

// A download that set its final size and stalls, an upload that stalls: neither changes its file
// while the move looks, but either writes on later. The move fails before it copies anything, and
// what the writer writes afterwards is in the file.
TEST_F(FileMovesAcrossFileSystems, ASourceAnotherProgramHoldsOpenForWritingFailsTheMoveAtOnceAndStays)
{
    struct Case {
        const char* name;
        std::string before;
        // Run by sh with the source as $1; writes on once the file $2 appears.
        std::string script;
        std::string stalled;
        std::string finished;
    };
    const std::string half(1 << 16, 'd');
    const std::string uploaded = ramp(3 << 16);
    const std::string waitForGo = "echo held && while [ ! -e \"$2\" ]; do sleep 0.01; done && ";
    const Case cases[] = {
        {"a download that set its final size, wrote half and stalls", "",
         "exec 3<>\"$1\" && truncate -s 131072 \"$1\" && head -c 65536 /dev/zero | tr '\\0' d >&3 && " + waitForGo +
             "head -c 65536 /dev/zero | tr '\\0' e >&3",
         half + std::string(1 << 16, '\0'), half + std::string(1 << 16, 'e')},
        {"an upload that stalls with the file open", uploaded, "exec 3>>\"$1\" && " + waitForGo + "printf later >&3",
         uploaded, uploaded + "later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_other / "a.mp4";
        const fs::path target = m_here / "a.mp4";
        const fs::path go = m_here / "go";
        writeFile(source, c.before);
        if (!grantsLeases(source))
            GTEST_SKIP() << "the source's file system grants no leases";
        ChildProcess writer({"/bin/sh", "-c", c.script, "sh", source.string(), go.string()}, m_here.path());
        ASSERT_TRUE(writer.waitForOutput("held", std::chrono::seconds(20))) << writer.output();
        ASSERT_EQ(readFile(source), c.stalled);
        int chunks = 0;
        filemoves::CopyWatch counted = watch();
        counted.afterChunk = [&] { ++chunks; };
        EXPECT_EQ(filemoves::relocate(source, target, counted), filemoves::MoveError::SourceInUse);
        EXPECT_EQ(chunks, 0) << "nothing copied";
        EXPECT_EQ(readFile(source), c.stalled) << "the source is whole";
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(temporariesIn(m_here.path()).empty());

        writeFile(go, "");
        EXPECT_EQ(writer.wait(std::chrono::seconds(20)), 0) << writer.output();
        EXPECT_EQ(readFile(source), c.finished) << "the writer's bytes are in the file";
        fs::remove(go);
        fs::remove(source);
    }
}

// A writer that opens the source during the move waits in its open for the copy's lease: the move
// lets it go at its next look and is called off, so the writer's bytes go into the file that stays.
// At the last look the source stands aside under a name of the library's own: an open that found
// it by its name before then (here, one by the name it stands under) calls the move off as well,
// and the source takes its name back; an open by its own name then gets a file of its own.
TEST_F(FileMovesAcrossFileSystems, AWriterThatOpensTheSourceAtAnyStepOfTheMoveLosesNoByte)
{
    enum Hook { AfterChunk, BeforeFlush, BeforeRename, BeforeRemoval };
    struct Case {
        const char* name;
        Hook hook;
        // Whether the writer opens the file by the name it has at that moment, else by its own.
        bool byTheNameItStandsUnder;
        bool calledOff;
    };
    const Case cases[] = {
        {"between chunks", AfterChunk, true, true},
        {"as the copy is flushed", BeforeFlush, true, true},
        {"once it is copied", BeforeRename, true, true},
        {"as it is removed, by the name it stands under", BeforeRemoval, true, true},
        {"as it is removed, by its own name", BeforeRemoval, false, false},
    };
    const std::string content = ramp(8 << 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_other / "a.mp4";
        const fs::path target = m_here / "a.mp4";
        writeFile(source, content);
        if (!grantsLeases(source))
            GTEST_SKIP() << "the source's file system grants no leases";
        std::unique_ptr<ChildProcess> writer;
        bool waiting = false;
        // The test's own lease breaks with the move's: once it shows broken, the writer waits in its open.
        const auto letAWriterIn = [&](const fs::path& named) {
            const fs::path opened = c.byTheNameItStandsUnder ? named : source;
            const platform::UniqueFd watched(::open(named.c_str(), O_RDONLY | O_CLOEXEC));
            platform::ReadLease breaks(watched.get());
            writer = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/bin/sh", "-c", "printf more >>\"$1\"", "sh", opened.string()}, m_here.path());
            waiting = breaks.held() && waitUntil([&] { return breaks.broken(); });
        };
        int chunks = 0;
        filemoves::CopyWatch opened = watch();
        switch (c.hook) {
        case AfterChunk:
            opened.afterChunk = [&] {
                if (++chunks == 2)
                    letAWriterIn(source);
            };
            break;
        case BeforeFlush:
            opened.beforeFlush = [&](const filemoves::FlushWait&) {
                if (!writer)
                    letAWriterIn(source);
            };
            break;
        case BeforeRename:
            opened.beforeRename = [&](const fs::path&) { letAWriterIn(source); };
            break;
        case BeforeRemoval:
            opened.beforeRemoval = [&](const fs::path& aside) {
                EXPECT_TRUE(sheetnames::isMovedSource(aside.filename().string())) << aside;
                EXPECT_EQ(aside.parent_path(), source.parent_path());
                EXPECT_FALSE(fs::exists(source)) << "the name is free while the source stands aside";
                EXPECT_EQ(readFile(target), content) << "the copy is whole under its final name by then";
                if (c.byTheNameItStandsUnder) {
                    letAWriterIn(aside);
                } else {
                    writer = std::make_unique<ChildProcess>(
                        std::vector<std::string>{"/bin/sh", "-c", "printf more >>\"$1\"", "sh", source.string()},
                        m_here.path());
                    ASSERT_EQ(writer->wait(std::chrono::seconds(20)), 0) << writer->output();
                }
            };
            break;
        }
        const std::error_code result = filemoves::relocate(source, target, opened);
        ASSERT_TRUE(writer);
        EXPECT_EQ(waiting, c.calledOff) << "the writer's open broke the lease, or never did";
        EXPECT_EQ(writer->wait(std::chrono::seconds(20)), 0) << "the writer's open returned: " << writer->output();
        if (c.calledOff) {
            EXPECT_EQ(result, filemoves::MoveError::SourceInUse);
            EXPECT_EQ(readFile(source), content + "more") << "the source, whole, with the writer's bytes";
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_FALSE(result) << result.message();
            EXPECT_EQ(readFile(source), "more") << "the writer's file of its own";
            EXPECT_EQ(readFile(target), content);
        }
        if (c.hook == AfterChunk) {
            EXPECT_EQ(chunks, 2) << "called off at the next chunk";
        }
        EXPECT_TRUE(temporariesIn(m_here.path()).empty()) << "the temporary is removed";
        EXPECT_EQ(namesIn(m_other), std::vector<std::string>{"a.mp4"}) << "nothing left aside";
        std::error_code ignored;
        fs::remove(source, ignored);
        fs::remove(target, ignored);
    }
}

// A clip a link puts in the library moves as mv moves a link: the link goes, the file it leads to
// stays where it is, and nothing of it is left in both places. A link whose text would lead
// elsewhere from its new folder stays where it is, and nothing is made at the target.
TEST_F(FileMovesAcrossFileSystems, ALinkIsMovedItselfOrStaysNeverLeftInBothPlaces)
{
    // videos/ and clips/ beside the other file system's folder.
    const fs::path videos = m_here / "videos";
    const fs::path clips = m_here / "clips";
    fs::create_directory(videos);
    fs::create_directory(clips);
    const std::string content = ramp(3 << 16);
    writeFile(clips / "clip.mp4", content);
    writeFile(videos / "clip.mp4", content);
    struct Case {
        const char* name;
        fs::path text;
        bool moves;
    };
    const Case cases[] = {
        {"a link by the clip's whole path", clips / "clip.mp4", true},
        {"a relative link that leads to the clip from there too", "../clips/clip.mp4", true},
        {"a relative link that would lead nowhere from there", "clip.mp4", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = videos / "a.mp4";
        const fs::path target = m_other / "a.mp4";
        fs::create_symlink(c.text, source);
        ASSERT_EQ(readFile(source), content) << "the link leads to a clip";
        int chunks = 0;
        filemoves::CopyWatch counted = watch();
        counted.afterChunk = [&] { ++chunks; };
        const std::error_code result = filemoves::relocate(source, target, counted);
        EXPECT_EQ(chunks, 0) << "the clip's bytes are not copied";
        EXPECT_TRUE(readFile(clips / "clip.mp4") == content && readFile(videos / "clip.mp4") == content);
        if (c.moves) {
            EXPECT_FALSE(result) << result.message();
            EXPECT_FALSE(fs::exists(fs::symlink_status(source))) << "the link is gone from where it was";
            ASSERT_TRUE(fs::is_symlink(target));
            EXPECT_EQ(fs::read_symlink(target), c.text);
            EXPECT_TRUE(readFile(target) == content) << "it leads to the clip from there";
        } else {
            EXPECT_EQ(result, filemoves::MoveError::LinkWouldBreak);
            EXPECT_EQ(result.message(), "the link would not lead to its file from there");
            ASSERT_TRUE(fs::is_symlink(source));
            EXPECT_EQ(fs::read_symlink(source), c.text);
        }
        EXPECT_EQ(namesIn(m_other), c.moves ? std::vector<std::string>{"a.mp4"} : std::vector<std::string>{});
        EXPECT_EQ(namesIn(videos), (c.moves ? std::vector<std::string>{"clip.mp4"}
                                            : std::vector<std::string>{"a.mp4", "clip.mp4"}));
        std::error_code ignored;
        fs::remove(source, ignored);
        fs::remove(target, ignored);
    }
}
