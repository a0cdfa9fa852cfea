/*
 * Tests TemporaryRecord's text form and the file it keeps. text() and parse() must round-trip
 * every entry, and parse() must refuse any truncated or malformed text. write() puts one "record-"
 * file in its folder that parses back to the entries and stays flock-locked while the writer
 * lives. The file is removed when the writer is destroyed. holds() accepts an entry only when the
 * file at its path has the same device and inode.
 */
#include "TemporaryRecord.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using Role = TemporaryRecord::Role;

std::vector<fs::path> recordsIn(const fs::path& folder)
{
    return {fs::directory_iterator(folder), fs::directory_iterator()};
}

} // namespace

// Names are the user's: blanks, line breaks and what looks like a record's own words go through.
TEST(TemporaryRecord, EveryNameReadsBackAsWrittenAndNothingButAWholeRecordIsOne)
{
    // The entries cover blanks, a line break, the largest 64-bit device, zero numbers and a path
    // that reads like a record line, all of which must survive unchanged.
    const std::vector<TemporaryRecord::Entry> entries = {
        {Role::Source, "../videos/live/a b.mp4", 2049, 1234567},
        {Role::Target, "../videos//x/line\nbreak 7 8 9 .mp4", 18446744073709551615ull, 1},
        {Role::Temporary, "../videos/x/.tarsel-move-a8Kz3Q", 1, 2},
        {Role::Temporary, "temporary 1 2 3 ", 0, 0},
    };
    const std::string text = TemporaryRecord::text(entries);
    EXPECT_EQ(TemporaryRecord::parse(text), entries);
    // An empty list still makes a valid record, one with no entries.
    EXPECT_EQ(TemporaryRecord::parse(TemporaryRecord::text({})), std::vector<TemporaryRecord::Entry>{});
    // Every proper prefix is refused, including the empty one, because only the final end line
    // completes a record.
    for (size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_FALSE(TemporaryRecord::parse(text.substr(0, cut))) << "cut at " << cut;
    struct Case {
        const char* name;
        std::string text;
    };
    // Each line carries a length ahead of its path: 3 matches "abc", 4 overruns it, and 0 leaves
    // an empty path. The value 18446744073709551616 is one past the 64-bit maximum.
    const Case broken[] = {
        {"another header", "tarsel temporaries 2\ntemporary 1 2 3 abc\nend\n"},
        {"no end", "tarsel temporaries 1\ntemporary 1 2 3 abc\n"},
        {"an unknown role", "tarsel temporaries 1\nuser 1 2 3 abc\nend\n"},
        {"a length that passes the path", "tarsel temporaries 1\ntemporary 1 2 4 abc\nend\n"},
        {"an empty path", "tarsel temporaries 1\ntemporary 1 2 0 \nend\n"},
        {"a number that is none", "tarsel temporaries 1\ntemporary 1x 2 3 abc\nend\n"},
        {"a number too large", "tarsel temporaries 1\ntemporary 18446744073709551616 2 3 abc\nend\n"},
    };
    for (const Case& c : broken)
        EXPECT_FALSE(TemporaryRecord::parse(c.text)) << c.name;
}

// Whole under its name, locked while its writer holds it, gone with it; no record without a folder.
TEST(TemporaryRecord, TheRecordIsWholeUnderItsNameLockedWhileHeldAndGoesWithItsWriter)
{
    TempDir dir;
    const fs::path folder = dir / "records";
    writeFile(dir / "made", "");
    // stat supplies the device and inode that the entry must carry for holds() to accept it.
    struct stat made = {};
    ASSERT_EQ(::stat((dir / "made").c_str(), &made), 0);
    const TemporaryRecord::Entry entry{Role::Temporary, dir / "made", static_cast<std::uint64_t>(made.st_dev),
                                       static_cast<std::uint64_t>(made.st_ino)};
    EXPECT_TRUE(TemporaryRecord::holds(entry));
    // The same path with an inode one off is refused, so holds() compares identity and not only
    // the name.
    EXPECT_FALSE(TemporaryRecord::holds({Role::Temporary, dir / "made", entry.device, entry.inode + 1}));
    {
        TemporaryRecord record(folder);
        // write() returns a falsy result here, where a record is written, and also for the empty
        // folder below, where none is; only the folder's contents tell the two apart.
        ASSERT_FALSE(record.write({entry}));
        const std::vector<fs::path> records = recordsIn(folder);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(records[0].filename().string().starts_with("record-")) << records[0];
        EXPECT_EQ(TemporaryRecord::parse(readFile(records[0])), std::vector<TemporaryRecord::Entry>{entry});
        // A second open gives a separate open file description, so its non-blocking exclusive
        // flock fails while the writer's lock is held.
        const int other = ::open(records[0].c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the writer holds it";
        ::close(other);
    }
    // Leaving the scope destroys the writer, which takes its file with it.
    EXPECT_TRUE(recordsIn(folder).empty());
    {
        // An empty folder path means no record file is made anywhere.
        TemporaryRecord none{fs::path()};
        EXPECT_FALSE(none.write({entry}));
    }
    EXPECT_TRUE(recordsIn(folder).empty());
}
