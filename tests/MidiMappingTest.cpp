/*
 * Checks MidiMapping's key arithmetic and its learn step, in which the last buffered MIDI input is
 * bound once to a destination id and element index that later lookups find by the same key.
 */
#include "MidiMapping.h"

#include <gtest/gtest.h>

TEST(MidiMappingTest, KeyIsChannelTimes256PlusControl)
{
    // 1 * 256 + 7 = 263, and 255 * 256 + 255 = 65535 is the largest key.
    EXPECT_EQ(MidiMapping::calcualateLowQualityIndex(1, 7), 263u);
    EXPECT_EQ(MidiMapping::calcualateLowQualityIndex(15, 127), 3967u);
    EXPECT_EQ(MidiMapping::calcualateLowQualityIndex(255, 255), 65535u);
}

TEST(MidiMappingTest, LearningBindsTheBufferedInputOnce)
{
    MidiMapping mapping;
    testing::internal::CaptureStdout();
    // Nothing is buffered yet, so this save binds nothing.
    mapping.saveLastMidiInput(2, 1);
    EXPECT_FALSE(mapping.hasLowQuality(1, 7));

    mapping.bufferLastMidiInput(3, 9);
    mapping.bufferLastMidiInput(1, 7);
    EXPECT_TRUE(mapping.getLastMidiInput().isValid);
    EXPECT_EQ(mapping.getLastMidiInput().channel, 1);
    EXPECT_EQ(mapping.getLastMidiInput().note, 7);
    // Binds the last buffered input (1, 7), not (3, 9), and clears the buffer.
    mapping.saveLastMidiInput(2, 1);
    EXPECT_FALSE(mapping.getLastMidiInput().isValid);
    EXPECT_TRUE(mapping.hasLowQuality(1, 7));
    EXPECT_FALSE(mapping.hasLowQuality(3, 9));
    EXPECT_EQ(mapping.getLowQuality(1, 7).id, 2u);
    EXPECT_EQ(mapping.getLowQuality(1, 7).elementIndex, 1);

    // With the buffer cleared, this save leaves 263 bound to id 2.
    mapping.saveLastMidiInput(3, 0);
    EXPECT_EQ(mapping.getLowQuality(1, 7).id, 2u);
    // Only hasLowQuality and the binding print; 777 is 3 * 256 + 9.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "has index: 263\nadd index: 263\nhas index: 263\nhas index: 777\n");
}

TEST(MidiMappingTest, LearningAgainReplacesTheDestination)
{
    MidiMapping mapping;
    mapping.addLowQuality(1, 7, {2, 1});
    mapping.addLowQuality(1, 7, {3, 0});
    EXPECT_EQ(mapping.getLowQuality(1, 7).id, 3u);
    EXPECT_EQ(mapping.getLowQuality(1, 7).elementIndex, 0);
}

TEST(MidiMappingTest, AbsentKeyGivesADefaultDestination)
{
    MidiMapping mapping;
    const auto& destination = mapping.getLowQuality(4, 4);
    EXPECT_EQ(destination.id, 0u);
    EXPECT_EQ(destination.elementIndex, 0);
}
