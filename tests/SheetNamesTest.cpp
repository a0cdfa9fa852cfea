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

// FAT and exFAT media fold case: there "x.PREVIEW" is the sheet's own name.
TEST(SheetNames, TheLibraryKeepsTheSheetAndTheTemporaryNamesForItselfInAnyCase)
{
    struct Case {
        std::string name;
        bool sheet;
        bool partial;
        bool moveCopy;
    };
    const Case cases[] = {
        {"a.mp4.preview", true, false, false},       {".preview", true, false, false},
        {"a.mp4.preview.part", false, true, false},  {".preview.part", false, true, false},
        {"a.mp4.move.part", false, false, true},     {".move.part", false, false, true},
        {"a.mp4.preview.move.part", false, false, true},
        {"x.PREVIEW", true, false, false},           {"x.Preview", true, false, false},
        {"x.mp4.PREVIEW.PART", false, true, false},  {"x.mp4.Move.Part", false, false, true},
        {"a.mp4", false, false, false},              {"a.previews", false, false, false},
        {"a.preview.parts", false, false, false},    {"a.part", false, false, false},
        {"preview", false, false, false},            {"a.move", false, false, false},
        {"a.moves.part", false, false, false},       {"a.move.parts", false, false, false},
        {"a.pr\xc3\xa9view", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sheetnames::isSheet(c.name), c.sheet) << c.name;
        EXPECT_EQ(sheetnames::isPartialSheet(c.name), c.partial) << c.name;
        EXPECT_EQ(sheetnames::isMoveCopy(c.name), c.moveCopy) << c.name;
        EXPECT_EQ(sheetnames::isReserved(c.name), c.sheet || c.partial || c.moveCopy) << c.name;
    }
}

// A copy's temporary name fits the folder whatever the length of the file's name, and never cuts
// a character in two.
TEST(SheetNames, TheTemporaryNameOfACopyFitsTheFolder)
{
    struct Case {
        fs::path file;
        size_t nameMax;
        fs::path copy;
    };
    const std::string name245(245, 'v');
    const std::string name255(255, 'v');
    // "é" is two bytes; the cut at 245 would fall between them.
    const std::string accented = std::string(244, 'v') + "\xc3\xa9" + "v.mp4";
    const Case cases[] = {
        {"../videos/loops/a.mp4", 255, "../videos/loops/a.mp4.move.part"},
        {"../videos/loops//a.mp4", 255, "../videos/loops/a.mp4.move.part"},
        {"../videos/" + name245, 255, "../videos/" + name245 + ".move.part"},
        {"../videos/" + name255, 255, "../videos/" + name245 + ".move.part"},
        {"../videos/" + accented, 255, "../videos/" + std::string(244, 'v') + ".move.part"},
        {"a.mp4", 12, "a..move.part"},
    };
    for (const Case& c : cases) {
        const fs::path copy = sheetnames::moveCopyOf(c.file, c.nameMax);
        EXPECT_EQ(copy.lexically_normal(), c.copy.lexically_normal()) << c.file << " under " << c.nameMax;
        EXPECT_LE(copy.filename().native().size(), c.nameMax) << c.file;
        EXPECT_TRUE(sheetnames::isMoveCopy(copy.filename().string())) << c.file;
    }
}

TEST(SheetNames, ASheetWhoseNameWouldPassTheLimitIsNone)
{
    struct Case {
        fs::path file;
        size_t nameMax;
        std::optional<fs::path> sheet;
        std::optional<fs::path> partial;
    };
    const std::string name247(247, 'v');
    const std::string name248(248, 'v');
    const std::string name242(242, 'v');
    const Case cases[] = {
        {"../videos/a.mp4", 255, "../videos/a.mp4.preview", "../videos/a.mp4.preview.part"},
        {"../videos/" + name242, 255, "../videos/" + name242 + ".preview", "../videos/" + name242 + ".preview.part"},
        {"../videos/" + name247, 255, "../videos/" + name247 + ".preview", std::nullopt},
        {"../videos/" + name248, 255, std::nullopt, std::nullopt},
        {"a.mp4", 12, std::nullopt, std::nullopt},
        {"a.mp4", 13, "a.mp4.preview", std::nullopt},
        {"../videos//a.mp4", 13, "../videos//a.mp4.preview", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sheetnames::sheetOf(c.file, c.nameMax), c.sheet) << c.file << " under " << c.nameMax;
        EXPECT_EQ(sheetnames::partialSheetOf(c.file, c.nameMax), c.partial) << c.file << " under " << c.nameMax;
    }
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
