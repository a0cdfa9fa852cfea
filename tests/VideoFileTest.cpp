#include "VideoFile.h"

#include "platform/RegularFile.h"

#include "support/TempDir.h"
#include "support/TestClips.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <stop_token>

// A stop asked for before the open ends it at FFmpeg's first read, as one asked for during the
// open ends it at the next: the player's close waits for no more of an open than that.
TEST(VideoFileTest, AStopEndsTheOpenAtItsFirstRead)
{
    TempDir dir;
    const auto clip = dir.path() / "clip.mkv";
    ASSERT_TRUE(makeHevcClip(clip, 64, 36, 0.2));
    const platform::UniqueFd fd = platform::openRegularFile(clip.string());
    ASSERT_TRUE(fd.valid());

    VideoFile opened;
    EXPECT_EQ(opened.open(fd.get(), std::stop_token{}), 0);
    EXPECT_GE(opened.readStreamInfo(), 0);

    std::stop_source stop;
    stop.request_stop();
    VideoFile stopped;
    EXPECT_EQ(stopped.open(fd.get(), stop.get_token()), AVERROR_EXIT);
    EXPECT_EQ(stopped.context(), nullptr) << "nothing of the open is left";
}
