#pragma once

#include "ShaderSources.h"
#include "ShaderVerdicts.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
struct DrawGuardLimits;

// The compiler's figure less what lies below a compile on the application's thread.
constexpr size_t SHADER_COMPILE_STACK = (size_t{64} << 20) - (size_t{1} << 20);

struct ShaderCheckLimits {
    // Processor time the checker may use, its start, GL context and compile included, besides
    // what the driver's drawing threads take in the one draw (processorSeconds); sources that take
    // more are refused. Far above what the slowest ordinary shader takes on a slow board (a few
    // tenths of a second here): it is the file's cost, never the board's load, that passes it.
    std::chrono::seconds cpu{20};
    // How long what the compile, link and first draw spend building may hold the mixer's outputs,
    // told in processor time as the mixer pays it: its main loop compiles, links and (with the
    // software renderer) makes the program's code for the pixels at the first draw on its own
    // thread. Ordinary shaders build in 0.05 to 0.3 s of a desktop core, a 240-line raymarcher
    // with shadows in 0.9 s; 2 s leaves a slower board room for them, and is as long as a show
    // can stand its outputs held once. The show's guard leaves this much of a build to the check.
    std::chrono::milliseconds build{2000};
    // What one picture may cost the renderer with the outputs still at a usable rate, five
    // pictures a second: the show's guard's allowance (DrawGuardLimits), which stops a source
    // whose pictures cost more within its first frames.
    std::chrono::milliseconds frame{200};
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
// as this process would, and once more for what each later picture costs, with limits of processor time and memory; sources that end it, or
// take more than it may, are refused as ones that do not compile. A refusal that came barely over
// the bound while other checks ran beside it is made again alone before it is kept. A check that
// says nothing about the sources (cut short by the wall clock, stopped, no checker or no GL
// context) leaves no verdict. Verdicts are kept per content, so sources are checked again only
// when their bytes change, or, refused for what their build cost on a busy board, when they are
// asked for on a calmer one: the processor time of a build grows with the work on the cores
// beside it. That is once in a run, or once more after each judgement made on a board still busy
// by a wide margin: a program that costs too much on any board takes its seconds of processor time
// from the show no more often. The scan's checks never take every worker: one is kept for first
// uses, whose verdicts the outputs wait for, and none of the scan's starts while a first use's
// runs. A first use goes before a check made again alone too, which waits for it. First uses'
// checks run at this process's priority, the scan's below it; a first use superseded before its
// verdict lets its check go (Claim). Thread-safe.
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
    static constexpr int EXIT_SLOW = 16; // the build or a picture would hold the outputs too long
    // Too costly, but not had its costs been SLOW_MARGIN_PERCENT less than measured: as much as
    // checks beside it on the same cores (sharing their caches and memory) can add to the
    // processor time a build or a draw takes.
    static constexpr int EXIT_BARELY_SLOW = 17;
    static constexpr int SLOW_MARGIN_PERCENT = 50;
    // Above the mixer's niceness, the scan's checks yield the cores to its frames and to the
    // checks of first uses, which the performer waits for and which run at its own.
    static constexpr int BACKGROUND_NICENESS = 10;
    static constexpr int MAX_NICENESS = 19;
    // What the checker offers the kernel's out-of-memory killer (its oom_score_adj, the most there
    // is), as the media checker does: a board short of memory loses a check, never the show.
    static constexpr int OOM_SCORE_ADJ = 1000;
    static constexpr size_t MAX_CPU_SECONDS = 3600;
#if defined(__SANITIZE_THREAD__)
    // A sanitizer's runtime (test builds only) slows the driver's compile, which allocates and
    // locks a great deal, through the allocator and the locks it takes over: the thread
    // sanitizer's four to seven times, the more the heavier the compile (the project's shaders
    // that build longest alone are the ones it slows most). The checker counts that share of the
    // build as that much less, so that it still tells heavy shaders from ordinary ones.
    static constexpr int BUILD_SLOWDOWN = 7;
#elif defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's two to three times.
    static constexpr int BUILD_SLOWDOWN = 3;
#else
    static constexpr int BUILD_SLOWDOWN = 1;
#endif
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer, though, the runtime checks the memory the driver's drawing
    // threads copy and clear for every tile, which makes a picture take several times as long:
    // the checker counts that share as a third.
    static constexpr int DRAW_SLOWDOWN = 3;
#else
    static constexpr int DRAW_SLOWDOWN = 1;
#endif

