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
