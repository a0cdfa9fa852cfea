/*
 * Decides whether a shader's sources pass a check made in a separate checker process under limits
 * on stack, memory, processor time and draw time, and keeps each verdict by the sources' digest.
 * Callers can block on a check, ask without waiting (optionally holding a Claim that keeps the
 * check going), or queue background scan checks. Queued jobs go to a small pool of worker threads
 * that share m_mutex, the m_queued condition variable and the list of running checks. A worker
 * settles a job by running the checker, perhaps several times. Niced or alone runs are stopped and
 * redone when a first use needs the processor, and a run that barely missed its bound beside other
 * checks is redone once nothing else runs. The last ending becomes a pass, a refusal or no
 * verdict; a refusal for cost keeps the board's load, so a calmer board may judge it again.
 */
#include "ShaderCheck.h"

#include "DrawGuard.h"
#include "ProgramBeside.h"
#include "Shader.h"
#include "platform/Process.h"
#include "platform/ProcessorTime.h"
#include "platform/RunQueue.h"
#include "platform/Sdl.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>


namespace {

// The application runs on a thread with the compiler's figure; a compile starts 1 MB into it at most.
static_assert(SHADER_COMPILE_STACK + (size_t{1} << 20) == Shader::COMPILER_STACK_SIZE);

// Passed to runProcess as the checker's output; the verdict rests on the process result, not on
// any text the checker writes.
const char* const CHECK_OUTPUT = "/dev/null";
// Checks the scan runs at once at most, on any board; one more is kept for first uses.
constexpr size_t MAX_SCAN_WORKERS = 2;

// The file the performer chose: the effect, or the generative shader.
const char* chosenFile(const ShaderSources& sources)
{
    return (sources.hasEffect() ? sources.files.effect : sources.files.fragment).c_str();
}

} // namespace

std::string ShaderCheck::programBesideThisOne()
{
    return ::programBesideThisOne(PROGRAM_NAME);
}

size_t ShaderCheck::workerCount()
{
    return scanWorkerCount() + 1;
}

size_t ShaderCheck::scanWorkerCount()
{
    // With 8 hardware threads, 8 / 2 = 4 is clamped into [2, 3] to give 3, and minus one, 2 scan
    // workers. With 2 threads, or 0 when the count is unknown, the clamp raises the value to 2,
    // leaving 1.
    return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, MAX_SCAN_WORKERS + 1) - 1;
}

size_t ShaderCheck::processorSeconds(size_t cpuSeconds, size_t buildMilliseconds, size_t frameMilliseconds)
{
    // max guards against hardware_concurrency reporting 0.
    const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    // The first draw builds and draws a picture, the later one draws another.
    const size_t cut = (buildMilliseconds + 2 * frameMilliseconds) * (100 + SLOW_MARGIN_PERCENT) / 100;
    // Each thread may spend the draw allowance, truncated to whole seconds. With cpu 10 s, build
    // 1000 ms, frame 100 ms and, for the arithmetic, no margin, cut is 1200 ms; on 4 threads,
    // (10000 + 4800) / 1000 = 14 s.
    return (cpuSeconds * 1000 + cut * threads) / 1000;
}

bool ShaderCheck::isTooCostly(std::chrono::duration<double> first, std::chrono::duration<double> later,
                              const DrawGuardLimits& limits)
{
    // What the first draw spent beyond a picture went into building.
    const DrawCost firstDraw{first, first, true, std::max(first - later, std::chrono::duration<double>{0.0})};
    const DrawCost laterDraw{later, later, false};
    // The load on the board, which the held times would tell, is the guard's to judge.
    return firstDraw.building > limits.bound || DrawGuard::stopsAtFirstFrames(firstDraw, laterDraw, limits);
}

ShaderCheck::ShaderCheck(std::string program, Limits limits, LoadProbe load)
    : m_program(std::move(program)),
      m_limits(limits),
      m_load(load ? std::move(load) : LoadProbe(platform::otherReadyTasks))
{
}

