// ctest-labels: threads
#include "DirectoryCache.h"

#include "support/TempDir.h"
#include "support/TestClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls getEntries until a listing arrives, because the first request for a path only starts a
// load and returns null. The assignment inside the lambda keeps the last value seen. If waitUntil
// gives up, the helper returns null, and each caller's ASSERT_NE reports it.
std::shared_ptr<DirectoryNode> loadedListing(DirectoryCache& cache, const std::string& path)
{
    std::shared_ptr<DirectoryNode> node;
    waitUntil([&] { return (node = cache.getEntries(path)) != nullptr; });
    return node;
}

// Keeps the listing's order as well as its names, so tests can check sorting as well as contents.
std::vector<std::string> names(const DirectoryNode& node)
{
    std::vector<std::string> result;
    for (const auto& entry : node.entries)
        result.push_back(entry.name);
    return result;
}

} // namespace

// Folders, including a symlink to a folder, come before files. Each group is sorted by byte value,
// so 'A' (0x41) precedes 'l' and 'z', and ".hidden.mp4" ('.' is 0x2E) precedes "A.mp4", which
// precedes "a.mp4". The expected list leaves out every name ending in .preview or starting with
// .tarsel-, so the listing must filter them.
TEST(DirectoryCache, TheFirstRequestStartsALoadThatListsFoldersFirstInByteOrderWithoutContactSheets)
{
    TempDir dir;
    const auto folder = dir / "videos";
    for (const auto* sub : {"zeta", "Alpha"})
        fs::create_directories(folder / sub);
    for (const auto* file :
         {"b.mp4", "a.mp4", "A.mp4", ".hidden.mp4", "a.mp4.preview", "b.mp4.preview", ".tarsel-sheet-b4mp4x",
          ".tarsel-move-c4mp4x"})
        writeFile(folder / file, "12345");
    fs::create_directory_symlink(folder / "zeta", folder / "link-to-folder");
    // The trailing slash is part of the path key, and entries' absolutePath values are built from
    // it.
    const std::string path = folder.string() + "/";

    // A capacity of 256 listings and a time-to-live of 5 s, as the freshness and zero-capacity
    // tests below show.
    DirectoryCache cache(256, 5s);
    // The load has only been started, so no listing is available yet.
    EXPECT_EQ(cache.getEntries(path), nullptr);
    const auto node = loadedListing(cache, path);

    ASSERT_NE(node, nullptr);
    EXPECT_EQ(names(*node), (std::vector<std::string>{"Alpha", "link-to-folder", "zeta", ".hidden.mp4", "A.mp4",
                                                      "a.mp4", "b.mp4"}));
    EXPECT_FALSE(node->isValid);
}

