#pragma once

#include <cstddef>

// What FFmpeg may open a video file as, in the player and in the preview tool alike: the
// demuxers of the media containers that hold their video themselves (MP4/MOV, Matroska/WebM,
// AVI, MPEG-TS), read through plain files only. A bare HEVC stream is no container: it has no
// times for its pictures.
// Playlists, concat lists and image sequences are left out: FFmpeg opens every path they name,
// past the check of the outer file, a FIFO (which blocks the open for good) among them. FFmpeg
// still probes among all its formats, so such a file is found out whatever its name.
inline constexpr const char* VIDEO_FORMAT_WHITELIST = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts";
// Nested opens inherit it; the player reads the outer file itself, the sheet command as "file:".
inline constexpr const char* VIDEO_PROTOCOL_WHITELIST = "file";

// The largest picture the player plays, in either direction. Every decoder of a video file, the
// player's and the preview tool's, makes no picture of more pixels than that square holds, so a
// file that claims a huge picture costs neither of them the memory for one.
inline constexpr int MAX_VIDEO_PICTURE_SIDE = 2048;
inline constexpr int MAX_VIDEO_PICTURE_PIXELS = MAX_VIDEO_PICTURE_SIDE * MAX_VIDEO_PICTURE_SIDE;
// The largest block FFmpeg may allocate at once, in the player and in the preview tool: what a
// file's own tables make it build (an index entry for each sample a table claims, a header of
// the size a length field gives) fails instead of taking gigabytes. A picture of the largest
// size, a sheet of 1600 x 1600 RGB pixels and the index of hours of video stay below it.
inline constexpr size_t MAX_FFMPEG_ALLOCATION = size_t{16} << 20;