ShaderCheck::~ShaderCheck()
{
    {
        std::lock_guard lock(m_mutex);
        // m_ending is set under the lock so that the predicates of waiting workers see it.
        // request_stop then fires the byOwner callbacks, which end the checker runs under way.
        // notify_all wakes idle workers and those waiting to run alone before the joins.
        m_ending = true;
    }
    m_stop.request_stop();
    m_queued.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void ShaderCheck::check(const ShaderSources& sources, std::stop_token stop)
{
    // Blocks on the caller's thread, which settles the job itself instead of handing it to a
    // worker. A pending or known verdict returns at once, unless a refusal for cost may be undone
    // on a calmer board. As a first use, this check asks any alone run to yield first.
    std::string digest = sources.digest();
    std::unique_lock lock(m_mutex);
    const Verdict verdict = m_verdicts.find(digest);
    const std::optional<size_t> calmer = calmerLoad(digest, verdict);
    if (verdict != Verdict::Unknown && !calmer)
        return;
    markPending(sources, digest, calmer);
    yieldAlone();
    settle({sources, std::move(digest), std::move(stop), Place::First, ++m_lastId, 0, true}, lock);
}

ShaderCheck::Verdict ShaderCheck::request(const ShaderSources& sources)
{
    std::string digest = sources.digest();
    // Never waits for the check: returns the stored verdict, or Pending with the job placed first.
    std::lock_guard lock(m_mutex);
    return enqueue(sources, std::move(digest), {}, Place::First, nullptr);
}

ShaderCheck::Verdict ShaderCheck::request(const ShaderSources& sources, Claim& claim)
{
    std::string digest = sources.digest();
    // The old claim is released before the lock is taken, since its withdraw locks m_mutex. The
    // claim is then bound to the new, queued or running job.
    Claim previous = std::move(claim);
    std::lock_guard lock(m_mutex);
    return enqueue(sources, std::move(digest), {}, Place::First, &claim);
}

void ShaderCheck::queue(const ShaderSources& sources, std::stop_token stop)
{
    // A scan's check goes to the back and is abandoned when stop is requested before it starts.
    std::string digest = sources.digest();
    std::lock_guard lock(m_mutex);
    enqueue(sources, std::move(digest), std::move(stop), Place::Last, nullptr);
}

ShaderCheck::Verdict ShaderCheck::enqueue(const ShaderSources& sources, std::string digest, std::stop_token stop,
                                          Place place, Claim* claim)
{
    const Verdict verdict = m_verdicts.find(digest);
    // A first use that finds the check pending promotes the queued or running job for its digest.
    if (verdict == Verdict::Pending && place == Place::First)
        putFirst(digest, claim);
    const std::optional<size_t> calmer = calmerLoad(digest, verdict);
    if (verdict != Verdict::Unknown && !calmer)
        return verdict;
    if (stop.stop_requested())
        return verdict;
    if (!haveWorker()) {
        platform::Sdl::log("Shader check of %s could not be started\n", chosenFile(sources));
        return verdict;
    }
    markPending(sources, digest, calmer);
    const bool firstUse = place == Place::First;
    // A first use enters at the front holding one claim; a scan's job holds none, is marked asked,
    // and goes to the back.
    Job job{sources, std::move(digest), std::move(stop), place, ++m_lastId, firstUse ? 1u : 0u, !firstUse};
    bind(claim, job.id);
    if (firstUse)
        m_queue.push_front(std::move(job));
    else
        m_queue.push_back(std::move(job));
    m_queued.notify_all();
    return Verdict::Pending;
}

std::optional<size_t> ShaderCheck::calmerLoad(const std::string& digest, Verdict verdict) const
{
    // The board's load is read only for a refusal it can undo: a request, which never waits,
    // pays no file read for any other verdict.
    const std::optional<size_t> then = verdict == Verdict::Unsafe ? m_verdicts.costLoad(digest) : std::nullopt;
    if (!then || !m_verdicts.mayBeJudgedAgain(digest, platform::usableProcessors()))
        return std::nullopt;
    const size_t load = m_load();
    if (!ShaderVerdicts::isCalmer(load, *then))
        return std::nullopt;
    return load;
}

void ShaderCheck::markPending(const ShaderSources& sources, const std::string& digest, std::optional<size_t> calmer)
{
    if (!calmer) {
        m_verdicts.setPending(digest);
        return;
    }
    platform::Sdl::log("Shader check of %s is made again: it was refused on a busier board\n", chosenFile(sources));
    m_verdicts.setPendingAgain(digest, *calmer);
}

void ShaderCheck::putFirst(const std::string& digest, Claim* claim)
{
    // Each running check of the digest gains a claim, which keeps it from being ended when its
    // asker stops. A niced one is stopped and marked again, so its next attempt runs at normal
    // priority, since attempt nices only unclaimed scans.
    for (Running& running : m_running) {
        if (running.digest != digest)
            continue;
        ++running.claims;
        bind(claim, running.id);
        // Below this process's priority a busy board could starve what the outputs wait for.
        if (running.niced) {
            running.again = true;
            running.attempt.request_stop();
        }
    }
    const auto queued =
        std::find_if(m_queue.begin(), m_queue.end(), [&digest](const Job& job) { return job.digest == digest; });
    if (queued == m_queue.end())
        return;
    Job job = std::move(*queued);
    m_queue.erase(queued);
    ++job.claims;
    bind(claim, job.id);
    job.place = Place::First;
    m_queue.push_front(std::move(job));
    // The worker kept for first uses may take it now.
    m_queued.notify_all();
}

void ShaderCheck::bind(Claim* claim, uint64_t id)
{
    // The claim given is empty: letting one go here would take the lock held.
    if (!claim)
        return;
    // The claim's destructor then withdraws from this job id.
    claim->m_check = this;
    claim->m_id = id;
}

void ShaderCheck::withdraw(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    for (Running& running : m_running) {
        if (running.id != id)
            continue;
        // A running check left without claims is stopped, unless its asker still wants it. The
        // notify wakes workers whose choice or wait may have changed.
        if (--running.claims == 0 && !isStillAsked(running.asked, running.askerStop))
            running.stop.request_stop();
        m_queued.notify_all();
        return;
    }
    const auto queued = std::find_if(m_queue.begin(), m_queue.end(), [id](const Job& job) { return job.id == id; });
    if (queued == m_queue.end() || --queued->claims > 0)
        return;
    Job job = std::move(*queued);
    m_queue.erase(queued);
    // A queued job left without claims is dropped with its pending mark when nobody still asks for
    // it; otherwise it goes back to a scan's place.
    if (!isStillAsked(job.asked, job.stop)) {
        m_verdicts.forget(job.digest);
        return;
    }
    // The scan's again, in its turn.
    job.place = Place::Last;
    m_queue.push_back(std::move(job));
    m_queued.notify_all();
}

ShaderCheck::Claim::Claim(Claim&& other) noexcept
    : m_check(std::exchange(other.m_check, nullptr)), m_id(other.m_id)
{
}

ShaderCheck::Claim& ShaderCheck::Claim::operator=(Claim&& other) noexcept
{
    if (this != &other) {
        // The claim held before is released through a temporary, whose destructor withdraws it.
        Claim released = std::move(*this);
        m_check = std::exchange(other.m_check, nullptr);
        m_id = other.m_id;
    }
    return *this;
}

ShaderCheck::Claim::~Claim()
{
    if (m_check)
        m_check->withdraw(m_id);
}

bool ShaderCheck::haveWorker()
{
    // A new thread starts only when the idle workers cannot cover the queue plus this job and the
    // pool is below workerCount. The queue does not yet hold this job, so idle > size means one
    // worker is free for it.
    if (m_idleWorkers > m_queue.size() || m_workers.size() >= workerCount())
        return !m_workers.empty();
    try {
        m_workers.emplace_back(&ShaderCheck::work, this);
    } catch (const std::system_error&) {
        // The workers there are take the job in their turn.
    }
    // false only when no worker exists at all.
    return !m_workers.empty();
}

void ShaderCheck::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The idle count brackets the wait so haveWorker can see who is free. takeJob runs inside
        // the predicate under the lock, so a job leaves the queue only for the worker that settles
        // it. m_ending is tested before takeJob, so no job is taken once ending.
        ++m_idleWorkers;
        std::optional<Job> job;
        m_queued.wait(lock, [this, &job] { return m_ending || (job = takeJob()); });
        --m_idleWorkers;
        if (m_ending)
            return;
        settle(*job, lock);
    }
}

