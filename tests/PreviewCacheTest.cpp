// ctest-labels: threads
#include "PreviewCache.h"

#include "support/BlackPng.h"
#include "support/PeakMemory.h"
#include "support/PngFile.h"
#include "support/TempDir.h"
#include "support/TestClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A small RGB PNG whose pixels all hold shade.
std::string writePng(const TempDir& dir, const std::string& name, int width, int height, unsigned char shade)
{
    const auto path = (dir / name).string();
    const std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3, shade);
    // The :: calls the global writePng from the support code; unqualified, the name would find
    // this helper, which hides it.
    EXPECT_TRUE(::writePng(path, width, height, 3, pixels.data()));
    return path;
}

std::shared_ptr<PreviewNode> loadedPreview(PreviewCache& cache, const std::string& path)
{
    std::shared_ptr<PreviewNode> node;
    // getEntry itself starts the load on a miss. If waitUntil gives up, node stays null and the
    // callers' ASSERT_NE reports it.
    waitUntil([&] { return (node = cache.getEntry(path)) != nullptr; });
    return node;
}

} // namespace

TEST(PreviewCache, OnlySheetsUpToTheToolsSizeAreLoadedAndOthersAreNeverDecoded)
{
    TempDir dir;
    const auto sheet = writePng(dir, "sheet.mp4.preview", 1600, 1600, 33);
    const auto wide = writePng(dir, "wide.mp4.preview", 1601, 16, 33);
    // 16000 by 16000 RGB pixels take 768 MB decoded; the file takes a few.
    const auto huge = (dir / "huge.mp4.preview").string();
    writeFile(huge, blackPng(16000, 16000));
    const auto cut = (dir / "cut.mp4.preview").string();
    writeFile(cut, readFile(sheet).substr(0, 20));
    TestClock clock;
    // At most 30 entries, fresh for 200 s, with time taken from the test clock.
    PreviewCache cache(30, 200s, clock.function());

    const size_t peakBefore = peakResidentBytes();
    // huge and wide are larger than the 1600 by 1600 sheet, wide by one column, and cut stops
    // after 20 bytes; none may ever yield an entry.
    for (const auto& path : {huge, wide, cut}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(cache.getEntry(path), nullptr);
        // One loader at a time: once the sheet is in, the load of path has finished.
        ASSERT_NE(loadedPreview(cache, sheet), nullptr);
        EXPECT_EQ(cache.getEntry(path), nullptr);
    }
    // A peak rise below 100 MB shows the 768 MB picture never reached memory decoded.
    EXPECT_LT(peakResidentBytes() - peakBefore, 100u << 20) << "a refused picture was decoded";

    const auto node = cache.getEntry(sheet);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->image->width, 1600);
    EXPECT_EQ(node->image->height, 1600);
    EXPECT_EQ(node->image->data[0], 33);
}

TEST(PreviewCache, TheFirstRequestStartsALoadOfTheImage)
{
    TempDir dir;
    // The contact sheets are PNGs whatever their extension.
    const auto path = writePng(dir, "clip.mp4.preview", 32, 16, 77);
    TestClock clock;
    PreviewCache cache(30, 200s, clock.function());

    // The first request returns null at once; the image only shows up in a later call.
    EXPECT_EQ(cache.getEntry(path), nullptr);
    const auto node = loadedPreview(cache, path);

    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->image, nullptr);
    ASSERT_TRUE(node->image->isValid);
    EXPECT_EQ(node->image->width, 32);
    EXPECT_EQ(node->image->height, 16);
    EXPECT_EQ(node->image->channels, 3);
    EXPECT_EQ(node->image->data[0], 77);
    // The clock was never moved, so the stamp is its value at 0 s.
    EXPECT_EQ(node->loadedAt, clock.at(0s));
    EXPECT_FALSE(node->isNew);
}

