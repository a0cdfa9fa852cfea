// What keeping the media check's verdicts costs in a first scan of a large library: 4,097 videos
// with their sheets, each given its verdict by a checker that answers at once, so that the
// verdict file's writes stand out. Reported: the bytes and the write calls of this process
// during the scan (its own /proc/self/io: the checkers write nothing), the verdict file's size at
// the end, and the longest and mean time a first use's look at the verdicts (MediaCheck::known,
// which takes the check's lock) waited meanwhile, looked at in a loop on another thread.
// Run by hand: build/release/tools/benchmarks/MediaVerdictsBenchmark
#include "MediaPool.h"
#include "RunTimeTree.h"

#include "platform/RegularFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr size_t VIDEOS = 4097;

// The run-time tree with the videos, each with its sheet, and a checker that finds every file
// opens.
class LibraryTree {
public:
    LibraryTree()
    {
        for (size_t i = 0; i < VIDEOS; ++i) {
            const fs::path video = m_tree.root() / "videos" / ("clip" + std::to_string(i) + ".mp4");
            std::ofstream(video) << i;
            std::ofstream(video.string() + ".preview") << i;
        }
        std::ofstream(checker()) << "#!/bin/sh\nexit 10\n";
        fs::permissions(checker(), fs::perms::owner_all);
    }

    std::string checker() const { return (m_tree.root() / "opens-check").string(); }
    std::string firstVideo() const { return (m_tree.root() / "videos" / "clip0.mp4").string(); }

private:
    RunTimeTree m_tree;
};

// A counter of /proc/self/io ("wchar", "syscw").
size_t ownIo(const std::string& name)
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        size_t value = 0;
        io >> value;
        if (key == name + ":")
            return value;
    }
    return 0;
}

void FirstScanOfALargeLibrary(benchmark::State& state)
{
    LibraryTree tree;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(MediaCheck::VERDICT_FILE);
        auto pool = std::make_unique<MediaPool>(MediaPool::Watcher::NotStarted, MediaPool::PREVIEW_TIME_LIMIT,
                                                ShaderCheck::programBesideThisOne(), tree.checker());
        const platform::UniqueFd used = platform::openRegularFile(tree.firstVideo());
        std::atomic<bool> scanning{true};
        double longest = 0.0;
        double total = 0.0;
        size_t looks = 0;
        std::thread firstUses([&] {
            while (scanning) {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(pool->mediaCheck().known(used.get()));
                const double waited =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                longest = std::max(longest, waited);
                total += waited;
                ++looks;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const size_t bytes = ownIo("wchar");
        const size_t writes = ownIo("syscw");
        state.ResumeTiming();
        pool->updateVideoFilePreviews();
        scanning = false;
        firstUses.join();
        // The pool's stop writes what the scan left.
        pool.reset();
        state.PauseTiming();
        state.counters["written_MB"] = static_cast<double>(ownIo("wchar") - bytes) / 1e6;
        state.counters["write_calls"] = static_cast<double>(ownIo("syscw") - writes);
        state.counters["verdict_file_kB"] = static_cast<double>(fs::file_size(MediaCheck::VERDICT_FILE)) / 1e3;
        state.counters["look_longest_ms"] = longest;
        state.counters["look_mean_ms"] = looks > 0 ? total / static_cast<double>(looks) : 0.0;
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(FirstScanOfALargeLibrary)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