std::optional<ShaderCheck::Job> ShaderCheck::takeJob()
{
    // Only a first use starts beside a check made again alone. Nor does a scan's check start
    // beside a first use's: on a busy board it would take a share of the processor time the
    // first use's check gets.
    const bool aloneUnderWay = isAloneUnderWay();
    const bool scanMayStart = !aloneUnderWay && runningScans() < scanWorkerCount() && !isFirstUseUnderWay();
    for (auto job = m_queue.begin(); job != m_queue.end();) {
        // Unclaimed jobs whose asker has stopped are dropped with their pending mark as the loop
        // meets them.
        if (job->claims == 0 && job->stop.stop_requested()) {
            m_verdicts.forget(job->digest);
            job = m_queue.erase(job);
            continue;
        }
        // First uses stand before the scan's checks.
        if (job->place == Place::Last && !scanMayStart)
            return std::nullopt;
        Job taken = std::move(*job);
        m_queue.erase(job);
        // Only a first use gets here; the alone run is asked to stop and redo after it.
        if (aloneUnderWay)
            yieldAlone();
        return taken;
    }
    return std::nullopt;
}

void ShaderCheck::yieldAlone()
{
    for (Running& running : m_running) {
        if (!running.alone)
            continue;
        // With again set, redoOf turns the stopped attempt into another alone run instead of an
        // ending.
        running.again = true;
        running.attempt.request_stop();
    }
}

