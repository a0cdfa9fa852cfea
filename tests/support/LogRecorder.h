#pragma once

#include "Log.h"

#include <mutex>
#include <string>
#include <vector>

// Installs a Log sink that keeps every line as "<level letter>|<category>|<message>", and takes it
// away again when destroyed. Lines may come from any thread.
class LogRecorder {
public:
    LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;
    ~LogRecorder();

    std::vector<std::string> lines() const;
    // The lines of one category, without the category.
    std::vector<std::string> linesOf(const std::string& category) const;

private:
    void record(const char* level, const char* category, const char* message);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
