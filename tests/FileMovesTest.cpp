#include "FileMoves.h"

#include "support/OtherFileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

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

class FileMovesAcrossFileSystems : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_there.exists())
            GTEST_SKIP() << "no second file system to move onto";
    }

    TempDir m_here;
    OtherFileSystem m_there{m_here.path(), "tarsel-filemoves"};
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
        EXPECT_EQ(filemoves::relocate(m_here / "a.mp4", target), std::errc::file_exists) << occupant.name;
        EXPECT_TRUE(occupant.isIntact(target)) << occupant.name;
        EXPECT_EQ(readFile(m_here / "a.mp4"), "mine") << occupant.name;
    }
}

TEST_F(FileMovesAcrossFileSystems, AFreeTargetGetsACopyAndTheSourceGoes)
{
    const std::string content = "mine" + std::string(100000, 'x');
    writeFile(m_here / "a.mp4", content);
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> copied{0};
    EXPECT_FALSE(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", {nullptr, &total, &copied, {}}));
    EXPECT_EQ(readFile(m_other / "a.mp4"), content);
    EXPECT_FALSE(fs::exists(m_here / "a.mp4"));
    EXPECT_EQ(total, content.size());
    EXPECT_EQ(copied, content.size());
}

TEST_F(FileMovesAcrossFileSystems, ACancelledCopyLeavesTheSourceWholeAndNoTarget)
{
    const std::string content(10 << 16, 'v');
    writeFile(m_here / "a.mp4", content);
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> copied{0};
    int chunks = 0;
    const filemoves::CopyWatch watch{&cancel, nullptr, &copied, [&] { cancel = ++chunks == 3; }};
    EXPECT_EQ(filemoves::relocate(m_here / "a.mp4", m_other / "a.mp4", watch), std::errc::operation_canceled);
    EXPECT_EQ(chunks, 3) << "stopped at the next chunk";
    EXPECT_LT(copied, content.size());
    EXPECT_EQ(readFile(m_here / "a.mp4"), content);
    EXPECT_FALSE(fs::exists(m_other / "a.mp4"));
}
