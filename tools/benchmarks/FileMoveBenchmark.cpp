// The main loop while the file manager moves a 1 GB video from the tree to another file system
// (a folder under /dev/shm linked into the video folder): the longest pass during the copy beside
// the longest pass on the dialog just before it. Target: at most 1.5 times. Every step goes
// through the menu's panel events, as a performer would.
// Then the same move to a medium as slow as a USB stick (each wait for the medium slowed to
// 20 MB/s through the mover's flush hook): the time from Cancel (the Exit key on the move's page)
// to the end of the move, the time the end of a run waits for a move it calls off, the most bytes
// written and not yet flushed at any moment, and the last flush of a complete move. Targets: at
// most 1 s each, and at most 16 MB in flight.
// Then 2,000 moves of a 4 KiB file from the disk to /dev/shm, each with a writer that appends to the
// source 0 to 300 us after the copy is whole: the moves that ended each way, and the writes that
// went into a file no longer in any folder (lost). Target: none lost. Run by hand:
// build/dev/tools/benchmarks/FileMoveBenchmark
#include "DeviceController.h"
#include "EventBus.h"
#include "Events.h"
#include "FileMoves.h"
#include "InputConfig.h"
#include "MenuSystem.h"
#include "PlaybackOperator.h"
#include "Registry.h"
#include "RunTimeTree.h"
#include "SheetNames.h"
#include "StbRenderer.h"
#include "UI.h"
#include "platform/UniqueFd.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t WANTED_SIZE = 1ull << 30;
// Enough for several seconds at a stick's speed.
constexpr std::uint64_t SLOW_SIZE = 256ull << 20;
constexpr std::uint64_t SLOW_COMPLETE_SIZE = 48ull << 20;
constexpr double STICK_BYTES_PER_SECOND = 20e6;
constexpr auto SLOW_COPY_BEFORE_CANCEL = std::chrono::seconds(3);
// Headless passes start 16 ms apart.
constexpr auto PASS_PERIOD = std::chrono::milliseconds(16);
constexpr int BASELINE_PASSES = 300;
// Longer than the registry's autosave interval.
constexpr auto AUTOSAVE_PERIOD = std::chrono::seconds(6);

// work/ (the working folder) and videos/ beside it in a folder of the tree, videos/big.mp4 and
// videos/ext leading to the other file system.
class MoveTree {
public:
    explicit MoveTree(std::uint64_t wanted = WANTED_SIZE)
    {
        m_other = fs::path("/dev/shm") / ("tarsel-move-bench-" + std::to_string(::getpid()));
        fs::create_directories(m_other);
        fs::create_directory_symlink(m_other, m_tree.root() / "videos" / "ext");
        struct statvfs space = {};
        if (::statvfs(m_other.c_str(), &space) != 0)
            throw std::runtime_error("/dev/shm cannot be asked for its space");
        const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
        m_size = std::min(wanted, free / 2);
        if (m_size < wanted)
            std::printf("/dev/shm has %llu bytes free: moving %llu bytes instead of %llu\n",
                        static_cast<unsigned long long>(free), static_cast<unsigned long long>(m_size),
                        static_cast<unsigned long long>(wanted));
        writeVideo(m_tree.root() / "videos" / "big.mp4");
    }
    ~MoveTree()
    {
        std::error_code ignored;
        fs::remove_all(m_other, ignored);
    }

    std::uint64_t size() const { return m_size; }
    fs::path moved() const { return m_other / "big.mp4"; }
    // A copy is under way, under its temporary name.
    bool copying() const
    {
        for (const auto& entry : fs::directory_iterator(m_other))
            if (sheetnames::isMoveCopy(entry.path().filename().string()))
                return true;
        return false;
    }

private:
    // Written to the disk and dropped from the page cache, so that the move reads it from there.
    void writeVideo(const fs::path& path) const
    {
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + i / 4093);
        const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        for (std::uint64_t written = 0; fd.valid() && written < m_size; written += block.size()) {
            const size_t count = static_cast<size_t>(std::min<std::uint64_t>(block.size(), m_size - written));
            if (::write(fd.get(), block.data(), count) != static_cast<ssize_t>(count))
                throw std::runtime_error("the video could not be written");
        }
        if (!fd.valid() || ::fdatasync(fd.get()) != 0)
            throw std::runtime_error("the video could not be written");
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }

    RunTimeTree m_tree;
    fs::path m_other;
    std::uint64_t m_size = 0;
};

