/*
 * Runs one file move on a worker thread. start resets the atomics for progress and cancelling and
 * hands the job a CopyWatch pointing at them; the worker stores the error and sets m_ended last.
 * takeResult joins only once m_ended is seen, so the main thread does not block, while
 * waitForResult joins whatever the state.
 */
#include "FileMover.h"

#include "SheetNames.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

std::string normal(const std::string& path)
{
    return std::filesystem::path(path).lexically_normal().string();
}

} // namespace

FileMover::~FileMover()
{
    cancel();
    if (m_worker.joinable())
        m_worker.join();
}

bool FileMover::start(const std::string& source, const std::string& target, Job job)
{
    if (busy())
        return false;
    m_source = source;
    m_target = target;
    m_cancel = false;
    m_total = 0;
    m_copied = 0;
    m_error.clear();
    m_ended = false;
    // The watch holds pointers into this object, which stay valid because the destructor joins the
    // worker.
    filemoves::CopyWatch watch{.cancel = &m_cancel,
                               .total = &m_total,
                               .copied = &m_copied,
                               .afterChunk = m_afterChunk,
                               .beforeFlush = m_beforeFlush,
                               .beforeRename = {},
                               .afterRename = {},
                               .beforeRemoval = {},
                               .afterRemoval = {},
                               .copyAlways = m_copyAlways,
                               .renameOnly = false,
                               .records = sheetnames::RECORD_FOLDER};
    try {
        m_worker = std::thread([this, job = std::move(job), watch = std::move(watch)] {
            try {
                // An exception from the job becomes an io_error result instead of escaping the
                // thread, which would end the program.
                m_error = job(watch);
            } catch (const std::exception& failure) {
                std::printf("Move of %s stopped: %s\n", m_source.c_str(), failure.what());
                m_error = std::make_error_code(std::errc::io_error);
            }
            m_ended = true;
        });
    } catch (const std::system_error& failure) {
        // std::thread throws system_error when no thread can be started; the fields set above then
        // stay, but busy() is false.
        std::printf("Could not start the move of %s: %s\n", m_source.c_str(), failure.what());
        return false;
    }
    return true;
}

bool FileMover::involves(const std::string& path) const
{
    if (!busy())
        return false;
    // Compared after lexical normalisation, so "a/./b" matches "a/b"; links are not resolved.
    const std::string asked = normal(path);
    return asked == normal(m_source) || asked == normal(m_target);
}

int FileMover::percent() const
{
    const std::uint64_t total = m_total;
    if (total == 0)
        return 0;
    // Capped at 100; 150 of 200 bytes gives 75.
    return static_cast<int>(std::min<std::uint64_t>(100, m_copied * 100 / total));
}

std::optional<FileMover::Result> FileMover::takeResult()
{
    if (!busy() || !m_ended)
        return std::nullopt;
    return waitForResult();
}

std::optional<FileMover::Result> FileMover::waitForResult()
{
    if (!busy())
        return std::nullopt;
    m_worker.join();
    return Result{m_source, m_target, m_error};
}
