#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Encodes a clip with the ffmpeg CLI: the arguments between the input options and the output
// file name are the caller's. Returns false (and leaves no file) when ffmpeg fails.
bool makeClip(const std::filesystem::path& output, const std::vector<std::string>& arguments);

// A short HEVC clip (libx265, BT.709, every frame a key frame so that seeks land exactly):
// a solid colour picture of the given size at 25 frames per second, with extra arguments (for
// instance an audio input and codec) placed before the video codec options.
bool makeHevcClip(const std::filesystem::path& output, int width, int height, double seconds,
                  const std::string& colour = "red", const std::vector<std::string>& extra = {});

// Number of this process's open file descriptors that are memfds of the given name.
int openMemfdCount(const std::string& name);