// The menu and what a headless pass of the main loop runs, paced as the main loop paces it.
class MainLoop {
public:
    MainLoop()
    {
        renderer.init(320, 240);
        auto config = std::make_unique<VideoInputConfig>();
        config->fileName = "../videos/big.mp4";
        registry.inputMappings().stageInputConfig(0, std::move(config));
        registry.inputMappings().setFocusedMediaSlot(0);
        // The autosave of the slot staged here runs now, not among the passes measured.
        for (auto end = Clock::now() + AUTOSAVE_PERIOD; Clock::now() < end;)
            pass();
    }

    // One pass, as headless; returns how long its work took, the pacing left out.
    Clock::duration pass()
    {
        std::this_thread::sleep_until(m_next);
        const Clock::time_point start = Clock::now();
        m_next = start + PASS_PERIOD;
        const float dt = std::chrono::duration<float>(PASS_PERIOD).count();
        bus.processEvents();
        registry.update(dt);
        playback.update(dt);
        menu.render();
        renderer.update();
        return Clock::now() - start;
    }
    void navigate(NavigationEvent::Type type)
    {
        bus.enqueue(NavigationEvent(type));
        pass();
        pass();
    }
    size_t depth() const { return menu.currentMenuPath().size(); }
    int focus() const { return menu.currentMenuPath().back().fIdx; }

    // Passes until the condition holds, at most 10 seconds of them.
    template <typename Condition>
    bool passUntil(Condition condition)
    {
        for (int pass = 0; pass < 600; ++pass) {
            if (condition())
                return true;
            this->pass();
        }
        return condition();
    }

    StbRenderer renderer;
    EventBus bus;
    UI ui{renderer, bus};
    Registry registry{Registry::Options{.readAccessPoint = false, .startMediaWatcher = false}};
    DeviceController deviceController{bus, registry};
    PlaybackOperator playback{registry, bus, deviceController};
    MenuSystem menu{ui, registry, bus, playback};

private:
    Clock::time_point m_next = Clock::now();
};

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The longest passes, and the pass that only one in a hundred exceeds: on a machine shared with
// other work a single preempted pass sets the longest.
struct Passes {
    std::vector<double> ms;

    void add(Clock::duration duration) { ms.push_back(milliseconds(duration)); }
    double longest() const { return ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()); }
    double percentile99() const
    {
        if (ms.empty())
            return 0.0;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() * 99 / 100];
    }
};

// From the focused slot's source to the Move dialog with /ext chosen and the focus on OK.
bool openMoveToExt(MainLoop& loop)
{
    using N = NavigationEvent;
    loop.bus.enqueue(EditModeEvent(0));
    // Rows of the video root: "> New Folder", ext, big.mp4; the focus goes to the slot's source.
    if (!loop.passUntil([&] { return loop.depth() == 2 && loop.focus() == 2; }))
        return false;
    loop.navigate(N::NavigationEnter);
    // The file manager: Assign, Rename, Move.
    loop.navigate(N::NavigationDown);
    loop.navigate(N::NavigationDown);
    if (loop.depth() != 3 || loop.focus() != 2)
        return false;
    loop.navigate(N::NavigationEnter);
    // The folders "/" and "/ext", then OK.
    loop.navigate(N::NavigationDown);
    loop.bus.enqueue(ValueChangeEvent(ValueChangeEvent::Up, 0));
    loop.pass();
    loop.navigate(N::NavigationDown);
    return loop.depth() == 4 && loop.focus() == 2;
}

void BM_MoveToAnotherFileSystemWhileTheMenuRuns(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        MoveTree tree;
        MainLoop loop;
        if (!openMoveToExt(loop)) {
            state.SkipWithError("the Move dialog could not be reached");
            break;
        }
        Passes before;
        for (int pass = 0; pass < BASELINE_PASSES; ++pass)
            before.add(loop.pass());
        state.ResumeTiming();

        const Clock::time_point start = Clock::now();
        loop.bus.enqueue(NavigationEvent(NavigationEvent::NavigationEnter));
        Passes during;
        // The move's page closes once the move has ended; the pass that sees it counts.
        do
            during.add(loop.pass());
        while (loop.depth() == 3 && during.ms.size() < 100000);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        state.PauseTiming();
        if (!fs::exists(tree.moved()) || fs::file_size(tree.moved()) != tree.size()) {
            state.SkipWithError("the video did not arrive whole");
            break;
        }
        state.counters["MB"] = static_cast<double>(tree.size()) / 1e6;
        state.counters["copy_s"] = seconds;
        state.counters["passes"] = static_cast<double>(during.ms.size());
        state.counters["longest_ms_before"] = before.longest();
        state.counters["longest_ms_during"] = during.longest();
        state.counters["ratio"] = during.longest() / before.longest();
        state.counters["p99_ms_before"] = before.percentile99();
        state.counters["p99_ms_during"] = during.percentile99();
        // The pass whose OK starts the move: its checks and the worker's start are on the main thread.
        state.counters["start_ms"] = during.ms.front();
        state.ResumeTiming();
    }
}

