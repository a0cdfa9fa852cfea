#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// A stand-in for the shader checker that takes the sources on its input and answers only once the
// test opens its gate: a check stays under way for as long as the test wants, however fast the
// machine. It answers "compiled", or "took too much memory" for sources that hold REFUSED_MARK.
// Each run is written down as it starts and as it passes the gate. Lies in dir (which must exist).
class GatedChecker {
public:
    static constexpr const char* REFUSED_MARK = "gated-checker-refuses-this";

    explicit GatedChecker(const std::filesystem::path& dir);
    GatedChecker(const GatedChecker&) = delete;
    GatedChecker& operator=(const GatedChecker&) = delete;
    // Opens the gate: no checker is left waiting.
    ~GatedChecker();

    std::string program() const { return m_program.string(); }
    // Lets the checkers waiting through, and up to GATE_PASSES that come later.
    void open();

    static constexpr int GATE_PASSES = 64;

    // The runs started so far, and those of them that passed the gate (and so were not ended).
    size_t started() const { return linesOf(m_started); }
    size_t passed() const { return linesOf(m_passed); }

private:
    static size_t linesOf(const std::filesystem::path& log);

    std::filesystem::path m_gate;
    std::filesystem::path m_started;
    std::filesystem::path m_passed;
    std::filesystem::path m_program;
    int m_writer = -1;
};
