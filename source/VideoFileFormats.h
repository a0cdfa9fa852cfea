#pragma once

// What FFmpeg may open a video file as, in the player and in the preview tool alike: the
// demuxers of the media containers that hold their video themselves (MP4/MOV, Matroska/WebM,
// AVI, MPEG-TS), read through plain files only. A bare HEVC stream is no container: it has no
// times for its pictures.
// Playlists, concat lists and image sequences are left out: FFmpeg opens every path they name,
// past the check of the outer file, a FIFO (which blocks the open for good) among them. FFmpeg
// still probes among all its formats, so such a file is found out whatever its name.
inline constexpr const char* VIDEO_FORMAT_WHITELIST = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts";
// Nested opens inherit it; the outer open is always of "file:".
inline constexpr const char* VIDEO_PROTOCOL_WHITELIST = "file";
