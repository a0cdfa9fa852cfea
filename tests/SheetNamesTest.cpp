/*
 * Checks how sheetnames sorts file names into a video's preview sheet, the library's three kinds
 * of temporary file, and names reserved for the library. It also checks that names mkstemp makes
 * from the library's patterns are recognised as their own kind, and that a sheet name is refused
 * when it would pass its folder's name length limit. The classifiers work on a bare file name;
 * sheetOf and nameMaxOf take paths, and nameMaxOf asks the folder itself.
 */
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

// FAT and exFAT media fold case: there "x.PREVIEW" is the sheet's own name, ".TARSEL-MOVE-..."
// a copy's and ".TARSEL-MOVED-..." a moved file's source's. Only names exactly as the library
// makes them are its temporaries, which the scan removes; a user's file that merely ends like the
// suffixes temporaries once had is the user's.
TEST(SheetNames, TheLibraryKeepsTheSheetAndTheTemporaryNamesForItselfInAnyCase)
{
    // Each name is at most one kind; None means no classifier may accept it, though the name can
    // still be reserved.
    enum Kind { None, Sheet, Partial, MoveCopy, MovedSource };
    struct Case {
        std::string name;
        Kind kind;
        bool reserved;
    };
    // A temporary kind needs its lowercase prefix and exactly six characters like those mkstemp
    // writes. Five, seven, a dot, nothing or a file name after the prefix are rejected, yet any
    // name that begins with a dotted prefix in any case stays reserved. Names ending in .part and
    // prefixes without the leading dot belong to the user.
    const Case cases[] = {
        {"a.mp4.preview", Sheet, true}, {".preview", Sheet, true},
        {"x.PREVIEW", Sheet, true}, {"x.Preview", Sheet, true},
        {".tarsel-sheet-a8Kz3Q", Partial, true}, {".tarsel-move-a8Kz3Q", MoveCopy, true},
        {".tarsel-moved-a8Kz3Q", MovedSource, true}, {".TARSEL-MOVED-a8Kz3Q", None, true},
        {".tarsel-moved-a.mp4", None, true}, {".tarsel-move-000000", MoveCopy, true},
        {".TARSEL-MOVE-a8Kz3Q", None, true}, {".Tarsel-Sheet-a8Kz3Q", None, true},
        {".tarsel-move-", None, true}, {".tarsel-move-a8Kz3", None, true},
        {".tarsel-sheet-a8Kz3Qx", None, true}, {".tarsel-move-a8K.3Q", None, true},
        {".tarsel-move-notes.txt", None, true}, {"a.mp4.move.part", None, false},
        {"holiday.mp4.move.part", None, false}, {"Notes.MOVE.PART", None, false},
        {".move.part", None, false}, {"a.mp4.preview.part", None, false},
        {"x.mp4.PREVIEW.PART", None, false}, {"tarsel-move-a8Kz3Q", None, false},
        {"x.tarsel-sheet-a8Kz3Q", None, false}, {"a.mp4", None, false},
        {"a.previews", None, false}, {"preview", None, false},
        {"a.pr\xc3\xa9view", None, false}, {"tarsel-moved-a8Kz3Q", None, false},
    };
    // Every name goes to all five functions, so a name taken by the wrong classifier fails as
    // surely as one that is missed.
    for (const Case& c : cases) {
        EXPECT_EQ(sheetnames::isSheet(c.name), c.kind == Sheet) << c.name;
        EXPECT_EQ(sheetnames::isPartialSheet(c.name), c.kind == Partial) << c.name;
        EXPECT_EQ(sheetnames::isMoveCopy(c.name), c.kind == MoveCopy) << c.name;
        EXPECT_EQ(sheetnames::isMovedSource(c.name), c.kind == MovedSource) << c.name;
        EXPECT_EQ(sheetnames::isReserved(c.name), c.reserved) << c.name;
    }
}

// mkstemp fills a pattern in place; whatever it makes is a temporary of that kind, and its name is
// short enough for any folder.
TEST(SheetNames, TheNamesMadeFromTheTemporaryPatternsAreTemporariesOfTheirKind)
{
    // Three rounds of three patterns in one folder should leave nine separate files, which the
    // count at the end confirms.
    TempDir dir;
    for (int n = 0; n < 3; ++n) {
        std::string copy = sheetnames::moveCopyPattern(dir.path()).string();
        std::string sheet = sheetnames::partialSheetPattern(dir.path()).string();
        std::string moved = sheetnames::movedSourcePattern(dir.path()).string();
        for (std::string* made : {&copy, &sheet, &moved}) {
            // mkstemp rewrites the trailing characters of the buffer in place, so afterwards the
            // string holds the name actually created; this needs the writable data() of a
            // non-const string.
            const int fd = ::mkstemp(made->data());
            // ASSERT ends the case here, because after a failed mkstemp the name was never filled
            // in and every later check on it would mean nothing.
            ASSERT_GE(fd, 0) << *made;
            ::close(fd);
            EXPECT_EQ(fs::path(*made).parent_path(), dir.path());
            EXPECT_TRUE(sheetnames::isReserved(fs::path(*made).filename().string())) << *made;
        }
        // Each name is also checked against a neighbouring kind, so the patterns cannot be
        // mistaken for one another.
        EXPECT_TRUE(sheetnames::isMoveCopy(fs::path(copy).filename().string())) << copy;
        EXPECT_FALSE(sheetnames::isPartialSheet(fs::path(copy).filename().string())) << copy;
        EXPECT_TRUE(sheetnames::isPartialSheet(fs::path(sheet).filename().string())) << sheet;
        EXPECT_FALSE(sheetnames::isMoveCopy(fs::path(sheet).filename().string())) << sheet;
        EXPECT_TRUE(sheetnames::isMovedSource(fs::path(moved).filename().string())) << moved;
        EXPECT_FALSE(sheetnames::isMoveCopy(fs::path(moved).filename().string())) << moved;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 9) << "nine names";
}

// sheetOf appends .preview and compares only the last component with the limit. 247 characters
// plus the eight of .preview make 255, which fits 255; 248 make 256 and give none. a.mp4 needs 13,
// and the folder part, even with a doubled slash, does not count.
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
    // The limit is read from the folder itself. A name of exactly that length can be created and
    // read back, and one character more is refused with ENAMETOOLONG, which shows the figure is
    // the real one.
    const size_t nameMax = sheetnames::nameMaxOf(dir.path());
    const fs::path longest = dir / std::string(nameMax, 'n');
    writeFile(longest, "fits");
    EXPECT_EQ(readFile(longest), "fits");
    const fs::path tooLong = dir / std::string(nameMax + 1, 'n');
    EXPECT_EQ(::open(tooLong.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // Without an explicit limit, sheetOf asks the file's own folder, and the longest possible name
    // leaves no room for .preview.
    EXPECT_EQ(sheetnames::sheetOf(longest), std::nullopt) << "found through the file's own folder";
    // A folder that does not exist reports nothing, so the system's NAME_MAX is used instead.
    EXPECT_EQ(sheetnames::nameMaxOf(dir / "missing"), size_t{NAME_MAX}) << "a folder that cannot tell";
}
