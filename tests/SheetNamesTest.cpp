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

TEST(SheetNames, TheLibraryKeepsTheSheetAndItsTemporaryNameForItself)
{
    struct Case {
        std::string name;
        bool sheet;
        bool partial;
    };
    const Case cases[] = {
        {"a.mp4.preview", true, false},   {".preview", true, false},        {"a.mp4.preview.part", false, true},
        {".preview.part", false, true},   {"a.mp4", false, false},          {"a.previews", false, false},
        {"a.preview.parts", false, false}, {"a.part", false, false},        {"preview", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sheetnames::isSheet(c.name), c.sheet) << c.name;
        EXPECT_EQ(sheetnames::isPartialSheet(c.name), c.partial) << c.name;
        EXPECT_EQ(sheetnames::isReserved(c.name), c.sheet || c.partial) << c.name;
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