bool ShaderCheck::isAloneUnderWay() const
{
    // A run waiting to go alone counts too, so no scan starts while it waits.
    return std::any_of(m_running.begin(), m_running.end(),
                       [](const Running& running) { return running.alone || running.waitingAlone; });
}

bool ShaderCheck::isFirstUseUnderWay() const
{
    return std::any_of(m_running.begin(), m_running.end(), [](const Running& running) { return !running.scan; });
}

size_t ShaderCheck::runningScans() const
{
    return static_cast<size_t>(
        std::count_if(m_running.begin(), m_running.end(), [](const Running& running) { return running.scan; }));
}

void ShaderCheck::settle(const Job& job, std::unique_lock<std::mutex>& lock)
{
    // Runs already under way now share the board with this one, and this one shares it whenever
    // others exist; the flag allows a near-bound result to be redone alone.
    for (Running& other : m_running)
        other.shared = true;
    const auto running = m_running.emplace(m_running.end());
    running->digest = job.digest;
    running->id = job.id;
    running->claims = job.claims;
    running->askerStop = job.stop;
    running->asked = job.asked;
    running->scan = job.place == Place::Last;
    running->shared = m_running.size() > 1;
    // The lock stays released for the whole check. The stop callbacks are destroyed before it is
    // retaken, because endUnlessClaimed takes m_mutex itself.
    lock.unlock();
    std::optional<Settled> settled;
    {
        // Ended by whichever asks first: the one who queued it, or this object's end.
        const std::stop_callback byCaller(job.stop, [this, running] { endUnlessClaimed(*running); });
        const std::stop_callback byOwner(m_stop.get_token(), [running] { running->stop.request_stop(); });
        settled = settledVerdict(job.sources, *running, lock);
    }
    lock.lock();
    m_running.erase(running);
    // No verdict forgets the pending mark, so a later use checks again. A refusal for cost records
    // the load seen during the run.
    if (!settled)
        m_verdicts.forget(job.digest);
    else if (settled->costly)
        m_verdicts.recordCostly(job.digest, settled->load);
    else
        m_verdicts.record(job.digest, settled->safe);
    m_queued.notify_all();
}

std::optional<ShaderCheck::Settled> ShaderCheck::settledVerdict(const ShaderSources& sources, Running& running,
                                                                std::unique_lock<std::mutex>& lock)
{
    // The lock is released on entry and on return. AtOnce retries straight away, No turns the run
    // into a verdict, and the alone redos first wait until every other run stands aside. A wait
    // ended by stopping gives no verdict.
    for (;;) {
        const std::optional<Run> run = attempt(sources, running, lock);
        if (!run)
            return std::nullopt;
        lock.lock();
        const Redo redo = redoOf(running, run->ending);
        running.again = false;
        if (redo == Redo::AloneNearBound || redo == Redo::AloneAfterFirstUse)
            waitToRunAlone(running, lock);
        const bool alone = running.alone;
        lock.unlock();
        if (redo == Redo::AtOnce)
            continue;
        if (redo == Redo::No)
            return settledOf(sources, *run);
        if (!alone)
            return std::nullopt;
        if (redo == Redo::AloneNearBound)
            platform::Sdl::log("Shader check of %s came near its bound beside other checks: made again alone\n",
                               chosenFile(sources));
    }
}

