#include "SheetNames.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

// FAT and exFAT media fold case: there "x.PREVIEW" is the sheet's own name, and ".TARSEL-MOVE-..."
// a copy's. Only names exactly as the library makes them are its temporaries, which the scan
// removes; a user's file that merely ends like the suffixes temporaries once had is the user's.
TEST(SheetNames, TheLibraryKeepsTheSheetAndTheTemporaryNamesForItselfInAnyCase)
{
    struct Case {
        std::string name;
        bool sheet;
        bool partial;
        bool moveCopy;
        bool reserved;
    };
    const Case cases[] = {
        {"a.mp4.preview", true, false, false, true},        {".preview", true, false, false, true},
        {"x.PREVIEW", true, false, false, true},            {"x.Preview", true, false, false, true},
        {".tarsel-sheet-a8Kz3Q", false, true, false, true}, {".tarsel-move-a8Kz3Q", false, false, true, true},
        {".tarsel-move-000000", false, false, true, true},  {".TARSEL-MOVE-a8Kz3Q", false, false, false, true},
        {".Tarsel-Sheet-a8Kz3Q", false, false, false, true}, {".tarsel-move-", false, false, false, true},
        {".tarsel-move-a8Kz3", false, false, false, true},  {".tarsel-sheet-a8Kz3Qx", false, false, false, true},
        {".tarsel-move-a8K.3Q", false, false, false, true}, {".tarsel-move-notes.txt", false, false, false, true},
        {"a.mp4.move.part", false, false, false, false},    {"holiday.mp4.move.part", false, false, false, false},
        {"Notes.MOVE.PART", false, false, false, false},    {".move.part", false, false, false, false},
        {"a.mp4.preview.part", false, false, false, false}, {"x.mp4.PREVIEW.PART", false, false, false, false},
        {"tarsel-move-a8Kz3Q", false, false, false, false}, {"x.tarsel-sheet-a8Kz3Q", false, false, false, false},
        {"a.mp4", false, false, false, false},              {"a.previews", false, false, false, false},
        {"preview", false, false, false, false},            {"a.pr\xc3\xa9view", false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sheetnames::isSheet(c.name), c.sheet) << c.name;
        EXPECT_EQ(sheetnames::isPartialSheet(c.name), c.partial) << c.name;
        EXPECT_EQ(sheetnames::isMoveCopy(c.name), c.moveCopy) << c.name;
        EXPECT_EQ(sheetnames::isReserved(c.name), c.reserved) << c.name;
    }
}

// mkstemp fills a pattern in place; whatever it makes is a temporary of that kind, and its name is
// short enough for any folder.
TEST(SheetNames, TheNamesMadeFromTheTemporaryPatternsAreTemporariesOfTheirKind)
{
    TempDir dir;
    for (int n = 0; n < 3; ++n) {
        std::string copy = sheetnames::moveCopyPattern(dir.path()).string();
        std::string sheet = sheetnames::partialSheetPattern(dir.path()).string();
        for (std::string* made : {&copy, &sheet}) {
            const int fd = ::mkstemp(made->data());
            ASSERT_GE(fd, 0) << *made;
            ::close(fd);
            EXPECT_EQ(fs::path(*made).parent_path(), dir.path());
            EXPECT_TRUE(sheetnames::isReserved(fs::path(*made).filename().string())) << *made;
        }
        EXPECT_TRUE(sheetnames::isMoveCopy(fs::path(copy).filename().string())) << copy;
        EXPECT_FALSE(sheetnames::isPartialSheet(fs::path(copy).filename().string())) << copy;
        EXPECT_TRUE(sheetnames::isPartialSheet(fs::path(sheet).filename().string())) << sheet;
        EXPECT_FALSE(sheetnames::isMoveCopy(fs::path(sheet).filename().string())) << sheet;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 6) << "six names";
}

TEST(SheetNames, ASheetWhoseNameWouldPassTheLimitIsNone)
{
    struct Case {
        fs::path file;
        size_t nameMax;
        std::optional<fs::path> sheet;
    };
    const std::string name247(247, 'v');
    const std::string name248(248, 'v');
    const Case cases[] = {
        {"../videos/a.mp4", 255, "../videos/a.mp4.preview"},
        {"../videos/" + name247, 255, "../videos/" + name247 + ".preview"},
        {"../videos/" + name248, 255, std::nullopt},
        {"a.mp4", 12, std::nullopt},
        {"a.mp4", 13, "a.mp4.preview"},
        {"../videos//a.mp4", 13, "../videos//a.mp4.preview"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sheetnames::sheetOf(c.file, c.nameMax), c.sheet) << c.file << " under " << c.nameMax;
}

TEST(SheetNames, TheLimitIsTheFoldersOwn)
{
    TempDir dir;
    const size_t nameMax = sheetnames::nameMaxOf(dir.path());
    const fs::path longest = dir / std::string(nameMax, 'n');
    writeFile(longest, "fits");
    EXPECT_EQ(readFile(longest), "fits");
    const fs::path tooLong = dir / std::string(nameMax + 1, 'n');
    EXPECT_EQ(::open(tooLong.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    EXPECT_EQ(sheetnames::sheetOf(longest), std::nullopt) << "found through the file's own folder";
    EXPECT_EQ(sheetnames::nameMaxOf(dir / "missing"), size_t{NAME_MAX}) << "a folder that cannot tell";
}
