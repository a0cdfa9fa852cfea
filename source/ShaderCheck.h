#pragma once

#include "ShaderSources.h"
#include "ShaderVerdicts.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace platform {
struct ProcessResult;
}

// The compiler's figure less what lies below a compile on the application's thread.
constexpr size_t SHADER_COMPILE_STACK = (size_t{64} << 20) - (size_t{1} << 20);

struct ShaderCheckLimits {
    // Processor time the checker may use, its start and GL context included; sources that take
    // more are refused. Far above what the slowest ordinary shader takes on a slow board (a few
    // tenths of a second here): it is the file's cost, never the board's load, that passes it.
    std::chrono::seconds cpu{20};
    // Processor time the compile, link and first draw may take together: what the first use of a
    // program holds the mixer's main loop for, as the software renderer builds a program's code at
    // its first draw. Ordinary shaders take 0.1 to 0.35 s of one desktop core, their first full
    // picture drawn; 2 s leaves a board several times slower room for them, and is as long as a
    // show can stand its outputs held once.
    std::chrono::milliseconds build{2000};
    // A check still running after this much wall-clock time (on a board too busy to give it its
    // processor time) is ended without a verdict, and made again at the next use or scan.
    std::chrono::milliseconds backstop{60000};
    // Resident memory the checker may take, itself and its GL driver included; an ordinary shader,
    // drawn, takes under half of it.
    size_t memory = size_t{256} << 20;
    // The stack the checker compiles on: what the thread that compiles the files after the check
    // (the application's, which holds the compiler's figure) has below what lies on it already. So
    // a source the checker finishes, this process finishes too.
    size_t stack = SHADER_COMPILE_STACK;
};

// Vets performers' shader files before this process compiles them: the GLSL compiler can be made
// to crash, to recurse through any stack or to hold the main loop while its memory grows by a
// source of a few hundred bytes (macros that expand to each other twice over), and the first draw
// of what it built can hold the loop longer still. The checker program builds the same program
// first in a process of its own, from the very bytes this process then compiles, and draws it
// once as this process would, with limits of processor time and memory; sources that end it, or
// take more than it may, are refused as ones that do not compile. A check that says nothing about
// the sources (cut short by the wall clock, stopped, no checker or no GL context) leaves no
// verdict. Verdicts are kept per content, so sources are checked again only when their bytes
// change. Thread-safe.
class ShaderCheck {
public:
    static constexpr const char* PROGRAM_NAME = "tarsel-shader-check";
    // The checker's exit statuses. Any other status, or a signal, before the checker has used its
    // processor time means that the compiler crashed: a crash under a sanitizer exits with a small
    // status of its own.
    static constexpr int EXIT_COMPILED = 10;     // built and linked
    static constexpr int EXIT_NOT_COMPILED = 11; // finished, with a compile or link error
    static constexpr int EXIT_CANNOT_CHECK = 12; // no GL context, thread or memory figure for the check
    static constexpr int EXIT_MEMORY = 13;       // the compile took more memory than it may
    static constexpr int EXIT_USAGE = 14;
    static constexpr int EXIT_CPU = 15; // the compile took more processor time than it may
    static constexpr int EXIT_SLOW = 16; // the compile, link and first draw took more than they may
    static constexpr size_t MAX_CPU_SECONDS = 3600;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime (test builds only) slows the driver's compile, which allocates a great
    // deal, two to three times: the checker's bound to build and draw grows as much there, so that
    // it still tells heavy shaders from ordinary ones.
    static constexpr int BUILD_SLOWDOWN = 3;
#else
    static constexpr int BUILD_SLOWDOWN = 1;
#endif
    // The least stack a check compiles on.
    static constexpr size_t MIN_COMPILE_STACK = size_t{1} << 20;

    // The checker installed beside the running program.
    static std::string programBesideThisOne();
    // How many checks run at once: a few, and fewer than the cores, which the mixer needs.
    static size_t workerCount();

    using Limits = ShaderCheckLimits;

    explicit ShaderCheck(std::string program = programBesideThisOne(), Limits limits = {});
    ShaderCheck(const ShaderCheck&) = delete;
    ShaderCheck& operator=(const ShaderCheck&) = delete;
    // Ends the checks under way, drops those queued, and waits for their threads.
    ~ShaderCheck();

    using Verdict = ShaderVerdicts::Verdict;

    // How a checker run ended, as far as the sources go.
    enum class Ending { Stopped, NotStarted, CannotCheck, Passed, OverMemory, OverCpu, TooSlow, TimedOut, Crashed };
    // A run that ends otherwise than with a status of its own, having used its processor time, was
    // ended by that limit, whatever the signal: a sanitizer's runtime may hold the checker's handler
    // of SIGXCPU back until the hard limit's SIGKILL.
    static Ending endingOf(const platform::ProcessResult& run, std::chrono::seconds cpuLimit);

    // Checks the sources on the calling thread, unless their verdict is known or a check of them
    // is under way. A stop requested ends the check without a verdict.
    void check(const ShaderSources& sources, std::stop_token stop);
    // Never waits: the verdict known for these sources; otherwise a check of them is started (or
    // the one queued or under way joined) off the calling thread, ahead of the scan's, and the
    // answer is Pending. Only Safe sources may be compiled in this process; Unknown means no
    // check could be started now.
    Verdict request(const ShaderSources& sources);
    // Never waits either, for a scan: the check is queued behind the first uses. A stop requested
    // drops it, or ends it, without a verdict.
    void queue(const ShaderSources& sources, std::stop_token stop);
    // What is known of the sources, without checking them.
    Verdict known(const ShaderSources& sources);
    // The same by their digest (ShaderSources::digest), kept by whoever waits for the verdict: a
    // pass that asks neither copies nor hashes the sources again.
    Verdict known(const std::string& digest);

private:
    struct Job {
        ShaderSources sources;
        std::string digest;
        std::stop_token stop;
    };
    // A check under way. A scan's stop ends it unless a first use has claimed it since.
    struct Running {
        std::string digest;
        std::stop_source stop;
        bool claimed = false;
    };
    enum class Place { First, Last };

    // The verdict known, or Pending once the check is queued; under the lock.
    Verdict enqueue(const ShaderSources& sources, std::string digest, std::stop_token stop, Place place);
    // A first use of sources already queued: their check goes ahead of the scan's, and a stop of
    // the scan no longer drops it, nor ends it once under way.
    void putFirst(const std::string& digest);
    // The stop of whoever queued the running check.
    void endUnlessClaimed(Running& running);
    // A worker for the job just queued, unless one is idle or all there may be run.
    bool haveWorker();
    void work();
    // Runs the checker and keeps its verdict; the sources were marked pending.
    void run(const ShaderSources& sources, const std::string& digest, std::stop_token stop);
    // The verdict of one checker run; nothing when the run says nothing about the sources.
    std::optional<bool> verdictOf(const ShaderSources& sources, std::stop_token stop) const;

    const std::string m_program;
    const Limits m_limits;
    std::mutex m_mutex;
    ShaderVerdicts m_verdicts;
    std::stop_source m_stop;
    std::condition_variable m_queued;
    std::deque<Job> m_queue;
    std::list<Running> m_running;
    std::vector<std::thread> m_workers;
    size_t m_idleWorkers = 0;
    bool m_ending = false;
};