std::optional<ShaderCheck::Run> ShaderCheck::attempt(const ShaderSources& sources, Running& running,
                                                     std::unique_lock<std::mutex>& lock)
{
    lock.lock();
    // A fresh stop source for each attempt lets yieldAlone or putFirst end one run without ending
    // the check, and the callback below forwards running.stop into it.
    running.attempt = std::stop_source();
    // A first use that started before this run could is not made to wait for it.
    if (running.again)
        running.attempt.request_stop();
    // Only unclaimed scan checks run niced; a claim makes a check a first use's concern.
    running.niced = running.scan && running.claims == 0;
    std::stop_source ends = running.attempt;
    const int niceness = running.niced ? BACKGROUND_NICENESS : 0;
    lock.unlock();
    std::optional<Ending> ending;
    size_t load = 0;
    {
        const std::stop_callback whole(running.stop.get_token(), [ends]() mutable { ends.request_stop(); });
        load = m_load();
        ending = runChecker(sources, ends.get_token(), niceness);
        // The higher of the readings before and after the run is kept, so a refusal records the
        // busier figure.
        load = std::max(load, m_load());
    }
    lock.lock();
    running.niced = false;
    lock.unlock();
    if (!ending)
        return std::nullopt;
    return Run{*ending, load};
}

ShaderCheck::Redo ShaderCheck::redoOf(const Running& running, Ending ending) const
{
    const bool stopped = m_ending || running.stop.stop_requested();
    // A stop caused only by a yield, with again set and the check not stopped, is redone: at once
    // normally, or alone again when the run was alone.
    if (ending == Ending::Stopped && running.again && !stopped)
        return running.alone ? Redo::AloneAfterFirstUse : Redo::AtOnce;
    // A barely slow result beside other checks gets an alone retry; the result of an alone run is
    // final.
    if (ending == Ending::BarelyTooSlow && running.shared && !running.alone)
        return Redo::AloneNearBound;
    return Redo::No;
}

void ShaderCheck::waitToRunAlone(Running& running, std::unique_lock<std::mutex>& lock)
{
    // alone is cleared while waiting, so mayRunAlone of other waiters does not count this run as
    // running.
    running.alone = false;
    running.waitingAlone = true;
    m_queued.wait(lock, [this, &running] { return m_ending || running.stop.stop_requested() || mayRunAlone(running); });
    running.waitingAlone = false;
    // alone ends true only when the wait ended by permission, not by a stop or the end.
    running.alone = !m_ending && !running.stop.stop_requested();
}

std::optional<ShaderCheck::Settled> ShaderCheck::settledOf(const ShaderSources& sources, const Run& run) const
{
    const std::optional<bool> safe = verdictOf(sources, run.ending);
    if (!safe)
        return std::nullopt;
    // Both slow endings count as costly, so the load is kept with the refusal; other refusals are
    // recorded plainly.
    const bool costly = run.ending == Ending::TooSlow || run.ending == Ending::BarelyTooSlow;
    return Settled{*safe, costly, run.load};
}

bool ShaderCheck::mayRunAlone(const Running& running) const
{
    return std::all_of(m_running.begin(), m_running.end(), [&running](const Running& other) {
        return &other == &running || (other.waitingAlone && !other.alone);
    });
}

void ShaderCheck::endUnlessClaimed(Running& running)
{
    std::lock_guard lock(m_mutex);
    // Runs on the asker's stop: a check that first uses still claim goes on for them.
    if (running.claims == 0)
        running.stop.request_stop();
    m_queued.notify_all();
}

ShaderCheck::Verdict ShaderCheck::known(const ShaderSources& sources)
{
    return known(sources.digest());
}

ShaderCheck::Verdict ShaderCheck::known(const std::string& digest)
{
    std::lock_guard lock(m_mutex);
    return m_verdicts.find(digest);
}

