/*
 * Starts Xvfb with -displayfd 1 so it writes its chosen display number to its output, then polls
 * that output for up to twenty seconds; the destructor sends SIGTERM and waits five seconds.
 */
#include "support/Xvfb.h"

#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The number Xvfb writes on its own line once it listens.
std::string displayNumber(const std::string& output)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // A line counts only when it is all digits and ended by a newline, so a number still being
        // written, such as the "1" of "12", is not taken.
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && !lines.eof())
            return line;
    }
    return {};
}

} // namespace

Xvfb::Xvfb()
{
    m_server = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                                 "-noreset"},
        std::filesystem::temp_directory_path());
    if (!m_server->started())
        return;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The loop also ends if the server exits, leaving the display empty so started() is false.
    while (std::chrono::steady_clock::now() < deadline && m_server->isRunning()) {
        const std::string number = displayNumber(m_server->output());
        if (!number.empty()) {
            m_display = ":" + number;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

Xvfb::~Xvfb()
{
    if (m_server && m_server->isRunning()) {
        m_server->signal(SIGTERM);
        m_server->wait(5s);
    }
}

std::string Xvfb::output() const
{
    return m_server ? m_server->output() : std::string();
}
