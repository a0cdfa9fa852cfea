#pragma once

#include "FileMoves.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

// One move of a file, with whatever goes with it, on a worker thread of its own, so that a copy
// to another medium does not hold up the main loop. The main thread starts it, watches its
// progress, may cancel it and takes its result; it never waits for the worker, except when the
// mover is destroyed, which cancels the move first. Main thread only, apart from the worker.
class FileMover {
public:
    // The move itself, run on the worker; its copies go under the watch it is handed.
    using Job = std::function<std::error_code(const filemoves::CopyWatch& watch)>;

    struct Result {
        std::string source;
        std::string target;
        std::error_code error;
    };

    FileMover() = default;
    FileMover(const FileMover&) = delete;
    FileMover& operator=(const FileMover&) = delete;
    ~FileMover();

    // Runs job for the pair. Refused (false, nothing run) while an earlier move has not been
    // taken with takeResult, or when no thread can be started.
    bool start(const std::string& source, const std::string& target, Job job);
    // A move was started and its result has not been taken yet.
    bool busy() const { return m_worker.joinable(); }
    // Whether the move not yet taken has path as its source or target.
    bool involves(const std::string& path) const;
    const std::string& source() const { return m_source; }
    const std::string& target() const { return m_target; }
    // Of the bytes the move has started to copy, how many are on the medium, 0 to 100.
    int percent() const;
    void cancel() { m_cancel = true; }
    // The result of a move that has ended, once; empty while it runs or when none was started.
    std::optional<Result> takeResult();
    // As takeResult, waiting for the worker to end: for the end of a run, after a cancel.
    std::optional<Result> waitForResult();

    // Set only while no move runs: what runs on the worker after each chunk copied and before each
    // wait for the medium, and whether a move copies even on one file system.
    void setAfterChunk(std::function<void()> afterChunk) { m_afterChunk = std::move(afterChunk); }
    void setBeforeFlush(std::function<void(const filemoves::FlushWait&)> beforeFlush)
    {
        m_beforeFlush = std::move(beforeFlush);
    }
    void setCopyAlways(bool copyAlways) { m_copyAlways = copyAlways; }
    bool copiesAlways() const { return m_copyAlways; }

private:
    std::string m_source;
    std::string m_target;
    std::function<void()> m_afterChunk;
    std::function<void(const filemoves::FlushWait&)> m_beforeFlush;
    bool m_copyAlways = false;
    std::atomic<bool> m_cancel{false};
    std::atomic<std::uint64_t> m_total{0};
    std::atomic<std::uint64_t> m_copied{0};
    // Written by the worker before it sets m_ended; read by the main thread after it sees it.
    std::error_code m_error;
    std::atomic<bool> m_ended{false};
    std::thread m_worker;
};