// Each wait for the medium takes as long as its bytes take at a stick's speed; what was in flight
// at each wait, and how long the last one took, are kept.
class SlowStick {
public:
    explicit SlowStick(MenuSystem& menu)
    {
        menu.setMoveFlushHook([this](const filemoves::FlushWait& wait) {
            const std::uint64_t inFlight = wait.written - wait.flushed;
            m_mostInFlight = std::max<std::uint64_t>(m_mostInFlight, inFlight);
            const auto takes = std::chrono::duration<double>(
                static_cast<double>(wait.flushedAfter - wait.flushed) / STICK_BYTES_PER_SECOND);
            m_lastWaitSeconds = takes.count();
            std::this_thread::sleep_for(takes);
        });
    }
    double mostInFlightMB() const { return static_cast<double>(m_mostInFlight) / 1e6; }
    double lastWaitSeconds() const { return m_lastWaitSeconds; }

private:
    std::atomic<std::uint64_t> m_mostInFlight{0};
    std::atomic<double> m_lastWaitSeconds{0.0};
};

// A move to the slow stick called off a few seconds into its copy, by the Exit key on its page or
// by the end of the run; the seconds from then to the end of the move, or a negative number when
// the move could not be started or did not end.
double secondsToCallOff(const MoveTree& tree, bool endOfRun, double& mostInFlightMB)
{
    MainLoop loop;
    SlowStick stick(loop.menu);
    if (!openMoveToExt(loop))
        return -1.0;
    loop.navigate(NavigationEvent::NavigationEnter);
    for (auto end = Clock::now() + SLOW_COPY_BEFORE_CANCEL; Clock::now() < end;)
        loop.pass();
    if (!tree.copying())
        return -1.0;
    const Clock::time_point start = Clock::now();
    if (endOfRun) {
        loop.menu.endFileMoveNow();
    } else {
        loop.navigate(NavigationEvent::NavigationExit);
        if (!loop.passUntil([&] { return !tree.copying(); }))
            return -1.0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    mostInFlightMB = std::max(mostInFlightMB, stick.mostInFlightMB());
    return tree.copying() || fs::exists(tree.moved()) ? -1.0 : seconds;
}

void BM_CancelAMoveToASlowStick(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        MoveTree tree(SLOW_SIZE);
        double mostInFlightMB = 0.0;
        const double cancelSeconds = secondsToCallOff(tree, false, mostInFlightMB);
        const double endOfRunSeconds = secondsToCallOff(tree, true, mostInFlightMB);
        if (cancelSeconds < 0.0 || endOfRunSeconds < 0.0) {
            state.SkipWithError("a move could not be started, or did not end, or left a file on the stick");
            break;
        }
        state.counters["MB"] = static_cast<double>(tree.size()) / 1e6;
        state.counters["cancel_to_end_s"] = cancelSeconds;
        state.counters["end_of_run_s"] = endOfRunSeconds;
        state.counters["most_in_flight_MB"] = mostInFlightMB;
        state.ResumeTiming();
    }
}

void BM_CompleteAMoveToASlowStick(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        MoveTree tree(SLOW_COMPLETE_SIZE);
        MainLoop loop;
        SlowStick stick(loop.menu);
        if (!openMoveToExt(loop)) {
            state.SkipWithError("the Move dialog could not be reached");
            break;
        }
        const Clock::time_point start = Clock::now();
        loop.navigate(NavigationEvent::NavigationEnter);
        while (loop.depth() == 3)
            loop.pass();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!fs::exists(tree.moved()) || fs::file_size(tree.moved()) != tree.size()) {
            state.SkipWithError("the video did not arrive whole");
            break;
        }
        state.counters["MB"] = static_cast<double>(tree.size()) / 1e6;
        state.counters["move_s"] = seconds;
        state.counters["last_flush_s"] = stick.lastWaitSeconds();
        state.counters["most_in_flight_MB"] = stick.mostInFlightMB();
        state.ResumeTiming();
    }
}

