// ctest-labels: threads
#include "MediaPlayer.h"

#include "support/SurfacelessGl.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A player whose worker pushes numbered frames until it is stopped, or ends by itself after a
// given count. Frames the queue refuses are counted as released, as a real producer would
// release their references.
class NumberingPlayer : public MediaPlayer {
public:
    // With framesBeforeEnd at -1, n counts up from 0 and never meets it, so the worker runs until
    // it is stopped. The constructor makes GL objects, so a context must be current; the fixture's
    // SetUp asserts one.
    explicit NumberingPlayer(int width = 64, int height = 32, int framesBeforeEnd = -1)
        : m_framesBeforeEnd(framesBeforeEnd)
    {
        loadShaders();
        createVertexBuffers();
        initializeFramebufferAndTextures(width, height);
    }
    // The worker reads m_framesBeforeEnd, a member of this class, so it is stopped here before
    // that member goes.
    ~NumberingPlayer() override { close(); }

    bool openFile(const std::string&, AudioStream*) override { return true; }
    // Clears the framebuffer to opaque green and fences the draw. The test then reads 0,255,0,255
    // from the texture.
    void update() override
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        insertFence();
    }

    bool takeFrame(VideoFrame& frame) { return m_videoQueue.popFrame(frame); }
    bool offerFrame(VideoFrame frame) { return m_videoQueue.pushFrame(frame); }
    size_t queued() { return m_videoQueue.size(); }
    bool hasFence() const { return m_fence != nullptr; }
    // The internal rotation is set directly and the slot rotation through setOrientation, so
    // effectiveOrientation has both to add.
    void setRotations(int internal, int slot)
    {
        m_internalOrientation = internal;
        setOrientation(slot);
    }

    std::atomic<int> released{0};
    std::atomic<int> produced{0};

protected:
    void loadShaders() override {}
    void run() override
    {
        // When n reaches m_framesBeforeEnd, the worker ends by itself after exactly that many
        // frames and clears m_isRunning as a stop would. With 0, it ends before pushing any frame.
        for (int n = 0; m_isRunning; ++n) {
            if (n == m_framesBeforeEnd) {
                m_isRunning = false;
                return;
            }
            VideoFrame frame;
            frame.pts = n;
            if (m_videoQueue.pushFrame(frame))
                ++produced;
            else
                ++released;
        }
    }

private:
    int m_framesBeforeEnd;
};

class MediaPlayerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SurfacelessGl::shared().isCurrent()) << SurfacelessGl::shared().error(); }
};

TEST_F(MediaPlayerTest, CloseOnANeverStartedPlayerReturnsAtOnceAlsoTwice)
{
    NumberingPlayer player;
    player.close();
    player.close();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.isFrameReady());
}

TEST_F(MediaPlayerTest, FramesArriveInOrderAndTheQueueHoldsAtMostEight)
{
    NumberingPlayer player;
    player.play();
    EXPECT_TRUE(player.isPlaying());
    // Once the queue reaches capacity, the 20 ms wait checks that the worker pushes no more.
    ASSERT_TRUE(waitUntil([&] { return player.queued() == ThreadableQueue<VideoFrame>::CAPACITY; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(player.queued(), ThreadableQueue<VideoFrame>::CAPACITY);

    // Twenty frames is more than the capacity, so frames pushed after the worker was held at a
    // full queue must still follow in order.
    for (int expected = 0; expected < 20; ++expected) {
        VideoFrame frame;
        ASSERT_TRUE(waitUntil([&] { return player.takeFrame(frame); }));
        EXPECT_EQ(frame.pts, expected);
    }
    player.close();
}

TEST_F(MediaPlayerTest, CloseWhileTheWorkerWaitsOnAFullQueueReturnsAndTheRefusedFrameIsReleased)
{
    NumberingPlayer player;
    player.play();
    ASSERT_TRUE(waitUntil([&] { return player.queued() == ThreadableQueue<VideoFrame>::CAPACITY; }));

    // close runs on another thread, so a hang shows as a timeout instead of stalling the test.
    auto closed = std::async(std::launch::async, [&player] { player.close(); });
    ASSERT_EQ(closed.wait_for(HANG_BACKSTOP), std::future_status::ready);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.isFrameReady());
    // Exactly capacity frames were accepted. The one push that was waiting when close came was
    // refused and counted as released.
    EXPECT_EQ(player.produced.load(), static_cast<int>(ThreadableQueue<VideoFrame>::CAPACITY));
    EXPECT_EQ(player.released.load(), 1);
}

TEST_F(MediaPlayerTest, QueuesStayInactiveAfterCloseUntilTheNextPlay)
{
    // With framesBeforeEnd at 0, the worker ends at once, yet play has reactivated the queue, so
    // offerFrame succeeds afterwards.
    NumberingPlayer player(64, 32, 0);
    player.close();
    EXPECT_FALSE(player.offerFrame(VideoFrame{}));
    player.play();
    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));
    EXPECT_TRUE(player.offerFrame(VideoFrame{}));
    EXPECT_TRUE(player.isFrameReady());
}

