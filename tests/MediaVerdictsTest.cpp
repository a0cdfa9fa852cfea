/*
 * Tests MediaVerdicts, a bounded store of per-file check answers keyed by FileStamps. Recorded
 * answers must read back unchanged from text written for the same maker string and be dropped for
 * any other maker. Damaged lines in read text must be skipped without losing intact ones, and past
 * MAX_VERDICTS entries must be dropped in a set order. The helpers build answers and a store of
 * three; the tests then call record, ask, scanEnded, text and read in the order a scanner would.
 */
#include "MediaVerdicts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the exact equality of this string matters to these tests, as the otherBuild,
// appended-character and empty cases below show.
const std::string MAKER = "checker 2049 131 4096 1 2 memory 268435456 cpu 20 avformat 3874660 avcodec 3875940";

// Only verdict and memory are set, so expectSame also checks that the other fields read back at
// their defaults.
MediaCheckAnswer opened(size_t memory)
{
    MediaCheckAnswer answer;
    answer.verdict = MediaVerdict::Opens;
    answer.memory = memory;
    return answer;
}

// The two refusals in threeVerdicts differ in readable, so the flag is checked both ways.
MediaCheckAnswer refused(std::string reason, std::string playerError, bool readable)
{
    MediaCheckAnswer answer;
    answer.verdict = MediaVerdict::Refused;
    answer.reason = std::move(reason);
    answer.playerError = std::move(playerError);
    answer.readable = readable;
    return answer;
}

// The three stamps differ in their first two fields, so each is found apart from the others;
// CLIP's large last two values check that 64-bit numbers survive the text.
const FileStamps CLIP{2049, 77, 123456, 1700000000123456789, 1700000001000000000};
const FileStamps PHONE_CLIP{2049, 78, 99, 5, 6};
const FileStamps CRASHING{2050, 1, 2, 3, 4};

// One Opens and two Refused answers, so a round trip covers every field of both kinds.
MediaVerdicts threeVerdicts()
{
    MediaVerdicts verdicts;
    verdicts.record(CLIP, opened(34u << 20));
    verdicts.record(PHONE_CLIP, refused("it has no HEVC video stream the player shows", "No valid HEVC file.", true));
    verdicts.record(CRASHING, refused("crashes the reader", "File not found/opened.", false));
    return verdicts;
}

// A missing verdict stops only this helper; the caller's loop goes on to the next stamps.
void expectSame(const std::optional<MediaCheckAnswer>& kept, const MediaCheckAnswer& made)
{
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->verdict, made.verdict);
    EXPECT_EQ(kept->reason, made.reason);
    EXPECT_EQ(kept->playerError, made.playerError);
    EXPECT_EQ(kept->readable, made.readable);
    EXPECT_EQ(kept->memory, made.memory);
}

} // namespace

TEST(MediaVerdicts, VerdictsReadBackAsTheyWereMadeForTheSameMakerOnly)
{
    const MediaVerdicts made = threeVerdicts();
    const std::string text = made.text(MAKER);
    const MediaVerdicts read = MediaVerdicts::read(text, MAKER);
    for (const FileStamps& stamps : {CLIP, PHONE_CLIP, CRASHING}) {
        SCOPED_TRACE(stamps.inode);
        expectSame(read.find(stamps), *made.find(stamps));
    }
    // Writing what was read must give identical text, so a round trip neither reorders nor drops
    // verdicts.
    EXPECT_EQ(read.text(MAKER), text);

    // Another build of the checker, other limits, another FFmpeg: none of its verdicts hold.
    const std::string otherBuild = "checker 2049 131 4096 1 3" + MAKER.substr(25);
    for (const std::string& other : {MAKER + "1", otherBuild, std::string()}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(MediaVerdicts::read(text, other).find(CLIP).has_value());
    }
}

