// ctest-labels: threads
#include "FileMover.h"

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// A move's work that reports progress and then holds until the test lets it end.
struct HeldJob {
    // Set by the test to let the work finish.
    std::atomic<bool> release{false};
    // Records whether the cancel flag was set when the work ended.
    std::atomic<bool> sawCancel{false};

    // Adds 200 to the total and 50 to the copied count, so percent() reads 25. The work then waits
    // for a release or a cancel and returns the given result. Because the work captures this, each
    // HeldJob is declared outside the mover's scope, so it outlives the worker.
    FileMover::Job job(std::error_code result)
    {
        return [this, result](const filemoves::CopyWatch& watch) {
            *watch.total += 200;
            *watch.copied += 50;
            waitUntil([&] { return release.load() || watch.cancel->load(); });
            sawCancel = watch.cancel->load();
            return result;
        };
    }
};

} // namespace

// While a move runs, start refuses a second one and takeResult returns nothing. The result holds
// the paths exactly as given and the work's error code. Once taken, the result is gone and the
// mover is idle again.
TEST(FileMoverTest, OneMoveAtATimeWhoseResultIsTakenOnceItHasEnded)
{
    FileMover mover;
    HeldJob held;
    EXPECT_FALSE(mover.takeResult()) << "none started";
    ASSERT_TRUE(mover.start("../videos/a.mp4", "../videos/ext//a.mp4", held.job(std::make_error_code(std::errc::no_space_on_device))));
    EXPECT_TRUE(mover.busy());
    EXPECT_TRUE(mover.involves("../videos/a.mp4"));
    // The doubled slash in the target is matched by its single-slash form, as a listing would name
    // the file.
    EXPECT_TRUE(mover.involves("../videos/ext/a.mp4")) << "the target as the listing names it";
    EXPECT_FALSE(mover.involves("../videos/b.mp4"));
    EXPECT_TRUE(waitUntil([&] { return mover.percent() == 25; }));
    EXPECT_FALSE(mover.start("../videos/b.mp4", "../videos/ext/b.mp4", held.job({}))) << "one move at a time";
    EXPECT_FALSE(mover.takeResult()) << "still running";

    held.release = true;
    std::optional<FileMover::Result> result;
    ASSERT_TRUE(waitUntil([&] { return (result = mover.takeResult()).has_value(); }));
    EXPECT_EQ(result->source, "../videos/a.mp4");
    EXPECT_EQ(result->target, "../videos/ext//a.mp4");
    EXPECT_EQ(result->error, std::errc::no_space_on_device);
    EXPECT_FALSE(held.sawCancel);
    EXPECT_FALSE(mover.busy());
    EXPECT_FALSE(mover.involves("../videos/a.mp4"));
    EXPECT_FALSE(mover.takeResult()) << "taken once";

    HeldJob next;
    next.release = true;
    ASSERT_TRUE(mover.start("../videos/b.mp4", "../videos/ext/b.mp4", next.job({})));
    ASSERT_TRUE(waitUntil([&] { return (result = mover.takeResult()).has_value(); }));
    EXPECT_EQ(result->source, "../videos/b.mp4");
    EXPECT_FALSE(result->error);
}

// cancel sets the flag the work polls. waitForResult blocks until the work ends, or returns
// nothing when no move was started. Destroying a mover whose move is still running cancels the
// work and joins the worker, as abandoned.sawCancel shows after the scope.
TEST(FileMoverTest, ACancelReachesTheWorkAndDestructionCancelsAndJoins)
{
    HeldJob cancelled;
    {
        FileMover mover;
        ASSERT_TRUE(mover.start("a", "b", cancelled.job(std::make_error_code(std::errc::operation_canceled))));
        mover.cancel();
        std::optional<FileMover::Result> result;
        ASSERT_TRUE(waitUntil([&] { return (result = mover.takeResult()).has_value(); }));
        EXPECT_EQ(result->error, std::errc::operation_canceled);
    }
    EXPECT_TRUE(cancelled.sawCancel);

    // The end of a run waits for the worker instead of asking each pass.
    HeldJob waited;
    {
        FileMover mover;
        EXPECT_FALSE(mover.waitForResult()) << "none started";
        ASSERT_TRUE(mover.start("a", "b", waited.job(std::make_error_code(std::errc::operation_canceled))));
        mover.cancel();
        const std::optional<FileMover::Result> result = mover.waitForResult();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->error, std::errc::operation_canceled);
        EXPECT_TRUE(waited.sawCancel);
        EXPECT_FALSE(mover.busy());
        EXPECT_FALSE(mover.takeResult()) << "taken once";
    }

    HeldJob abandoned;
    {
        FileMover mover;
        ASSERT_TRUE(mover.start("a", "b", abandoned.job({})));
    }
    EXPECT_TRUE(abandoned.sawCancel) << "the worker had ended when the mover went";
}

// An exception thrown by the work is turned into a non-empty error code in the result rather than
// escaping the worker.
TEST(FileMoverTest, WorkThatThrowsEndsAsAFailedMove)
{
    FileMover mover;
    ASSERT_TRUE(mover.start("a", "b", [](const filemoves::CopyWatch&) -> std::error_code {
        throw std::runtime_error("out of memory");
    }));
    std::optional<FileMover::Result> result;
    ASSERT_TRUE(waitUntil([&] { return (result = mover.takeResult()).has_value(); }));
    EXPECT_TRUE(result->error);
}
