#pragma once

#include <cmath>
#include <vector>

// What one pass through a video file has read, to tell when the file past it holds nothing more
// that the pass shows or plays, so that a pass that ends at its out point reads no further.
// A stream reorders its pictures by its reorder depth R at most: no picture has more than R
// pictures before it in the file that come after it on the screen. Once R + 1 pictures at or after
// a time have been read, no picture before that time follows.
class PassReading {
public:
    // The deepest reordering a stream may declare (HEVC's largest picture buffer less one).
    static constexpr int MAX_REORDER_DEPTH = 15;
    // The sound of the last picture before the end is read this far past the end.
    static constexpr double LAST_PICTURE_SOUND = 0.1;
    // Sound lies within this of the pictures of its time in a file (FFmpeg's MOV reader takes the
    // samples in the order of the file only within a second of one another): a track whose sound
    // has not come this far past the pictures has ended.
    static constexpr double SOUND_INTERLEAVE = 1.0;

    // A new pass, or a seek in one, whose pictures before dropBefore (file seconds) are not shown.
    void restart(double dropBefore);
    // A video packet read to be decoded, at its presentation time (file seconds); shown is false
    // for one the file holds for the references of others only.
    void addPicture(double time, bool shown);
    // A sound packet read, at its presentation time.
    void addSound(double time);
    // Whether the pass has read every picture it shows before end (file seconds) of a stream of
    // the given reorder depth, its first picture where none lies before end, and when sound is
    // wanted the sound up to where those pictures end.
    bool holdsAllBefore(double end, int depth, bool sound) const;

private:
    double m_dropBefore = -INFINITY;
    double m_firstShown = INFINITY;
    // The latest picture times read, MAX_REORDER_DEPTH + 1 at most, ascending.
    std::vector<double> m_latest;
    double m_latestSound = -INFINITY;
};
