#include "PassReading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A packet of a pass in the order of the file: a picture (shown or kept for references only) or
// sound, at its presentation time.
struct Packet {
    enum Kind { Picture, Hidden, Sound } kind;
    double time;
};

// Frame n of 25 a second.
double at(int frame)
{
    return frame * 0.04;
}

// The pictures of a stream as x265 writes them by default, a P-frame and four B-frames in a
// pyramid (reorder depth 2), in the order of the file.
std::vector<Packet> x265Pictures(int groups)
{
    std::vector<Packet> packets{{Packet::Picture, at(0)}};
    for (int g = 0; g < groups; ++g)
        for (int offset : {5, 3, 1, 2, 4})
            packets.push_back({Packet::Picture, at(5 * g + offset)});
    return packets;
}

TEST(PassReading, AllOfAPassIsReadOnceNoPictureBeforeItsEndCanFollow)
{
    struct Case {
        const char* name;
        double dropBefore;
        std::vector<Packet> packets;
        double end;
        int depth;
        bool sound;
        // The packet after which the pass first holds all it needs; -1 for none.
        int complete;
    };
    std::vector<Packet> cut = {{Packet::Hidden, at(-2)}, {Packet::Hidden, at(-4)}, {Packet::Hidden, at(-3)}};
    for (const Packet& packet : x265Pictures(2))
        cut.push_back(packet);
    const std::vector<Packet> sound = {{Packet::Picture, at(0)}, {Packet::Picture, at(5)}, {Packet::Picture, at(3)},
                                       {Packet::Sound, 0.14},     {Packet::Picture, at(1)}, {Packet::Picture, at(2)},
                                       {Packet::Picture, at(4)},  {Packet::Picture, at(10)}, {Packet::Sound, 0.2},
                                       {Packet::Sound, 0.3},      {Packet::Picture, at(8)}};
    const std::vector<Packet> shortSound = {{Packet::Sound, 0.02},   {Packet::Picture, at(0)}, {Packet::Picture, at(1)},
                                            {Packet::Picture, at(2)}, {Packet::Picture, at(3)}, {Packet::Picture, at(5)},
                                            {Packet::Picture, 1.2},   {Packet::Picture, 1.3},   {Packet::Picture, 1.4}};
    const Case cases[] = {
        // Frames 1, 2 and 4 come after 5 and 3 in the file; 10 is the third picture at or past 4.
        {"end inside a group", -INFINITY, x265Pictures(3), at(4), 2, false, 6},
        {"end on the first frame of a group", -INFINITY, x265Pictures(3), at(5), 2, false, 7},
        {"no reordering", -INFINITY, {{Packet::Picture, at(0)}, {Packet::Picture, at(1)}, {Packet::Picture, at(2)}},
         at(1), 0, false, 1},
        {"a deeper stream", -INFINITY, x265Pictures(3), at(4), 4, false, 8},
        {"a depth past any stream's counts as the deepest", -INFINITY, x265Pictures(4), at(1), 99, false, 16},
        {"no end", -INFINITY, x265Pictures(3), INFINITY, 2, false, -1},
        // In point 6 past the out point 3: the pass shows frame 6 only.
        {"first picture past the end", at(6), x265Pictures(3), at(3), 2, false, 8},
        {"end before the first picture shown", -INFINITY, cut, at(-1), 2, false, 5},
        {"all pictures hidden", -INFINITY, {{Packet::Hidden, at(0)}, {Packet::Hidden, at(1)}, {Packet::Hidden, at(2)}},
         at(0), 0, false, -1},
        // The pictures before the end are read at packet 7; the sound 0.1 s past it at 9.
        {"sound", -INFINITY, sound, at(4), 2, true, 9},
        {"sound not wanted", -INFINITY, sound, at(4), 2, false, 7},
        // The sound ends at 0.02 s: pictures a second past where it was needed tell it has ended.
        {"a sound track that ends early", -INFINITY, shortSound, at(4), 0, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PassReading reading;
        reading.restart(c.dropBefore);
        int complete = -1;
        for (size_t i = 0; i < c.packets.size() && complete < 0; ++i) {
            const Packet& packet = c.packets[i];
            if (packet.kind == Packet::Sound)
                reading.addSound(packet.time);
            else
                reading.addPicture(packet.time, packet.kind == Packet::Picture);
            if (reading.holdsAllBefore(c.end, c.depth, c.sound))
                complete = static_cast<int>(i);
        }
        EXPECT_EQ(complete, c.complete);
    }
}

TEST(PassReading, ARestartForgetsWhatWasRead)
{
    PassReading reading;
    reading.restart(-INFINITY);
    for (const Packet& packet : x265Pictures(3))
        reading.addPicture(packet.time, true);
    ASSERT_TRUE(reading.holdsAllBefore(at(4), 2, false));
    reading.restart(-INFINITY);
    EXPECT_FALSE(reading.holdsAllBefore(at(4), 2, false));
    reading.addPicture(at(5), true);
    reading.addPicture(NAN, true);
    EXPECT_FALSE(reading.holdsAllBefore(at(4), 1, false)) << "a picture of unknown time counts";
    EXPECT_TRUE(reading.holdsAllBefore(at(4), 0, false));
}

} // namespace