// A writer thread that appends to a file once it is let go and a delay has passed, as a download or
// an upload that comes back to a clip being moved; whether its bytes went into a file that no
// folder holds any longer.
class RacingWriter {
public:
    explicit RacingWriter(fs::path file) : m_file(std::move(file)) {}
    ~RacingWriter() { join(); }

    void start(std::chrono::microseconds delay)
    {
        m_written = false;
        m_lost = false;
        m_thread = std::thread([this, delay] {
            while (!m_go)
                std::this_thread::yield();
            const Clock::time_point at = m_goAt.load() + delay;
            while (Clock::now() < at) {
            }
            const platform::UniqueFd fd(::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
            struct stat status = {};
            m_written = fd.valid() && ::write(fd.get(), "w", 1) == 1;
            m_lost = m_written && ::fstat(fd.get(), &status) == 0 && status.st_nlink == 0;
        });
    }
    // Lets the writer go; called on the copying thread.
    void go()
    {
        m_goAt = Clock::now();
        m_go = true;
    }
    void join()
    {
        m_go = true;
        if (m_thread.joinable())
            m_thread.join();
        m_go = false;
    }
    bool written() const { return m_written; }
    bool lost() const { return m_lost; }

private:
    fs::path m_file;
    std::thread m_thread;
    std::atomic<bool> m_go{false};
    std::atomic<Clock::time_point> m_goAt{Clock::time_point()};
    std::atomic<bool> m_written{false};
    std::atomic<bool> m_lost{false};
};

constexpr int RACED_MOVES = 2000;
constexpr size_t RACED_SIZE = 4096;
constexpr int RACE_SPREAD_US = 300;

void BM_WriterRacingTheSourcesRemoval(benchmark::State& state)
{
    for (auto _ : state) {
        const fs::path here = fs::temp_directory_path() / ("tarsel-race-" + std::to_string(::getpid()));
        const fs::path there = fs::path("/dev/shm") / ("tarsel-race-" + std::to_string(::getpid()));
        fs::create_directories(here);
        fs::create_directories(there);
        const fs::path source = here / "a.mp4";
        const fs::path target = there / "a.mp4";
        const std::string content(RACED_SIZE, 'v');
        std::mt19937 random(37);
        std::uniform_int_distribution<int> spread(0, RACE_SPREAD_US);
        int moved = 0;
        int inUse = 0;
        int changed = 0;
        int failed = 0;
        int lost = 0;
        int unwritten = 0;
        for (int move = 0; move < RACED_MOVES; ++move) {
            std::error_code ignored;
            fs::remove(source, ignored);
            fs::remove(target, ignored);
            {
                const platform::UniqueFd fd(::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
                if (!fd.valid() || ::write(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size()))
                    throw std::runtime_error("the source could not be written");
            }
            RacingWriter writer(source);
            writer.start(std::chrono::microseconds(spread(random)));
            filemoves::CopyWatch watch;
            watch.beforeRename = [&](const fs::path&) { writer.go(); };
            const std::error_code error = filemoves::relocate(source, target, watch);
            writer.join();
            moved += !error;
            inUse += error == filemoves::MoveError::SourceInUse;
            changed += error == filemoves::MoveError::SourceChanged;
            failed += error && error != filemoves::MoveError::SourceInUse && error != filemoves::MoveError::SourceChanged;
            lost += writer.lost();
            unwritten += !writer.written();
        }
        std::error_code ignored;
        fs::remove_all(here, ignored);
        fs::remove_all(there, ignored);
        state.counters["moves"] = RACED_MOVES;
        state.counters["moved"] = moved;
        state.counters["called_off_in_use"] = inUse;
        state.counters["called_off_changed"] = changed;
        state.counters["failed"] = failed;
        state.counters["writes_lost"] = lost;
        state.counters["writes_refused"] = unwritten;
    }
}

} // namespace

BENCHMARK(BM_MoveToAnotherFileSystemWhileTheMenuRuns)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(BM_CancelAMoveToASlowStick)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CompleteAMoveToASlowStick)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(1);

BENCHMARK(BM_WriterRacingTheSourcesRemoval)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(1);

BENCHMARK_MAIN();