TEST(PreviewCache, OneLoaderRunsAtATime)
{
    TempDir dir;
    const auto first = writePng(dir, "first.preview", 8, 8, 1);
    const auto second = writePng(dir, "second.preview", 8, 8, 2);
    TestClock clock;
    {
        // The inner scope destroys the cache while clock, whose function it holds, is still alive.
        PreviewCache cache(30, 200s, clock.function());
        clock.closeGate();
        // A loader stamps its preview with the clock, which holds it until the gate opens.
        for (int frame = 0; frame < 20; ++frame) {
            EXPECT_EQ(cache.getEntry(first), nullptr);
            EXPECT_EQ(cache.getEntry(second), nullptr);
        }
        // One read means a loader is running and blocked, so the requests above met a busy loader.
        ASSERT_TRUE(waitUntil([&] { return clock.reads() >= 1; }));
        clock.openGate();
        // first was asked for first, so its load is the one that was running.
        ASSERT_NE(loadedPreview(cache, first), nullptr);
        EXPECT_EQ(cache.getEntry(second), nullptr) << "the second path was loaded without a later request";
        const auto later = loadedPreview(cache, second);
        ASSERT_NE(later, nullptr);
        EXPECT_EQ(later->image->data[0], 2);
    }
}

TEST(PreviewCache, ManyRequestsForOnePreviewStartOneLoad)
{
    TempDir dir;
    const auto path = writePng(dir, "clip.preview", 8, 8, 1);
    TestClock clock;
    {
        PreviewCache cache(30, 200s, clock.function());
        clock.closeGate();
        // Twenty requests for one path while its load is blocked must not start a second load.
        for (int frame = 0; frame < 20; ++frame)
            EXPECT_EQ(cache.getEntry(path), nullptr);
        ASSERT_TRUE(waitUntil([&] { return clock.reads() >= 1; }));
        clock.openGate();
    }
    // Read after the cache is gone, so no load can still add a read: exactly one load touched the
    // clock.
    EXPECT_EQ(clock.reads(), 1);
}

TEST(PreviewCache, AMissingOrBrokenImageNeverStoresAnEntry)
{
    TempDir dir;
    const auto missing = (dir / "missing.preview").string();
    const auto broken = (dir / "broken.preview").string();
    writeFile(broken, "not an image");
    // 16 by 16 pixels whose image data inflates to a gigabyte.
    const auto bomb = (dir / "bomb.preview").string();
    writeFile(bomb, zeroDataPng(16, 16, uint64_t{1} << 30));
    const auto valid = writePng(dir, "valid.preview", 8, 8, 9);
    TestClock clock;
    PreviewCache cache(30, 200s, clock.function());

    const size_t peakBefore = peakResidentBytes();
    for (const auto& path : {missing, broken, bomb}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(cache.getEntry(path), nullptr);
        // One loader at a time: once the valid image is in, the load of path has finished.
        ASSERT_NE(loadedPreview(cache, valid), nullptr);
        EXPECT_EQ(cache.getEntry(path), nullptr);
    }
    EXPECT_LT(peakResidentBytes() - peakBefore, size_t{64} << 20) << "the image data was inflated past the picture";

    writePng(dir, "missing.preview", 4, 4, 5);
    // A failed path is tried again only once RETRY_PAUSE has passed since its failure at 0 s, so
    // the clock is moved there first.
    clock.set(PreviewCache::RETRY_PAUSE);
    const auto appeared = loadedPreview(cache, missing);
    ASSERT_NE(appeared, nullptr) << "a file that appears later is loaded by a later request";
    EXPECT_EQ(appeared->image->width, 4);
}

