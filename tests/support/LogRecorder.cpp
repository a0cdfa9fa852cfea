/*
 * Routes each of the four log levels to record, which appends one line under the mutex. The
 * destructor installs an empty sink. lines copies the lines under the lock, and linesOf filters
 * that copy.
 */
#include "support/LogRecorder.h"

LogRecorder::LogRecorder()
{
    Log::Sink sink;
    sink.debug = [this](const char* category, const char* message) { record("D", category, message); };
    sink.info = [this](const char* category, const char* message) { record("I", category, message); };
    sink.warn = [this](const char* category, const char* message) { record("W", category, message); };
    sink.error = [this](const char* category, const char* message) { record("E", category, message); };
    Log::init(std::move(sink));
}

LogRecorder::~LogRecorder()
{
    Log::init({});
}

std::vector<std::string> LogRecorder::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogRecorder::linesOf(const std::string& category) const
{
    std::vector<std::string> selected;
    const std::string prefix = "|" + category + "|";
    for (const std::string& line : lines()) {
        const size_t at = line.find(prefix);
        // The prefix must sit right after the one-letter level, so the same text inside a message
        // does not match. For example, "I|net|up" with category "net" gives "I|up".
        if (at == 1)
            selected.push_back(line.substr(0, 1) + "|" + line.substr(at + prefix.size()));
    }
    return selected;
}

void LogRecorder::record(const char* level, const char* category, const char* message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::string(level) + "|" + category + "|" + message);
}