    // The checker's limit of processor time: cpuSeconds for itself, its compile and its context,
    // and besides what the driver's drawing threads, up to one for each of the machine's threads,
    // may take in the draws before the check ends them, which grows with their number.
    static size_t processorSeconds(size_t cpuSeconds, size_t buildMilliseconds, size_t frameMilliseconds);
    // The check's rule, that of the show's guard: sources whose build and first draw cost `first`
    // of the renderer's time, and every later picture `later`, are refused when what the first
    // spent building beyond a picture passes the bound, or when the guard would stop them at
    // their first frames (DrawGuard::stopsAtFirstFrames). What costs follow the show's time or
    // live values is left to the guard.
    static bool isTooCostly(std::chrono::duration<double> first, std::chrono::duration<double> later,
                            const DrawGuardLimits& limits);
    // The least stack a check compiles on.
    static constexpr size_t MIN_COMPILE_STACK = size_t{1} << 20;

    // The checker installed beside the running program.
    static std::string programBesideThisOne();
    // How many checks run at once: a few, and fewer than the cores, which the mixer needs.
    static size_t workerCount();
    // How many of them the scan's checks may take: all but the one kept for first uses.
    static size_t scanWorkerCount();

    using Limits = ShaderCheckLimits;
    // How many other tasks are ready to run on the board now (platform::otherReadyTasks).
    using LoadProbe = std::function<size_t()>;

    explicit ShaderCheck(std::string program = programBesideThisOne(), Limits limits = {}, LoadProbe load = {});
    ShaderCheck(const ShaderCheck&) = delete;
    ShaderCheck& operator=(const ShaderCheck&) = delete;
    // Ends the checks under way, drops those queued, and waits for their threads.
    ~ShaderCheck();

    using Verdict = ShaderVerdicts::Verdict;

    // A first use's wait for the verdict of the check it asked for. Let go before the verdict (its
    // press superseded, its slot or effect gone), it takes the check from the queue, or ends it
    // under way, unless another first use, the scan or a caller of check() still waits for it: no
    // check runs that nobody waits for. Must not outlive the check it was made by.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        ~Claim();

    private:
        friend class ShaderCheck;

        ShaderCheck* m_check = nullptr;
        uint64_t m_id = 0;
    };

    // How a checker run ended, as far as the sources go.
    enum class Ending {
        Stopped,
        NotStarted,
        CannotCheck,
        Passed,
        OverMemory,
        OverCpu,
        TooSlow,
        BarelyTooSlow,
        TimedOut,
        Crashed
    };
    // A run that ends otherwise than with a status of its own, having used its processor time, was
    // ended by that limit, whatever the signal: a sanitizer's runtime may hold the checker's handler
    // of SIGXCPU back until the hard limit's SIGKILL.
    static Ending endingOf(const platform::ProcessResult& run, std::chrono::seconds cpuLimit);

    // Checks the sources on the calling thread, as a first use, unless their verdict is known or a
    // check of them is under way. A stop requested ends the check without a verdict.
    void check(const ShaderSources& sources, std::stop_token stop);
    // Never waits: the verdict known for these sources; otherwise (or when they were refused for
    // their cost on a busier board than this is now) a check of them is started, or the one
    // queued or under way joined, off the calling thread, ahead of the scan's and of a check made
    // again alone, and at once while the worker kept for first uses is free; the answer is
    // Pending. Only Safe sources may be compiled in this process; Unknown means no check could be
    // started now. The check is never let go.
    Verdict request(const ShaderSources& sources);
    // The same for a first use that may be superseded: while the answer is Pending, the claim holds
    // the check; let go, the check is dropped (Claim).
    Verdict request(const ShaderSources& sources, Claim& claim);
    // Never waits either, for a scan: the check is queued behind the first uses. A stop requested
    // drops it, or ends it, without a verdict.
    void queue(const ShaderSources& sources, std::stop_token stop);
    // What is known of the sources, without checking them.
    Verdict known(const ShaderSources& sources);
    // The same by their digest (ShaderSources::digest), kept by whoever waits for the verdict: a
    // pass that asks neither copies nor hashes the sources again.
    Verdict known(const std::string& digest);

