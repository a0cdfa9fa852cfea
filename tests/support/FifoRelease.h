#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

// Runs call on a thread of its own and waits for it at most bound. A call still running then
// is taken to wait in the open of one of fifos: a writer joins each FIFO and leaves at once,
// which lets such an open return (and its reads end), so the test goes on either way. True
// when the call returned by itself.
bool returnsWithoutWriter(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos,
                          std::chrono::milliseconds bound = std::chrono::seconds(30));
// The same for a call taken to wait in an open for writing: a reader joins each FIFO and stays
// until the call returns, so what the call writes (less than a pipe holds) goes into the pipe.
bool returnsWithoutReader(const std::function<void()>& call, const std::vector<std::filesystem::path>& fifos,
                          std::chrono::milliseconds bound = std::chrono::seconds(30));