TEST(PreviewCache, ASheetThatFailedToLoadIsAskedForAgainOnlyAfterAPause)
{
    TempDir dir;
    const auto missing = (dir / "clip.mp4.preview").string();
    const auto first = writePng(dir, "first.preview", 8, 8, 1);
    const auto second = writePng(dir, "second.preview", 8, 8, 2);
    TestClock clock;
    PreviewCache cache(30, 200s, clock.function());

    EXPECT_EQ(cache.getEntry(missing), nullptr);
    // One loader at a time: once another image is in, the failed load has finished.
    ASSERT_NE(loadedPreview(cache, first), nullptr);
    writePng(dir, "clip.mp4.preview", 4, 4, 5);
    // One second short of the pause, so a new attempt is still forbidden.
    clock.set(PreviewCache::RETRY_PAUSE - 1s);
    // A menu frame each: none of them may start a load of the sheet.
    for (int frame = 0; frame < 60; ++frame)
        EXPECT_EQ(cache.getEntry(missing), nullptr);
    // Loading second proves the loader is idle, so no load of missing is pending when the check
    // below runs.
    ASSERT_NE(loadedPreview(cache, second), nullptr);
    EXPECT_EQ(cache.getEntry(missing), nullptr) << "the sheet was loaded again before the pause had passed";

    clock.set(PreviewCache::RETRY_PAUSE);
    const auto appeared = loadedPreview(cache, missing);
    ASSERT_NE(appeared, nullptr);
    EXPECT_EQ(appeared->image->data[0], 5);
}

TEST(PreviewCache, The31stPreviewEvictsTheLeastRecentlyRequested)
{
    TempDir dir;
    TestClock clock;
    PreviewCache cache(30, 200s, clock.function());
    std::vector<std::string> paths;
    // Paths 0 to 30 make 31 previews, one more than the cache holds.
    for (int i = 0; i <= 30; ++i)
        paths.push_back(writePng(dir, std::to_string(i) + ".preview", 4, 4, static_cast<unsigned char>(i)));
    for (int i = 0; i < 30; ++i)
        ASSERT_NE(loadedPreview(cache, paths[i]), nullptr) << i;

    // Asking for 0 again makes it the most recent, which leaves 1 as the least recently requested.
    ASSERT_NE(cache.getEntry(paths[0]), nullptr);
    ASSERT_NE(loadedPreview(cache, paths[30]), nullptr);

    // 1 is checked last: a request for an absent path starts a load, and its arrival could evict
    // an entry the loop has yet to check.
    for (int i = 0; i <= 30; ++i) {
        if (i == 1)
            continue;
        EXPECT_NE(cache.getEntry(paths[i]), nullptr) << i;
    }
    EXPECT_EQ(cache.getEntry(paths[1]), nullptr);
}

TEST(PreviewCache, AStalePreviewIsServedWhileItIsReloaded)
{
    TempDir dir;
    const auto path = writePng(dir, "clip.preview", 4, 4, 1);
    TestClock clock;
    PreviewCache cache(30, 200s, clock.function());
    const auto first = loadedPreview(cache, path);
    ASSERT_NE(first, nullptr);

    writePng(dir, "clip.preview", 4, 4, 2);
    // Loaded at 0 s with 200 s of freshness: still fresh at 200 s, stale at 201 s.
    clock.set(200s);
    EXPECT_EQ(cache.getEntry(path), first) << "still fresh";
    clock.set(201s);
    EXPECT_EQ(cache.getEntry(path), first) << "stale, served until the new image arrives";
    std::shared_ptr<PreviewNode> second;
    // The old node stays alive for whoever holds its shared_ptr, which is why first still shows
    // shade 1.
    ASSERT_TRUE(waitUntil([&] { return (second = cache.getEntry(path)) != first; }));
    EXPECT_EQ(second->image->data[0], 2);
    EXPECT_EQ(first->image->data[0], 1);
}

TEST(PreviewCache, DestructionWaitsForALoadInFlight)
{
    TempDir dir;
    const auto path = writePng(dir, "clip.preview", 8, 8, 1);
    TestClock clock;
    // Declared outside the scope so it can be joined after the cache is gone.
    std::thread opener;
    {
        PreviewCache cache(30, 200s, clock.function());
        clock.closeGate();
        cache.getEntry(path);
        ASSERT_TRUE(waitUntil([&] { return clock.reads() == 1; }));
        // The gate opens 100 ms later on another thread, so leaving the scope runs the destructor
        // while the load is still blocked.
        opener = clock.openGateLater(100ms);
    }
    // A count of 1 once the scope is left means the blocked read had been let go before the
    // destructor returned.
    EXPECT_EQ(clock.released(), 1) << "the cache was gone before its load had finished";
    opener.join();
}