private:
    enum class Place { First, Last };
    struct Job {
        ShaderSources sources;
        std::string digest;
        // Of whoever queued it for the scan, or checks it on its own thread (check()).
        std::stop_token stop;
        Place place = Place::First;
        uint64_t id = 0;
        // The first uses that wait for it (each request, claimed or not).
        size_t claims = 0;
        // The scan or a caller of check() waits for it too, until its stop.
        bool asked = false;
    };
    // A check under way. A scan's stop ends it unless a first use has claimed it since; the last
    // claim let go ends it unless the scan still waits for it.
    struct Running {
        std::string digest;
        uint64_t id = 0;
        size_t claims = 0;
        // Of the scan or of check(), when asked.
        std::stop_token askerStop;
        bool asked = false;
        std::stop_source stop;
        // Of the checker's run under way; ended also to make it again.
        std::stop_source attempt;
        // The run under way is below this process's priority.
        bool niced = false;
        // Its run was ended to be made again: at a first use's priority, or, for a check made
        // again alone, once the first use that came meanwhile has its verdict.
        bool again = false;
        // It takes one of the scan's workers.
        bool scan = false;
        // Another check ran at some time beside it.
        bool shared = false;
        // It waits to be made again alone, or is being made so: no other check starts meanwhile.
        bool waitingAlone = false;
        bool alone = false;
    };

    // How one run of the checker ended, and the most other tasks ready to run at its start or end.
    struct Run {
        Ending ending = Ending::Stopped;
        size_t load = 0;
    };
    // What a check found out about the sources.
    struct Settled {
        bool safe = false;
        // Refused for what the build and first draw cost, under that load.
        bool costly = false;
        size_t load = 0;
    };

    // The verdict known, or Pending once the check is queued; under the lock. A first use's request
    // claims the check, by the claim when it is given, for good when not.
    Verdict enqueue(const ShaderSources& sources, std::string digest, std::stop_token stop, Place place,
                    Claim* claim);
    // The load on the board now, when the sources were refused for their cost on a busier one.
    // Under the lock.
    std::optional<size_t> calmerLoad(const std::string& digest, Verdict verdict) const;
    // The sources are to be checked, again at that load when it is given. Under the lock.
    void markPending(const ShaderSources& sources, const std::string& digest, std::optional<size_t> calmer);
    // A first use of sources already queued: their check goes ahead of the scan's, and a stop of
    // the scan no longer drops it, nor ends it once under way; a run of it below this process's
    // priority is made again at it.
    void putFirst(const std::string& digest, Claim* claim);
    // The claim, empty, holds that check now, when one is given. Under the lock.
    void bind(Claim* claim, uint64_t id);
    // A claim let go: the check is dropped or ended once nobody waits for it.
    void withdraw(uint64_t id);
    static bool isStillAsked(bool asked, const std::stop_token& stop) { return asked && !stop.stop_requested(); }
    // A first use starts: a check made alone meanwhile waits for it, to be made again after.
    void yieldAlone();
    // The stop of whoever queued the running check.
    void endUnlessClaimed(Running& running);
    std::chrono::seconds processorLimit() const;
    // A worker for the job just queued, unless one is idle or all there may be run.
    bool haveWorker();
    void work();
    // The first job queued that may start now, taken from the queue; dropped on the way are the
    // jobs whose stop was requested. Under the lock.
    std::optional<Job> takeJob();
    bool isAloneUnderWay() const;
    bool isFirstUseUnderWay() const;
    size_t runningScans() const;
    // Runs the checker until its verdict holds and keeps it; the sources were marked pending.
    // Called and left with the lock held.
    void settle(const Job& job, std::unique_lock<std::mutex>& lock);
    // The verdict of the runs of the checker for a check under way; nothing when they say nothing
    // about the sources. Called and left without the lock.
    std::optional<Settled> settledVerdict(const ShaderSources& sources, Running& running,
                                          std::unique_lock<std::mutex>& lock);
    // One run of the checker for a check under way, at the priority of whoever waits for it now;
    // nothing when it could not be started. Called and left without the lock.
    std::optional<Run> attempt(const ShaderSources& sources, Running& running, std::unique_lock<std::mutex>& lock);
    // What follows a run that ended: its verdict, or the run made again at once (at a first
    // use's priority), or alone once no other check runs (it came barely over the bound beside
    // others, or it yielded to a first use). Under the lock.
    enum class Redo { No, AtOnce, AloneNearBound, AloneAfterFirstUse };
    Redo redoOf(const Running& running, Ending ending) const;
    // Waits until the check may run alone, or is stopped. Under the lock.
    void waitToRunAlone(Running& running, std::unique_lock<std::mutex>& lock);
    // The verdict of a run that is not to be made again; nothing when it says nothing about the sources.
    std::optional<Settled> settledOf(const ShaderSources& sources, const Run& run) const;
    // Whether the check waiting to be made again alone may start now. Under the lock.
    bool mayRunAlone(const Running& running) const;
    // How one checker run ended; nothing when it could not be started (which it tells).
    std::optional<Ending> runChecker(const ShaderSources& sources, std::stop_token stop, int niceness) const;
    // The verdict of such a run, told; nothing when the run says nothing about the sources.
    std::optional<bool> verdictOf(const ShaderSources& sources, Ending ending) const;

    const std::string m_program;
    const Limits m_limits;
    const LoadProbe m_load;
    std::mutex m_mutex;
    ShaderVerdicts m_verdicts;
    std::stop_source m_stop;
    std::condition_variable m_queued;
    std::deque<Job> m_queue;
    std::list<Running> m_running;
    std::vector<std::thread> m_workers;
    size_t m_idleWorkers = 0;
    // For the claims: no two checks share an id in the life of this object.
    uint64_t m_lastId = 0;
    bool m_ending = false;
};