ShaderCheck::Ending ShaderCheck::endingOf(const platform::ProcessResult& run, std::chrono::seconds cpuLimit)
{
    // A stop outranks everything, then a failure to start; known exit codes map directly.
    if (run.stopped)
        return Ending::Stopped;
    if (!run.started)
        return Ending::NotStarted;
    switch (run.exitStatus) {
    case EXIT_COMPILED:
    case EXIT_NOT_COMPILED:
        return Ending::Passed;
    case EXIT_CANNOT_CHECK:
    case EXIT_USAGE:
        return Ending::CannotCheck;
    case EXIT_MEMORY:
        return Ending::OverMemory;
    case EXIT_CPU:
        return Ending::OverCpu;
    case EXIT_SLOW:
        return Ending::TooSlow;
    case EXIT_BARELY_SLOW:
        return Ending::BarelyTooSlow;
    default:
        break;
    }
    // Any other status, such as a kill by a signal, counts as OverCpu once processor time reached
    // the limit, then as TimedOut when the backstop hit, and otherwise as Crashed.
    if (run.cpuTime >= cpuLimit)
        return Ending::OverCpu;
    return run.timedOut ? Ending::TimedOut : Ending::Crashed;
}

std::optional<ShaderCheck::Ending> ShaderCheck::runChecker(const ShaderSources& sources, std::stop_token stop,
                                                          int niceness) const
{
    const platform::UniqueFd input = platform::inputFileOf(sources.packed());
    if (!input.valid()) {
        platform::Sdl::log("Shader check of %s could not be started: no memory for its sources\n",
                           chosenFile(sources));
        return std::nullopt;
    }
    // The sources arrive through the input descriptor; the limits, this process's id and the
    // niceness go as arguments in this order.
    const std::vector<std::string> command = {m_program, std::to_string(m_limits.stack),
                                              std::to_string(m_limits.memory), std::to_string(m_limits.cpu.count()),
                                              std::to_string(m_limits.build.count()),
                                              std::to_string(m_limits.frame.count()), std::to_string(getpid()),
                                              std::to_string(niceness)};
    const platform::ProcessResult result =
        platform::runProcess(command, CHECK_OUTPUT, {.timeout = m_limits.backstop, .stop = stop}, input.get());
    return endingOf(result, processorLimit());
}

std::chrono::seconds ShaderCheck::processorLimit() const
{
    const auto build = static_cast<size_t>(m_limits.build.count());
    const auto frame = static_cast<size_t>(m_limits.frame.count());
    return std::chrono::seconds(processorSeconds(static_cast<size_t>(m_limits.cpu.count()), build, frame));
}

std::optional<bool> ShaderCheck::verdictOf(const ShaderSources& sources, Ending ending) const
{
    const char* file = chosenFile(sources);
    switch (ending) {
    // No value means no verdict is stored, so a later use checks again; false means a refusal.
    case Ending::Stopped:
        return std::nullopt;
    case Ending::NotStarted:
        platform::Sdl::log("Shader check of %s could not be made: %s could not be started\n", file,
                           m_program.c_str());
        return std::nullopt;
    case Ending::CannotCheck:
        platform::Sdl::log("Shader check of %s could not be made\n", file);
        return std::nullopt;
    case Ending::Passed:
        return true;
    case Ending::OverMemory:
        platform::Sdl::log("Shader check refused %s: the compiler took more than %zu MB\n", file,
                           m_limits.memory >> 20);
        return false;
    case Ending::OverCpu:
        platform::Sdl::log("Shader check refused %s: the compiler took more than %lld s of CPU\n", file,
                           static_cast<long long>(processorLimit().count()));
        return false;
    case Ending::TooSlow:
    case Ending::BarelyTooSlow:
        platform::Sdl::log("Shader check refused %s: the shader takes more than %g s of processor time to build "
                           "or %g s a picture\n",
                           file, std::chrono::duration<double>(m_limits.build).count(),
                           std::chrono::duration<double>(m_limits.frame).count());
        return false;
    case Ending::TimedOut:
        platform::Sdl::log("Shader check of %s ended after %lld ms without a verdict\n", file,
                           static_cast<long long>(m_limits.backstop.count()));
        return std::nullopt;
    case Ending::Crashed:
        break;
    }
    // Reached only from the Crashed case: a crash of the checker counts as a refusal.
    platform::Sdl::log("Shader check refused %s: the compiler crashed\n", file);
    return false;
}
