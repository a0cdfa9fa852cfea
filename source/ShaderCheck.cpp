#include "ShaderCheck.h"

#include "Shader.h"
#include "platform/Process.h"
#include "platform/Sdl.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>


namespace {

// The application runs on a thread with the compiler's figure; a compile starts 1 MB into it at most.
static_assert(SHADER_COMPILE_STACK + (size_t{1} << 20) == Shader::COMPILER_STACK_SIZE);

const char* const CHECK_OUTPUT = "/dev/null";

bool allExist(const ShaderFiles& files, const ShaderStamps& stamps)
{
    return stamps[0].exists && stamps[1].exists && (files.effect.empty() || stamps[2].exists);
}

// The file the performer chose: the effect, or the generative shader.
const std::string& chosenFile(const ShaderFiles& files)
{
    return files.effect.empty() ? files.fragment : files.effect;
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

ShaderCheck::ShaderCheck(std::string program, Limits limits) : m_program(std::move(program)), m_limits(limits) {}

ShaderCheck::~ShaderCheck()
{
    m_stop.request_stop();
    m_checks.joinAll();
}

void ShaderCheck::check(const ShaderFiles& files, std::stop_token stop)
{
    const ShaderStamps stamps = ShaderVerdicts::stampsOf(files);
    if (!allExist(files, stamps))
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_verdicts.find(files, stamps) != ShaderVerdicts::Verdict::Unknown)
            return;
        m_verdicts.setPending(files, stamps);
    }
    run(files, stamps, stop);
}

bool ShaderCheck::isSafe(const ShaderFiles& files)
{
    const ShaderStamps stamps = ShaderVerdicts::stampsOf(files);
    if (!allExist(files, stamps))
        return false;
    std::unique_lock lock(m_mutex);
    if (m_verdicts.find(files, stamps) == ShaderVerdicts::Verdict::Unknown) {
        m_verdicts.setPending(files, stamps);
        const bool started = m_checks.start([this, files, stamps] { run(files, stamps, m_stop.get_token()); },
                                            [] {});
        if (!started) {
            m_verdicts.forget(files, stamps);
            platform::Sdl::log("Shader check of %s could not be started\n", chosenFile(files).c_str());
            return false;
        }
    }
    ShaderVerdicts::Verdict verdict = ShaderVerdicts::Verdict::Pending;
    m_verdictChanged.wait_for(lock, m_limits.firstUseWait, [&] {
        verdict = m_verdicts.find(files, stamps);
        return verdict != ShaderVerdicts::Verdict::Pending;
    });
    if (verdict == ShaderVerdicts::Verdict::Pending)
        platform::Sdl::log("Shader check of %s is still running after %lld ms\n", chosenFile(files).c_str(),
                           static_cast<long long>(m_limits.firstUseWait.count()));
    return verdict == ShaderVerdicts::Verdict::Safe;
}

ShaderVerdicts::Verdict ShaderCheck::known(const ShaderFiles& files)
{
    const ShaderStamps stamps = ShaderVerdicts::stampsOf(files);
    std::lock_guard lock(m_mutex);
    return m_verdicts.find(files, stamps);
}

void ShaderCheck::run(const ShaderFiles& files, const ShaderStamps& stamps, std::stop_token stop)
{
    const std::optional<bool> safe = verdictOf(files, stop);
    {
        std::lock_guard lock(m_mutex);
        if (safe)
            m_verdicts.record(files, stamps, *safe);
        else
            m_verdicts.forget(files, stamps);
    }
    m_verdictChanged.notify_all();
}

std::optional<bool> ShaderCheck::verdictOf(const ShaderFiles& files, std::stop_token stop) const
{
    const std::vector<std::string> command = {m_program, files.vertex, files.fragment, files.effect,
                                              std::to_string(m_limits.stack), std::to_string(m_limits.memory)};
    const platform::ProcessResult result =
        platform::runProcess(command, CHECK_OUTPUT, {.timeout = m_limits.timeout, .stop = stop});
    if (result.stopped)
        return std::nullopt;
    const char* file = chosenFile(files).c_str();
    if (!result.started) {
        platform::Sdl::log("Shader check refused %s: %s could not be started\n", file, m_program.c_str());
        return false;
    }
    switch (result.exitStatus) {
    case EXIT_COMPILED:
    case EXIT_NOT_COMPILED:
        return true;
    case EXIT_CANNOT_CHECK:
    case EXIT_USAGE:
        platform::Sdl::log("Shader check refused %s: the check could not be made\n", file);
        return false;
    case EXIT_MEMORY:
        platform::Sdl::log("Shader check refused %s: the compiler took more than %zu MB\n", file,
                           m_limits.memory >> 20);
        return false;
    default:
        break;
    }
    if (result.timedOut)
        platform::Sdl::log("Shader check refused %s: the compiler took more than %lld ms\n", file,
                           static_cast<long long>(m_limits.timeout.count()));
    else
        platform::Sdl::log("Shader check refused %s: the compiler crashed\n", file);
    return false;
}
