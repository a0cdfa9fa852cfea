#include "ShaderCheck.h"

#include "Shader.h"
#include "platform/Process.h"
#include "platform/Sdl.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>


namespace {

// The application runs on a thread with the compiler's figure; a compile starts 1 MB into it at most.
static_assert(SHADER_COMPILE_STACK + (size_t{1} << 20) == Shader::COMPILER_STACK_SIZE);

const char* const CHECK_OUTPUT = "/dev/null";
// Checks run at once at most, on any board.
constexpr size_t MAX_WORKERS = 3;

// The file the performer chose: the effect, or the generative shader.
const char* chosenFile(const ShaderSources& sources)
{
    return (sources.hasEffect() ? sources.files.effect : sources.files.fragment).c_str();
}

} // namespace

std::string ShaderCheck::programBesideThisOne()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return PROGRAM_NAME;
    return (self.parent_path() / PROGRAM_NAME).string();
}

size_t ShaderCheck::workerCount()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, MAX_WORKERS);
}

ShaderCheck::ShaderCheck(std::string program, Limits limits) : m_program(std::move(program)), m_limits(limits) {}

ShaderCheck::~ShaderCheck()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_stop.request_stop();
    m_queued.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void ShaderCheck::check(const ShaderSources& sources, std::stop_token stop)
{
    const std::string digest = sources.digest();
    {
        std::lock_guard lock(m_mutex);
        if (m_verdicts.find(digest) != Verdict::Unknown)
            return;
        m_verdicts.setPending(digest);
    }
    run(sources, digest, stop);
}

ShaderCheck::Verdict ShaderCheck::request(const ShaderSources& sources)
{
    std::string digest = sources.digest();
    std::lock_guard lock(m_mutex);
    return enqueue(sources, std::move(digest), {}, Place::First);
}

void ShaderCheck::queue(const ShaderSources& sources, std::stop_token stop)
{
    std::string digest = sources.digest();
    std::lock_guard lock(m_mutex);
    enqueue(sources, std::move(digest), std::move(stop), Place::Last);
}

ShaderCheck::Verdict ShaderCheck::enqueue(const ShaderSources& sources, std::string digest, std::stop_token stop,
                                          Place place)
{
    const Verdict verdict = m_verdicts.find(digest);
    if (verdict == Verdict::Pending && place == Place::First)
        putFirst(digest);
    if (verdict != Verdict::Unknown)
        return verdict;
    if (stop.stop_requested())
        return Verdict::Unknown;
    if (!haveWorker()) {
        platform::Sdl::log("Shader check of %s could not be started\n", chosenFile(sources));
        return Verdict::Unknown;
    }
    m_verdicts.setPending(digest);
    Job job{sources, std::move(digest), std::move(stop)};
    if (place == Place::First)
        m_queue.push_front(std::move(job));
    else
        m_queue.push_back(std::move(job));
    m_queued.notify_one();
    return Verdict::Pending;
}

void ShaderCheck::putFirst(const std::string& digest)
{
    for (Running& running : m_running)
        running.claimed = running.claimed || running.digest == digest;
    const auto queued =
        std::find_if(m_queue.begin(), m_queue.end(), [&digest](const Job& job) { return job.digest == digest; });
    if (queued == m_queue.end())
        return;
    Job job = std::move(*queued);
    m_queue.erase(queued);
    job.stop = {};
    m_queue.push_front(std::move(job));
}

bool ShaderCheck::haveWorker()
{
    if (m_idleWorkers > m_queue.size() || m_workers.size() >= workerCount())
        return !m_workers.empty();
    try {
        m_workers.emplace_back(&ShaderCheck::work, this);
    } catch (const std::system_error&) {
        // The workers there are take the job in their turn.
    }
    return !m_workers.empty();
}

void ShaderCheck::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idleWorkers;
        m_queued.wait(lock, [this] { return m_ending || !m_queue.empty(); });
        --m_idleWorkers;
        if (m_ending)
            return;
        const Job job = std::move(m_queue.front());
        m_queue.pop_front();
        if (job.stop.stop_requested()) {
            m_verdicts.forget(job.digest);
            continue;
        }
        const auto running = m_running.emplace(m_running.end());
        running->digest = job.digest;
        lock.unlock();
        {
            // Ended by whichever asks first: the one who queued it, or this object's end.
            const std::stop_callback byCaller(job.stop, [this, running] { endUnlessClaimed(*running); });
            const std::stop_callback byOwner(m_stop.get_token(), [running] { running->stop.request_stop(); });
            run(job.sources, job.digest, running->stop.get_token());
        }
        lock.lock();
        m_running.erase(running);
    }
}

void ShaderCheck::endUnlessClaimed(Running& running)
{
    std::lock_guard lock(m_mutex);
    if (!running.claimed)
        running.stop.request_stop();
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

void ShaderCheck::run(const ShaderSources& sources, const std::string& digest, std::stop_token stop)
{
    const std::optional<bool> safe = verdictOf(sources, stop);
    std::lock_guard lock(m_mutex);
    if (safe)
        m_verdicts.record(digest, *safe);
    else
        m_verdicts.forget(digest);
}

ShaderCheck::Ending ShaderCheck::endingOf(const platform::ProcessResult& run, std::chrono::seconds cpuLimit)
{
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
    default:
        break;
    }
    if (run.cpuTime >= cpuLimit)
        return Ending::OverCpu;
    return run.timedOut ? Ending::TimedOut : Ending::Crashed;
}

std::optional<bool> ShaderCheck::verdictOf(const ShaderSources& sources, std::stop_token stop) const
{
    const char* file = chosenFile(sources);
    const platform::UniqueFd input = platform::inputFileOf(sources.packed());
    if (!input.valid()) {
        platform::Sdl::log("Shader check of %s could not be started: no memory for its sources\n", file);
        return std::nullopt;
    }
    const std::vector<std::string> command = {m_program, std::to_string(m_limits.stack),
                                              std::to_string(m_limits.memory), std::to_string(m_limits.cpu.count()),
                                              std::to_string(m_limits.build.count()), std::to_string(getpid())};
    const platform::ProcessResult result =
        platform::runProcess(command, CHECK_OUTPUT, {.timeout = m_limits.backstop, .stop = stop}, input.get());
    switch (endingOf(result, m_limits.cpu)) {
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
                           static_cast<long long>(m_limits.cpu.count()));
        return false;
    case Ending::TooSlow:
        platform::Sdl::log("Shader check refused %s: the shader takes more than %g s of processor time to build "
                           "and draw\n",
                           file, std::chrono::duration<double>(m_limits.build).count());
        return false;
    case Ending::TimedOut:
        platform::Sdl::log("Shader check of %s ended after %lld ms without a verdict\n", file,
                           static_cast<long long>(m_limits.backstop.count()));
        return std::nullopt;
    case Ending::Crashed:
        break;
    }
    platform::Sdl::log("Shader check refused %s: the compiler crashed\n", file);
    return false;
}
