#include "Leftovers.h"

#include "TemporaryRecord.h"
#include "support/KilledRun.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
    Leftovers leftovers(records, {dir.path()});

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

// A record its writer did not finish tells nothing: it goes, and what it seems to name stays.
// Anything else in the folder is no record of ours: it stays too, logged once.
TEST(Leftovers, ARecordCutShortGoesAndNamesNothingAndWhatIsNoRecordStays)
{
    TempDir dir;
    const fs::path records = dir / "records";
    const TemporaryRecord::Entry made = madeHere(dir / ".tarsel-move-cUt000");
    const std::string whole = TemporaryRecord::text({made});
    fs::create_directories(records);
    writeFile(records / "new-cUt000", whole.substr(0, whole.size() - 1));
    writeFile(records / "new-em9ty0", "");
    const char* const notOurs[] = {"record-junk00", "new-n0te00", "notes.txt", "record-cUt000-copy"};
    for (const char* name : notOurs)
        writeFile(records / name, name == std::string("record-cUt000-copy") ? whole : "not a record");
    fs::create_directory(records / "a folder");
    fs::create_symlink("../.tarsel-move-cUt000", records / "record-l1nk00");
    Leftovers leftovers(records, {dir.path()});

    testing::internal::CaptureStdout();
    leftovers.settle();
    leftovers.settle();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(readFile(made.path), "made");
    EXPECT_FALSE(fs::exists(records / "new-cUt000"));
    EXPECT_FALSE(fs::exists(records / "new-em9ty0"));
    for (const char* name : notOurs) {
        EXPECT_TRUE(fs::is_regular_file(records / name)) << name;
        EXPECT_EQ(count(output, "Left as it is: " + (records / name).string() + ", no record"), 1u) << output;
    }
    EXPECT_TRUE(fs::is_directory(records / "a folder"));
    EXPECT_TRUE(fs::is_symlink(records / "record-l1nk00"));
    EXPECT_EQ(count(output, "Left as it is: " + (records / "a folder").string() + ", no record"), 1u) << output;
    EXPECT_EQ(count(output, "Left as it is: " + (records / "record-l1nk00").string() + ", no record"), 1u) << output;
}

// What a record names is acted on in the media folders only, as the path resolves: a record of a
// file elsewhere, reached by "..", or through a link out of the media, or of a file under a name
// the library does not make for its temporaries, touches nothing and stays, logged once.
TEST(Leftovers, ARecordOfFilesOutsideTheMediaOrOfOtherNamesTouchesNothing)
{
    TempDir dir;
    const fs::path media = dir / "videos";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(media / "live");
    fs::create_directories(elsewhere);
    fs::create_symlink("../elsewhere", media / "out");
    const struct Case {
        const char* name;
        fs::path file;
        fs::path recorded;
    } cases[] = {
        {"a file outside", elsewhere / ".tarsel-move-0ut000", elsewhere / ".tarsel-move-0ut000"},
        {"a way out by ..", elsewhere / ".tarsel-move-d0tdot", media / "live" / ".." / ".." / "elsewhere" / ".tarsel-move-d0tdot"},
        {"a way out by a link", elsewhere / ".tarsel-move-l1nk00", media / "out" / ".tarsel-move-l1nk00"},
        {"a clip of the media", media / "live" / "clip.mp4", media / "live" / "clip.mp4"},
        {"a name like the library's", media / ".tarsel-move-notes", media / ".tarsel-move-notes"},
        {"the media folder itself", media, media / "live" / ".."},
    };
    const fs::path records = dir / "records";
    for (const Case& c : cases) {
        if (!fs::is_directory(c.file))
            writeFile(c.file, c.name);
        leaveRecordOfKilledRun(records, {c.recorded});
        const fs::path record = fs::directory_iterator(records)->path();
        const std::string bytes = readFile(record);
        Leftovers leftovers(records, {media});

        testing::internal::CaptureStdout();
        leftovers.settle();
        leftovers.settle();
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(fs::exists(c.file)) << c.name;
        if (!fs::is_directory(c.file)) {
            EXPECT_EQ(readFile(c.file), c.name);
        }
        EXPECT_EQ(readFile(record), bytes) << c.name;
        EXPECT_EQ(count(output, "Left as it is: " + record.string() + ", a record of files outside"), 1u)
            << c.name << ": " << output;
        EXPECT_EQ(output.find("Removed"), std::string::npos) << c.name << ": " << output;
        fs::remove_all(records);
    }
}

// Records are read from their folder itself: a link of its name, to the media or anywhere, is not
// followed, and the writers refuse it too.
TEST(Leftovers, AFolderOfRecordsThatIsALinkIsNeitherReadNorWritten)
{
    TempDir dir;
    const fs::path media = dir / "videos";
    fs::create_directories(media);
    const TemporaryRecord::Entry made = madeHere(media / ".tarsel-move-m3d1a0");
    leaveRecordOfKilledRun(media, {made.path});
    const fs::path records = dir / "records";
    fs::create_directory_symlink("videos", records);
    std::vector<fs::path> before(fs::directory_iterator(media), fs::directory_iterator{});
    Leftovers leftovers(records, {media});

    testing::internal::CaptureStdout();
    leftovers.settle();
    leftovers.settle();
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(readFile(made.path), "made");
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(media), fs::directory_iterator{}).size(), before.size());
    EXPECT_EQ(count(output, "Left as it is: " + records.string() + ", no folder of records"), 1u) << output;
    TemporaryRecord refused(records);
    EXPECT_EQ(refused.write({made}), std::errc::not_a_directory);
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(media), fs::directory_iterator{}).size(), before.size());
}