TEST(MediaVerdicts, ATextOfOutsideIsReadForTheVerdictsItHoldsAndNoMore)
{
    const std::string good = threeVerdicts().text(MAKER);
    // The test takes the text's first line as its header and the second as CLIP's line, CLIP being
    // the first recorded.
    const size_t firstLine = good.find('\n') + 1;
    const std::string header = good.substr(0, firstLine);
    const std::string clipLine = good.substr(firstLine, good.find('\n', firstLine) + 1 - firstLine);
    struct Case {
        const char* name;
        std::string text;
        bool clipKept;
    };
    // Each case edits CLIP's line or what surrounds it, and clipKept says whether CLIP must still
    // be found. The garbage case adds an empty line, a tab-only line, NULs and a stray "x" line,
    // yet CLIP's intact line still counts. In the last case, MAX_TEXT extra newlines make the
    // whole text too large, so it is refused even though every verdict line is intact.
    const Case cases[] = {
        {"the verdicts as written", good, true},
        {"its last line cut short", header + clipLine.substr(0, clipLine.size() - 1), false},
        {"a field too many", header + clipLine.substr(0, clipLine.size() - 1) + "\textra\n", false},
        {"a negative size", header + "2049\t77\t-1" + clipLine.substr(clipLine.find("\t123456") + 7), false},
        {"a number with a sign", header + "+2049" + clipLine.substr(4), false},
        {"a number past 64 bits", header + "99999999999999999999" + clipLine.substr(4), false},
        {"an unknown verdict", header + clipLine.substr(0, clipLine.find("opens")) + "maybe" +
                                    clipLine.substr(clipLine.find("opens") + 5), false},
        {"a line past the bound", header + clipLine.substr(0, clipLine.size() - 1) + std::string(600, 'x') + "\n",
         false},
        {"garbage lines around it", header + "\n\t\t\n" + std::string(3, '\0') + "\n" + clipLine + "x\n", true},
        {"no header", clipLine, false},
        {"larger than any written", good + std::string(MediaVerdicts::MAX_TEXT, '\n'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaVerdicts::read(c.text, MAKER).find(CLIP).has_value(), c.clipKept);
    }
}

TEST(MediaVerdicts, ATextWithLineEndsOrSeparatorsIsKeptOnItsOwnLine)
{
    MediaVerdicts verdicts;
    // The reason holds a newline and a tab, and the maker below holds a newline; both must stay
    // inside one line of the text.
    verdicts.record(CLIP, refused("FFmpeg does not open it (a\nb\tc)", "File not found/opened.", false));
    verdicts.record(PHONE_CLIP, opened(1));
    const MediaVerdicts read = MediaVerdicts::read(verdicts.text(MAKER + "\nmore"), MAKER + "\nmore");
    ASSERT_TRUE(read.find(CLIP).has_value());
    // Each line end or tab in a reason reads back as a single space.
    EXPECT_EQ(read.find(CLIP)->reason, "FFmpeg does not open it (a b c)");
    // PHONE_CLIP is still found, so the newline in CLIP's reason did not split its line.
    EXPECT_TRUE(read.find(PHONE_CLIP).has_value());
}

TEST(MediaVerdicts, TheOldestAreForgottenPastTheBound)
{
    MediaVerdicts verdicts;
    // With the default Room, the first verdict recorded, inode 0, is the one dropped.
    for (uint64_t inode = 0; inode < MediaVerdicts::MAX_VERDICTS + 1; ++inode)
        verdicts.record({1, inode, 1, 1, 1}, opened(1));
    EXPECT_FALSE(verdicts.find({1, 0, 1, 1, 1}).has_value());
    EXPECT_TRUE(verdicts.find({1, MediaVerdicts::MAX_VERDICTS, 1, 1, 1}).has_value());
    const std::string text = verdicts.text(MAKER);
    EXPECT_LE(text.size(), MediaVerdicts::MAX_TEXT);
    // Inode 1 survives a full store's round trip, so a text of MAX_VERDICTS verdicts fits within
    // MAX_TEXT.
    EXPECT_TRUE(MediaVerdicts::read(text, MAKER).find({1, 1, 1, 1, 1}).has_value());
}

// Past the bound, a verdict of a file that no whole scan asked for since goes first; with every file
// still there, a scan's new verdict is not kept, and a first use's takes the oldest's place.
TEST(MediaVerdicts, PastTheBoundTheVerdictsOfFilesGoneAreForgottenFirst)
{
    const auto stampsOf = [](uint64_t inode) { return FileStamps{1, inode, 1, 1, 1}; };
    MediaVerdicts verdicts;
    for (uint64_t inode = 0; inode < MediaVerdicts::MAX_VERDICTS; ++inode)
        verdicts.record(stampsOf(inode), opened(1));
    verdicts.scanEnded();
    // A whole scan that finds every file but one; the one is not gone until it has ended.
    for (uint64_t inode = 0; inode < MediaVerdicts::MAX_VERDICTS; ++inode) {
        if (inode != 7) {
            EXPECT_TRUE(verdicts.ask(stampsOf(inode)).has_value());
        }
    }
    // The scan has not ended and the store is full, so OnlyIfFree drops this verdict instead of
    // taking inode 7's place.
    verdicts.record(stampsOf(5000), opened(1), MediaVerdicts::Room::OnlyIfFree);
    EXPECT_FALSE(verdicts.find(stampsOf(5000)).has_value()) << "a file the scan had yet to reach was taken for gone";
    EXPECT_TRUE(verdicts.find(stampsOf(7)).has_value());
    verdicts.scanEnded();

    // Now that the scan has ended, inode 7 counts as gone and 5000 takes its place; inode 0,
    // though oldest, was asked for and stays.
    verdicts.record(stampsOf(5000), opened(1), MediaVerdicts::Room::OnlyIfFree);
    EXPECT_TRUE(verdicts.find(stampsOf(5000)).has_value());
    EXPECT_FALSE(verdicts.find(stampsOf(7)).has_value());
    EXPECT_TRUE(verdicts.find(stampsOf(0)).has_value());

    // No gone file is left, so OnlyIfFree drops 5001, while TakesOldest evicts inode 0.
    verdicts.record(stampsOf(5001), opened(1), MediaVerdicts::Room::OnlyIfFree);
    EXPECT_FALSE(verdicts.find(stampsOf(5001)).has_value());
    EXPECT_TRUE(verdicts.find(stampsOf(0)).has_value());
    verdicts.record(stampsOf(5002), opened(1), MediaVerdicts::Room::TakesOldest);
    EXPECT_TRUE(verdicts.find(stampsOf(5002)).has_value());
    EXPECT_FALSE(verdicts.find(stampsOf(0)).has_value());
}

// A library one file past the bound, scanned again and again: after the first scan, each checks
// only the file beyond the bound, never every file in turn.
TEST(MediaVerdicts, ALibraryPastTheBoundHasOnlyTheFilesBeyondItCheckedAtEachScan)
{
    MediaVerdicts verdicts;
    const size_t files = MediaVerdicts::MAX_VERDICTS + 1;
    // The first scan fills the store and drops the last file; each later scan finds the others and
    // checks only that one again, never evicting a kept verdict for it.
    const size_t checksOfEachScan[] = {files, 1, 1};
    for (const size_t expected : checksOfEachScan) {
        size_t checks = 0;
        for (uint64_t inode = 0; inode < files; ++inode) {
            if (verdicts.ask({1, inode, 1, 1, 1}))
                continue;
            ++checks;
            verdicts.record({1, inode, 1, 1, 1}, opened(1), MediaVerdicts::Room::OnlyIfFree);
        }
        EXPECT_EQ(checks, expected);
        verdicts.scanEnded();
    }
}

// Verdicts read back from an earlier run that no scan of this one asks for are of files gone.
TEST(MediaVerdicts, KeptVerdictsNoScanOfThisRunAsksForAreForgottenFirst)
{
    MediaVerdicts earlier;
    for (uint64_t inode = 0; inode < MediaVerdicts::MAX_VERDICTS; ++inode)
        earlier.record({1, inode, 1, 1, 1}, opened(1));
    // Verdicts read from an earlier run start out not asked for by any scan of this run.
    MediaVerdicts verdicts = MediaVerdicts::read(earlier.text(MAKER), MAKER);
    // Only even inodes are asked for, so odd ones count as gone once the scan ends.
    for (uint64_t inode = 0; inode < MediaVerdicts::MAX_VERDICTS; inode += 2)
        EXPECT_TRUE(verdicts.ask({1, inode, 1, 1, 1}).has_value());
    verdicts.scanEnded();
    // The new stamps take the place of inode 1, the oldest of the gone files.
    verdicts.record({2, 0, 1, 1, 1}, opened(1), MediaVerdicts::Room::OnlyIfFree);
    EXPECT_TRUE(verdicts.find({2, 0, 1, 1, 1}).has_value());
    EXPECT_FALSE(verdicts.find({1, 1, 1, 1, 1}).has_value()) << "the oldest of a file gone goes first";
    EXPECT_TRUE(verdicts.find({1, 0, 1, 1, 1}).has_value());
}
