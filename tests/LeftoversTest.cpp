#include "Leftovers.h"

#include "TemporaryRecord.h"
#include "support/KilledRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

TemporaryRecord::Entry madeHere(const fs::path& path)
{
    writeFile(path, "made");
    struct stat status = {};
    ::stat(path.c_str(), &status);
    return {TemporaryRecord::Role::Temporary, path, static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino)};
}

size_t count(const std::string& text, const std::string& line)
{
    size_t found = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++found;
    return found;
}

} // namespace

// A record still held names files in use: neither settled nor logged. A file no record names is
// logged once, whatever its path looks like; a file a record of a run that is gone names goes.
TEST(Leftovers, OnlyAGoneRunsRecordIsSettledAndAFileNoRecordNamesIsLoggedOnce)
{
    TempDir dir;
    const fs::path records = dir / "records";
    TemporaryRecord held(records);
    ASSERT_FALSE(held.write({madeHere(dir / ".tarsel-move-h0LDen")}));
    madeHere(dir / ".tarsel-move-k1LLed");
    leaveRecordOfKilledRun(records, {dir / ".tarsel-move-k1LLed"});
    writeFile(dir / ".tarsel-move-us3rrr", "the user's");
    Leftovers leftovers(records);

    testing::internal::CaptureStdout();
    for (int scan = 0; scan < 2; ++scan) {
        leftovers.settle();
        for (const char* name : {".tarsel-move-h0LDen", ".tarsel-move-us3rrr"})
            leftovers.keep(dir / name);
        leftovers.keep(dir / "." / ".tarsel-move-us3rrr");
    }
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(readFile(dir / ".tarsel-move-h0LDen"), "made");
    EXPECT_FALSE(fs::exists(dir / ".tarsel-move-k1LLed"));
    EXPECT_EQ(readFile(dir / ".tarsel-move-us3rrr"), "the user's");
    EXPECT_EQ(count(output, "Left as it is: "), 1u) << output;
    EXPECT_EQ(count(output, ".tarsel-move-us3rrr, under a name"), 1u) << output;
    EXPECT_EQ(count(output, "Removed " + (dir / ".tarsel-move-k1LLed").string()), 1u) << output;
}

// A record its writer did not finish, or anything else in the folder that is no record, tells
// nothing: it goes, and what it seems to name stays.
TEST(Leftovers, WhatIsNoWholeRecordGoesAndNamesNothing)
{
    TempDir dir;
    const fs::path records = dir / "records";
    const TemporaryRecord::Entry made = madeHere(dir / ".tarsel-move-cUt000");
    const std::string whole = TemporaryRecord::text({made});
    fs::create_directories(records);
    writeFile(records / "new-cUt000", whole.substr(0, whole.size() - 1));
    writeFile(records / "record-junk00", "not a record");
    fs::create_directory(records / "a folder");

    Leftovers(records).settle();

    EXPECT_EQ(readFile(made.path), "made");
    EXPECT_FALSE(fs::exists(records / "new-cUt000"));
    EXPECT_FALSE(fs::exists(records / "record-junk00"));
    EXPECT_TRUE(fs::is_directory(records / "a folder"));
}
