#include "support/GatedChecker.h"

#include "ShaderCheck.h"
#include "support/TempDir.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

GatedChecker::GatedChecker(const std::filesystem::path& dir)
    : m_gate(dir / "gate"), m_started(dir / "gated-started"), m_passed(dir / "gated-passed"),
      m_program(dir / "gated-checker")
{
    if (::mkfifo(m_gate.c_str(), 0600) != 0)
        throw std::runtime_error("no FIFO at " + m_gate.string());
    // The whole input is read, so the writer never meets a closed pipe. Each checker then takes
    // one line from the gate; the read waits until the test writes them.
    writeFile(m_program, "#!/bin/sh\n"
                         "status=" + std::to_string(ShaderCheck::EXIT_COMPILED) + "\n"
                         "[ \"$(grep -ac " + REFUSED_MARK + ")\" = 0 ] || status=" +
                             std::to_string(ShaderCheck::EXIT_MEMORY) + "\n"
                         "echo >> '" + m_started.string() + "'\n"
                         "read line < '" + m_gate.string() + "'\n"
                         "echo >> '" + m_passed.string() + "'\n"
                         "exit $status\n");
    std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
}

GatedChecker::~GatedChecker()
{
    open();
    if (m_writer >= 0)
        ::close(m_writer);
}

size_t GatedChecker::linesOf(const std::filesystem::path& log)
{
    if (!std::filesystem::exists(log))
        return 0;
    const std::string text = readFile(log);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void GatedChecker::open()
{
    if (m_writer >= 0)
        return;
    // Held open for reading and writing, the FIFO never blocks this end, and what is written
    // stays in it for the checkers that open it later.
    m_writer = ::open(m_gate.c_str(), O_RDWR | O_CLOEXEC);
    if (m_writer < 0)
        return;
    // Far less than a pipe holds: the write never waits.
    const std::string lines(GATE_PASSES, '\n');
    [[maybe_unused]] const ssize_t written = ::write(m_writer, lines.data(), lines.size());
}
