// How long a first use waits for the media check of a file that takes seconds to open (an hour at
// 60 pictures a second in a fragment a picture) beside busy loops on every core: its own check at
// the mixer's priority; the scan's check alone, at nice +10, which is what a first use that joins
// it would wait for were it left below; and a first use that joins the scan's check 200 ms after
// it began, which has it made again at the mixer's priority.
// Run by hand: build/release/tools/benchmarks/MediaCheckBenchmark (it makes its recording with the
// ffmpeg program, which takes a minute)
#include "MediaCheck.h"
#include "RunTimeTree.h"

#include "platform/Process.h"
#include "platform/RegularFile.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

class Recording {
public:
    Recording()
    {
        const std::string ten = (m_tree.root() / "ten.mp4").string();
        const std::string log = (m_tree.root() / "make.txt").string();
        const bool made =
            platform::runProcess({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=64x64:r=60:d=10", "-c:v",
                                  "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p", ten},
                                 log)
                    .exitStatus == 0 &&
            platform::runProcess({"ffmpeg", "-nostdin", "-y", "-stream_loop", "359", "-i", ten, "-c", "copy",
                                  "-movflags", "frag_every_frame", path()},
                                 log)
                    .exitStatus == 0;
        if (!made)
            throw std::runtime_error("the recording could not be made, see " + log);
    }

    std::string path() const { return (m_tree.root() / "hour.mp4").string(); }

private:
    RunTimeTree m_tree;
};

const Recording& recording()
{
    static const Recording made;
    return made;
}

// Threads of this process that keep every core busy at the mixer's priority while they live, as
// the mixer's decoders, renderer and sound do on a loaded board.
class BusyLoops {
public:
    BusyLoops()
    {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            m_threads.emplace_back([this] {
                while (!m_stop.load(std::memory_order_relaxed))
                    benchmark::ClobberMemory();
            });
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    ~BusyLoops()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// A check with no wall-clock backstop to cut it, and no verdict file.
MediaCheck freshCheck()
{
    return MediaCheck(TARSEL_MEDIA_CHECK, {.backstop = std::chrono::hours(1)});
}

bool opens(const MediaCheck::Answer& answer)
{
    return answer.verdict == MediaCheck::Verdict::Opens;
}

void FirstUsesOwnCheck(benchmark::State& state)
{
    const platform::UniqueFd file = platform::openRegularFile(recording().path());
    const BusyLoops busy;
    for (auto _ : state) {
        MediaCheck check = freshCheck();
        if (!opens(check.check(file.get(), {})))
            state.SkipWithError("the recording was not found to open");
    }
}

void ScansCheckAlone(benchmark::State& state)
{
    const platform::UniqueFd file = platform::openRegularFile(recording().path());
    const BusyLoops busy;
    for (auto _ : state) {
        MediaCheck check = freshCheck();
        if (!opens(check.checkForScan(file.get(), {})))
            state.SkipWithError("the recording was not found to open");
    }
}

void FirstUseJoiningTheScansCheck(benchmark::State& state)
{
    const platform::UniqueFd file = platform::openRegularFile(recording().path());
    const BusyLoops busy;
    for (auto _ : state) {
        state.PauseTiming();
        MediaCheck check = freshCheck();
        std::jthread scan([&](std::stop_token stop) { check.checkForScan(file.get(), stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        state.ResumeTiming();
        if (!opens(check.check(file.get(), {})))
            state.SkipWithError("the recording was not found to open");
        state.PauseTiming();
        scan.join();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(FirstUsesOwnCheck)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(ScansCheckAlone)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);
BENCHMARK(FirstUseJoiningTheScansCheck)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