// Folders carry size 0 and mtime 0. A dangling symlink, whose target cannot be read, carries the
// largest uint64_t as its size and mtime 0. The directory field is the folder path without the
// trailing slash.
TEST(DirectoryCache, EntriesCarryPathsSizesAndEpochSeconds)
{
    TempDir dir;
    const auto folder = dir / "media";
    fs::create_directories(folder / "sub");
    writeFile(folder / "clip.mp4", std::string(1234, 'x'));
    const auto knownTime = std::chrono::sys_seconds(std::chrono::seconds(1'000'000'000));
    // Stamps a known time through file_clock, so the listing must convert it back to 1,000,000,000
    // epoch seconds.
    fs::last_write_time(folder / "clip.mp4", std::chrono::file_clock::from_sys(knownTime));
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    const std::string path = folder.string() + "/";

    DirectoryCache cache(256, 5s);
    const auto node = loadedListing(cache, path);

    ASSERT_NE(node, nullptr);
    // The order is sub (a folder), then clip.mp4 and dangling, sorted by byte value ('c' < 'd').
    ASSERT_EQ(node->entries.size(), 3u);
    const auto& sub = node->entries[0];
    EXPECT_EQ(sub.name, "sub");
    EXPECT_TRUE(sub.isDir);
    EXPECT_EQ(sub.size, 0u);
    EXPECT_EQ(sub.mtime, 0u);
    const auto& clip = node->entries[1];
    EXPECT_EQ(clip.name, "clip.mp4");
    EXPECT_EQ(clip.absolutePath, path + "clip.mp4");
    EXPECT_EQ(clip.directory, folder.string());
    EXPECT_FALSE(clip.isDir);
    EXPECT_EQ(clip.size, 1234u);
    EXPECT_EQ(clip.mtime, 1'000'000'000u);
    const auto& dangling = node->entries[2];
    EXPECT_EQ(dangling.name, "dangling");
    EXPECT_EQ(dangling.size, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(dangling.mtime, 0u);
}

// Negative stamps read as 0 and fractions are truncated. 13,569,465,600 s would not fit in 32
// bits.
TEST(DirectoryCache, ModificationTimesFarFromNowAreReadAsWholeEpochSeconds)
{
    struct Case {
        const char* name;
        timespec stamp;
        uint64_t mtime;
    };
    const std::vector<Case> cases = {
        {"a fraction of a second is dropped", {1'000'000'000, 750'000'000}, 1'000'000'000u},
        {"before the epoch", {-2'208'988'800, 500'000'000}, 0u},
        {"before 1678", {-9'300'000'000, 0}, 0u},
        {"at the far end of the range", {-7'019'064'946'665'283'938, 0}, 0u},
        {"in the year 2400", {13'569'465'600, 500'000'000}, 13'569'465'600u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "clip.mp4";
        writeFile(file, "x");
        // Both the access time and the modification time are set to the same stamp. Flag 0 follows
        // symlinks.
        const timespec times[2] = {c.stamp, c.stamp};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        struct stat stored = {};
        ASSERT_EQ(::stat(file.c_str(), &stored), 0);
        // A file system that cannot hold the stamp keeps another; the listing reports what it holds.
        const uint64_t expected = stored.st_mtim.tv_sec == c.stamp.tv_sec
                                      ? c.mtime
                                      : static_cast<uint64_t>(std::max<time_t>(stored.st_mtim.tv_sec, 0));

        // The static listing is read synchronously, with no cache, so no polling is needed.
        const auto entries = DirectoryCache::listDirectory(dir.path().string());

        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].mtime, expected);
    }
}

// A folder that cannot be read still produces a listing with no entries, which ends the polling in
// loadedListing.
TEST(DirectoryCache, AMissingFolderGivesAnEmptyListing)
{
    TempDir dir;
    DirectoryCache cache(256, 5s);
    const auto node = loadedListing(cache, (dir / "missing").string());
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->entries.empty());
}

// A node that was never stamped is stale. With loadedAt at 10 s and a 5 s time-to-live, the node
// is still fresh at exactly 15 s and becomes stale 1 ns later.
TEST(DirectoryCache, AListingIsFreshUpToItsTimeToLive)
{
    TestClock clock;
    DirectoryCache cache(256, 5s, clock.function());
    DirectoryNode node;
    EXPECT_TRUE(cache.isStale(node)) << "a listing never stamped";
    node.loadedAt = clock.at(10s);
    struct Case {
        std::chrono::nanoseconds now;
        bool stale;
    };
    for (const auto& c : {Case{10s, false}, Case{15s, false}, Case{15s + 1ns, true}, Case{20s, true}}) {
        clock.set(c.now);
        EXPECT_EQ(cache.isStale(node), c.stale) << c.now.count();
    }
}

// At 5 s after a load at 0 s, the same node is returned. At 6 s, the old node is still returned
// while a reload runs. The reload yields a new node stamped at 6 s, and the old node keeps its
// single entry, so holders of the old pointer see an unchanged listing.
TEST(DirectoryCache, AStaleListingIsServedWhileItIsReloaded)
{
    TempDir dir;
    const std::string path = dir.path().string() + "/";
    writeFile(dir / "first", "");
    TestClock clock;
    DirectoryCache cache(256, 5s, clock.function());
    const auto first = loadedListing(cache, path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->loadedAt, clock.at(0s));

    writeFile(dir / "second", "");
    clock.set(5s);
    EXPECT_EQ(cache.getEntries(path), first) << "still fresh";
    clock.set(6s);
    EXPECT_EQ(cache.getEntries(path), first) << "stale, served until the new listing arrives";
    std::shared_ptr<DirectoryNode> second;
    ASSERT_TRUE(waitUntil([&] { return (second = cache.getEntries(path)) != first; }));
    EXPECT_EQ(second->loadedAt, clock.at(6s));
    EXPECT_EQ(names(*second), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(names(*first), (std::vector<std::string>{"first"}));
}

// With the gate closed, each load blocks when it stamps its listing. A hundred requests over two
// paths must produce only two clock reads. The inner scope makes the destructor run before the
// final count, so no duplicate load could have run afterwards.
TEST(DirectoryCache, OneLoadPerPathIsInFlight)
{
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    TestClock clock;
    {
        DirectoryCache cache(256, 5s, clock.function());
        clock.closeGate();
        // Every load stamps its listing with the clock, which holds it until the gate opens.
        for (int frame = 0; frame < 50; ++frame) {
            EXPECT_EQ(cache.getEntries((dir / "a").string()), nullptr);
            EXPECT_EQ(cache.getEntries((dir / "b").string()), nullptr);
        }
        ASSERT_TRUE(waitUntil([&] { return clock.reads() >= 2; }));
        clock.openGate();
    }
    EXPECT_EQ(clock.reads(), 2);
}

// The load is blocked at the clock, and the gate opens only 100 ms later on another thread.
// released() being 1 at scope exit shows the destructor waited for the load. The opener thread is
// joined after the cache is gone.
TEST(DirectoryCache, DestructionWaitsForALoadInFlight)
{
    TempDir dir;
    TestClock clock;
    std::thread opener;
    {
        DirectoryCache cache(256, 5s, clock.function());
        clock.closeGate();
        cache.getEntries(dir.path().string());
        ASSERT_TRUE(waitUntil([&] { return clock.reads() == 1; }));
        opener = clock.openGateLater(100ms);
    }
    EXPECT_EQ(clock.released(), 1) << "the cache was gone before its load had finished";
    opener.join();
}

// After forget, the old listing is not served, and a fresh load shows the file removed. Forgetting
// a subfolder's path does not drop the parent's listing.
TEST(DirectoryCache, AForgottenListingIsReadAgainAtTheNextRequest)
{
    TempDir dir;
    const std::string path = dir.path().string() + "/";
    writeFile(dir / "a.mp4", "");
    TestClock clock;
    DirectoryCache cache(256, 5s, clock.function());
    ASSERT_NE(loadedListing(cache, path), nullptr);

    fs::remove(dir / "a.mp4");
    cache.forget(path);
    EXPECT_EQ(cache.getEntries(path), nullptr) << "the old listing is not offered again";
    const auto again = loadedListing(cache, path);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->entries.empty());
    cache.forget(dir.path().string() + "/other/");
    EXPECT_EQ(cache.getEntries(path), again) << "forgetting another folder keeps this one";
}

// The load read the folder while a.mp4 existed and is blocked before stamping. Because forget runs
// before the gate opens, the first non-null listing returned must be empty, so the in-flight
// result must not be stored.
TEST(DirectoryCache, ALoadUnderWayWhenItsFolderIsForgottenDoesNotPutItsListingBack)
{
    TempDir dir;
    const std::string path = dir.path().string() + "/";
    writeFile(dir / "a.mp4", "");
    TestClock clock;
    DirectoryCache cache(256, 5s, clock.function());
    clock.closeGate();
    EXPECT_EQ(cache.getEntries(path), nullptr);
    // The load has read the folder and waits at the clock to stamp its listing.
    ASSERT_TRUE(waitUntil([&] { return clock.reads() == 1; }));
    fs::remove(dir / "a.mp4");
    cache.forget(path);
    clock.openGate();
    std::shared_ptr<DirectoryNode> node;
    ASSERT_TRUE(waitUntil([&] { return (node = cache.getEntries(path)) != nullptr; }));
    EXPECT_TRUE(node->entries.empty()) << "the listing read before the change came back";
}

// A capacity of zero is rejected with std::invalid_argument.
TEST(DirectoryCache, ZeroCapacityIsRefused)
{
    EXPECT_THROW(DirectoryCache(0, 5s), std::invalid_argument);
}