TEST_F(MediaPlayerTest, AWorkerThatEndedByItselfKeepsItsFramesAndPlayStartsAFreshOne)
{
    NumberingPlayer player(64, 32, 3);
    player.setErrorString("old failure");
    player.play();
    EXPECT_EQ(player.errorString(), "");
    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));
    EXPECT_TRUE(player.isFrameReady());
    EXPECT_EQ(player.queued(), 3u);

    // A second play starts a fresh worker that numbers from 0 again and leaves the three frames
    // already queued. This gives six frames in the order 0,1,2,0,1,2.
    player.play();
    ASSERT_TRUE(waitUntil([&] { return !player.isPlaying(); }));
    EXPECT_EQ(player.queued(), 6u);
    VideoFrame frame;
    for (double expected : {0.0, 1.0, 2.0, 0.0, 1.0, 2.0}) {
        ASSERT_TRUE(player.takeFrame(frame));
        EXPECT_EQ(frame.pts, expected);
    }
    EXPECT_FALSE(player.isFrameReady());
}

TEST_F(MediaPlayerTest, EffectiveOrientationAddsBothRotationsWithinAFullTurn)
{
    struct Case {
        int internal;
        int slot;
        int expected;
    };
    // Worked examples: 270+180 is 450, which less 360 gives 90. 0 plus -90 gives 270, so negative
    // sums are also brought into 0 to 359.
    const Case cases[] = {
        {0, 0, 0}, {0, 90, 90}, {270, 180, 90}, {90, 270, 0}, {359, 1, 0}, {180, 180, 0}, {0, -90, 270},
    };
    NumberingPlayer player;
    for (const Case& c : cases) {
        player.setRotations(c.internal, c.slot);
        EXPECT_EQ(player.effectiveOrientation(), c.expected) << c.internal << " + " << c.slot;
    }
}

TEST_F(MediaPlayerTest, TheFramebufferTextureIsTheOutputAndCloseWaitsForTheFence)
{
    NumberingPlayer player(64, 32);
    EXPECT_EQ(player.framebufferWidth(), 64);
    EXPECT_EQ(player.framebufferHeight(), 32);
    ASSERT_NE(player.texture(), 0u);

    player.update();
    EXPECT_TRUE(player.hasFence());
    EXPECT_TRUE(near(texturePixel(player.texture(), 10, 10), {0, 255, 0, 255}));
    player.close();
    EXPECT_FALSE(player.hasFence());
}

TEST_F(MediaPlayerTest, ATooLargeFramebufferIsReportedAndLeavesAZeroSizedTarget)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    testing::internal::CaptureStdout();
    // Twice the largest texture size cannot be allocated, so the framebuffer is incomplete and its
    // size reads as zero.
    NumberingPlayer player(maxSize * 2, 1);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("ERROR::FRAMEBUFFER:: Framebuffer is not complete!\n"));
    EXPECT_EQ(player.framebufferWidth(), 0);
    EXPECT_EQ(player.framebufferHeight(), 0);
    // Drains the errors left by the failed allocation, so later tests on the shared context start
    // with no pending error.
    while (glGetError() != GL_NO_ERROR) {
    }
}

} // namespace
