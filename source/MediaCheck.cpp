#include "MediaCheck.h"

#include "ProgramBeside.h"
#include "platform/Process.h"

#include <utility>

#include <unistd.h>

namespace {

const char* const MEMORY_LINE = "memory ";

// The checker's line, without its end.
std::string lineOf(const std::string& output)
{
    return output.substr(0, output.find('\n'));
}

MediaCheckAnswer unchecked(std::string reason)
{
    return {MediaVerdict::Unchecked, std::move(reason)};
}

MediaCheckAnswer refused(std::string reason, std::string playerError = "File not found/opened.")
{
    return {MediaVerdict::Refused, std::move(reason), std::move(playerError)};
}

MediaCheckAnswer opens(const std::string& line)
{
    MediaCheckAnswer answer;
    answer.verdict = MediaVerdict::Opens;
    if (line.rfind(MEMORY_LINE, 0) == 0)
        answer.memory = std::strtoull(line.c_str() + std::char_traits<char>::length(MEMORY_LINE), nullptr, 10);
    return answer;
}

} // namespace

std::string MediaCheck::programBesideThisOne()
{
    return ::programBesideThisOne(PROGRAM_NAME);
}

MediaCheck::MediaCheck(std::string program, Limits limits) : m_program(std::move(program)), m_limits(limits) {}

MediaCheck::~MediaCheck()
{
    m_stop.request_stop();
    std::unique_lock lock(m_mutex);
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_running == 0; });
}

MediaCheck::Answer MediaCheck::check(int fd, std::stop_token stop)
{
    return checkAt(fd, std::move(stop), Place::First);
}

MediaCheck::Answer MediaCheck::checkForScan(int fd, std::stop_token stop)
{
    return checkAt(fd, std::move(stop), Place::Scan);
}

std::optional<MediaCheck::Answer> MediaCheck::known(int fd)
{
    const std::optional<FileStamps> stamps = FileStamps::of(fd);
    if (!stamps)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    return m_verdicts.find(*stamps);
}

MediaCheck::Answer MediaCheck::checkAt(int fd, std::stop_token stop, Place place)
{
    const std::optional<FileStamps> stamps = FileStamps::of(fd);
    if (!stamps)
        return unchecked("it is no regular file");
    // Ended by whichever asks first: the caller, or this object's end.
    std::stop_source ending;
    const std::stop_callback byCaller(stop, [&ending] { ending.request_stop(); });
    const std::stop_callback byOwner(m_stop.get_token(), [&ending] { ending.request_stop(); });

    std::unique_lock lock(m_mutex);
    ++m_running;
    if (place == Place::First)
        ++m_firstUses;
    std::optional<Answer> answer = awaitTurn(lock, *stamps, ending.get_token(), place);
    if (!answer) {
        m_verdicts.setPending(*stamps);
        lock.unlock();
        answer = run(fd, ending.get_token());
        // What the checker read may be of neither the file as it was nor as it is now.
        if (FileStamps::of(fd) != stamps)
            answer = unchecked("the file changed while it was checked");
        lock.lock();
        m_verdicts.clearPending(*stamps);
        if (answer->verdict != Verdict::Unchecked)
            m_verdicts.record(*stamps, *answer);
    }
    if (place == Place::First)
        --m_firstUses;
    --m_running;
    m_changed.notify_all();
    return *answer;
}

std::optional<MediaCheck::Answer> MediaCheck::awaitTurn(std::unique_lock<std::mutex>& lock, const FileStamps& stamps,
                                                        const std::stop_token& stop, Place place)
{
    std::optional<Answer> known;
    // A check of the same file under way gives its verdict to every caller; the scan's turn comes
    // when no first use is being checked.
    const bool settled = m_changed.wait(lock, stop, [&] {
        known = m_verdicts.find(stamps);
        return known || (!m_verdicts.isPending(stamps) && (place == Place::First || m_firstUses == 0));
    });
    if (!settled)
        return unchecked("the check was stopped");
    return known;
}

MediaCheck::Answer MediaCheck::run(int fd, std::stop_token stop) const
{
    std::vector<std::string> command = {m_program};
    for (std::string& argument : limitArguments())
        command.push_back(std::move(argument));
    const platform::ProcessResult result = platform::runProcess(
        command, {}, {.timeout = m_limits.backstop, .stop = std::move(stop), .maxOutput = MAX_OUTPUT}, fd);
    Answer answer = answerOf(result, m_limits);
    answer.peakBytes = result.peakResident;
    return answer;
}

MediaCheck::Answer MediaCheck::answerOf(const platform::ProcessResult& run, const Limits& limits)
{
    if (run.stopped)
        return unchecked("the check was stopped");
    if (!run.started)
        return unchecked("the checker could not be started");
    const std::string line = lineOf(run.output);
    switch (run.exitStatus) {
    case EXIT_OPENS:
        return opens(line);
    case EXIT_REFUSED:
        return refused(line);
    case EXIT_NO_VALID_STREAM:
        return refused(line, "No valid HEVC file.");
    case EXIT_CANNOT_CHECK:
    case EXIT_USAGE:
        return unchecked("the checker could not check it");
    case EXIT_MEMORY:
        return refused("needs more than " + std::to_string(limits.memory >> 20) + " MB to open");
    case EXIT_CPU:
        break;
    default:
        if (run.cpuTime < limits.cpu && run.timedOut)
            return unchecked("the check had no verdict after " + std::to_string(limits.backstop.count()) + " ms");
        if (run.cpuTime < limits.cpu)
            return refused("crashes the reader");
    }
    return refused("takes more than " + std::to_string(limits.cpu.count()) + " s to open");
}

std::vector<std::string> MediaCheck::limitArguments() const
{
    return {std::to_string(m_limits.memory), std::to_string(m_limits.cpu.count()), std::to_string(getpid())};
}

std::vector<std::string> MediaCheck::limitedCommand(const std::vector<std::string>& argv) const
{
    std::vector<std::string> command = {m_program};
    for (std::string& argument : limitArguments())
        command.push_back(std::move(argument));
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}
